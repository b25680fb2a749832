// The running test servers (scripts/testenv/start.sh) as the tests see them, and helpers to reach them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "mail/imap/imap.h"

namespace testenv {

struct Env {
  std::string host;
  std::string wrongHost;  // resolves to the server, but its certificate is not for this name
  std::string password;
  std::string caFile;
  int sslPort = 0, plainPort = 0, basicSSLPort = 0, basicPlainPort = 0;
  std::string fullConf, basicConf;
};

// Every KEY=VALUE line of $OSTRA_TESTENV_DIR/env (default /tmp/ostra-testenv-$UID/env), read once. Aborts
// the test program with a message when the environment is not running.
const std::map<std::string, std::string>& settings();

// Read once from $OSTRA_TESTENV_DIR/env (default /tmp/ostra-testenv-$UID/env). Aborts the test
// program with a message when the environment is not running.
const Env& env();

// A user of its own for every call (any name logs in), so tests running in parallel never share a mailbox.
std::string uniqueUser(std::string_view label);

enum class Profile { Full, Basic };
// An account on the test server: "ssl", "starttls" or "none".
mail::Account account(const std::string& user, std::string_view security = "ssl", Profile profile = Profile::Full);
mail::ConnectOptions options();

// Connects or fails the current test.
std::unique_ptr<mail::Client> connect(const mail::Account& account, const base::Context& ctx);

// A small RFC 5322 message.
std::string message(std::string_view subject, std::string_view body, std::string_view extraHeaders = "");

}  // namespace testenv
