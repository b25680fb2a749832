// What every command of the tool reads and prints the same way: numbers, the password, JSON lines, accounts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mail/types.h"

namespace cli {

// The whole text as a decimal int, else none.
[[nodiscard]] std::optional<int> toInt(std::string_view s);

// The password: OSTRA_PASSWORD when set, else the first line of standard input (without its line end).
// Never an argument: those show up in process listings.
[[nodiscard]] std::string readPassword();

// One JSON value on one line of standard output; invalid UTF-8 from servers is printed replaced.
void printLine(const nlohmann::json& j);

[[nodiscard]] nlohmann::json accountJSON(const mail::Account& a);

}  // namespace cli
