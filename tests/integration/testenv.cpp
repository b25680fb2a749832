// Reading the test environment's settings file and building accounts for it.
#include "integration/testenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>

namespace testenv {

// Built once in a function-local static, which C++ initializes thread-safely on the first call;
// later calls return the same map.
const std::map<std::string, std::string>& settings() {
  static const std::map<std::string, std::string> values = [] {
    const char* dirVar = std::getenv("OSTRA_TESTENV_DIR");
    // getuid gives each Unix user their own default directory.
    const std::string dir = dirVar ? dirVar : "/tmp/ostra-testenv-" + std::to_string(getuid());
    std::ifstream in(dir + "/env");
    if (!in) {
      std::fprintf(stderr, "test environment not running (%s/env missing): run scripts/testenv/start.sh\n", dir.c_str());
      std::abort();
    }
    std::map<std::string, std::string> kv;
    for (std::string line; std::getline(in, line);) {
      // Splits at the first '=', so "A=b=c" maps A to "b=c"; lines without '=' are skipped and a
      // repeated key keeps its last value.
      if (auto eq = line.find('='); eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
  }();
  return values;
}

const Env& env() {
  static const Env e = [] {
    // A copy is taken so operator[] can be used; a missing key reads as "", and std::stoi then
    // throws std::invalid_argument.
    std::map<std::string, std::string> kv = settings();
    Env out;
    out.host = kv["OSTRA_TEST_IMAP_HOST"];
    out.wrongHost = kv["OSTRA_TEST_IMAP_WRONG_HOST"];
    out.password = kv["OSTRA_TEST_IMAP_PASSWORD"];
    out.caFile = kv["OSTRA_TEST_CA_FILE"];
    out.sslPort = std::stoi(kv["OSTRA_TEST_IMAP_SSL_PORT"]);
    out.plainPort = std::stoi(kv["OSTRA_TEST_IMAP_PLAIN_PORT"]);
    out.basicSSLPort = std::stoi(kv["OSTRA_TEST_IMAP_BASIC_SSL_PORT"]);
    out.basicPlainPort = std::stoi(kv["OSTRA_TEST_IMAP_BASIC_PLAIN_PORT"]);
    out.fullConf = kv["OSTRA_TEST_DOVECOT_FULL_CONF"];
    out.basicConf = kv["OSTRA_TEST_DOVECOT_BASIC_CONF"];
    return out;
  }();
  return e;
}

std::string uniqueUser(std::string_view label) {
  static std::atomic<int> counter{0};
  // Process ID plus a per-process counter keeps names apart across parallel processes and calls:
  // pid 4242, third call, label "bob" gives "t4242-2-bob".
  return "t" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" + std::string(label);
}

mail::Account account(const std::string& user, std::string_view security, Profile profile) {
  const Env& e = env();
  mail::Account a;
  a.Email = user + "@example.test";
  a.Username = user;
  a.IMAP.Host = e.host;
  a.IMAP.TLS = std::string(security);
  const bool basic = profile == Profile::Basic;
  // Anything but "ssl", so "starttls" and "none" alike, uses the plain port of the chosen profile.
  a.IMAP.Port = security == "ssl" ? (basic ? e.basicSSLPort : e.sslPort) : (basic ? e.basicPlainPort : e.plainPort);
  return a;
}

mail::ConnectOptions options() { return mail::ConnectOptions{env().caFile}; }

std::unique_ptr<mail::Client> connect(const mail::Account& account, const base::Context& ctx) {
  // Every account logs in with the environment's one shared password.
  auto client = mail::Connect(ctx, env().password, account, options());
  EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message());
  return client ? std::move(*client) : nullptr;
}

std::string message(std::string_view subject, std::string_view body, std::string_view extraHeaders) {
  std::string m = "From: Alice Example <alice@example.test>\r\nTo: bob@example.test\r\nSubject: ";
  m += subject;
  m += "\r\nDate: Mon, 02 Jan 2006 15:04:05 +0800\r\nMessage-ID: <";
  // The Message-ID comes from the subject's hash, so messages with equal subjects get equal IDs.
  m += std::to_string(std::hash<std::string_view>{}(subject)) + "@example.test>\r\nMIME-Version: 1.0\r\n";
  m += extraHeaders;
  // The default text/plain type is added only when the extra headers contain no "Content-Type"
  // substring.
  if (extraHeaders.find("Content-Type") == std::string_view::npos) m += "Content-Type: text/plain; charset=utf-8\r\n";
  m += "\r\n";
  m += body;
  return m;
}

}  // namespace testenv
