// Number parsing, the password, JSON lines and account records for the tool's commands.
#include "cli/cli_io.h"

#include <charconv>
#include <cstdlib>
#include <iostream>

namespace cli {

std::optional<int> toInt(std::string_view s) {
  int v = 0;
  // from_chars takes a leading minus but not a plus and reports values outside int as out of
  // range; the end check refuses trailing text such as "12a", and an empty string fails.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string readPassword() {
  // A set OSTRA_PASSWORD wins even when it is empty.
  if (const char* env = std::getenv("OSTRA_PASSWORD")) return env;
  std::string line;
  std::getline(std::cin, line);
  // Drops the carriage return of a CRLF line, so the password holds only its own characters.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void printLine(const nlohmann::json& j) {
  // Invalid UTF-8 becomes U+FFFD instead of making dump throw.
  std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

nlohmann::json accountJSON(const mail::Account& a) {
  const auto server = [](const mail::Server& s) {
    return nlohmann::json{{"host", s.Host}, {"port", s.Port}, {"tls", s.TLS}};
  };
  // Holds identity and server fields only, no password.
  return {{"id", a.ID},         {"name", a.Name},         {"email", a.Email},       {"username", a.Username},
          {"auth", a.Auth},     {"provider", a.Provider}, {"imap", server(a.IMAP)}, {"smtp", server(a.SMTP)}};
}

}  // namespace cli
