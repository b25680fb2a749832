// The `ostra discover` and `ostra send` commands. Each takes its arguments with the command name first
// (argv[0] == "discover" / "send") and returns the process exit code: 0 done, 1 failed, 2 bad usage.
#pragma once

#include <optional>
#include <string>

#include "mail/types.h"

namespace cli {

int runDiscover(int argc, char** argv);
int runSend(int argc, char** argv);

// The account options of `ostra send` (--host, --port, --security, --user, --email, --name, --auth,
// --imap-host, --imap-port, --imap-security, --ca): true when arg was one and its value fits, false when
// it was one and its value does not, none when arg is not an account option.
[[nodiscard]] std::optional<bool> accountOption(const std::string& arg, const std::string& value,
                                                mail::Account& account, std::string& caFile);
// The address defaults to the user name, and the account's ID is made from the address.
void completeAccount(mail::Account& account);

}  // namespace cli
