// Connect, login, time limits and close against the real Dovecot of the test environment.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "integration/testenv.h"
#include "net/stream.h"

namespace {

using namespace std::chrono_literals;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(ImapSession, ConnectsInEverySecurityModeAndProfile) {
  for (testenv::Profile profile : {testenv::Profile::Full, testenv::Profile::Basic}) {
    for (const char* security : {"ssl", "starttls", "none"}) {
      SCOPED_TRACE(std::string(security) + (profile == testenv::Profile::Full ? " full" : " basic"));
      const base::Context ctx = base::Context().withTimeout(20s);
      auto client = testenv::connect(testenv::account(testenv::uniqueUser("modes"), security, profile), ctx);
      ASSERT_TRUE(client);
      // Capabilities are the ones after login: Dovecot announces its extensions only then.
      EXPECT_TRUE(client->hasCapability("IMAP4REV1"));
      EXPECT_EQ(client->hasCapability("MOVE"), profile == testenv::Profile::Full);
      EXPECT_EQ(client->account().IMAP.TLS, security);
      auto folders = client->ListFolders(ctx);
      ASSERT_TRUE(folders.has_value()) << folders.error().message();
      ASSERT_FALSE(folders->empty());
      EXPECT_EQ(folders->front().Name, "INBOX");
      EXPECT_FALSE(client->Close());
      EXPECT_FALSE(client->Close());  // a second close is harmless and sends nothing
      EXPECT_TRUE(base::is(client->ListFolders(ctx).error(), mail::ErrNotConnected()));
    }
  }
}

TEST(ImapSession, LoginFailuresAndDialFailuresHaveTheirTexts) {
  const testenv::Env& env = testenv::env();
  const base::Context ctx = base::Context().withTimeout(20s);
  const std::string user = testenv::uniqueUser("wrong");

  auto wrong = mail::Connect(ctx, "not-the-password", testenv::account(user), testenv::options());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().message().starts_with("mail: IMAP authentication for " + user + " failed: imap: NO"))
      << wrong.error().message();
  EXPECT_FALSE(contains(wrong.error().message(), "not-the-password"));

  // The server's certificate names 127.0.0.1 only; reached as "localhost" it is not for that host.
  mail::Account otherName = testenv::account(testenv::uniqueUser("cert"));
  otherName.IMAP.Host = env.wrongHost;
  auto badCert = mail::Connect(ctx, env.password, otherName, testenv::options());
  ASSERT_FALSE(badCert.has_value());
  EXPECT_TRUE(contains(badCert.error().message(), "mail: connect to IMAP " + env.wrongHost + ":"));
  EXPECT_TRUE(contains(badCert.error().message(), "tls: certificate verify failed")) << badCert.error().message();

  // Without the test CA the chain itself is untrusted; STARTTLS reports it the same way.
  auto untrusted = mail::Connect(ctx, env.password, testenv::account(testenv::uniqueUser("ca"), "starttls"), {});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(contains(untrusted.error().message(), "tls: certificate verify failed")) << untrusted.error().message();

  int freePort = 0;
  {
    // A port nobody listens on: bind one, close it, then dial it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    freePort = ntohs(addr.sin_port);
    ::close(fd);
  }
  mail::Account refused = testenv::account(testenv::uniqueUser("refused"));
  refused.IMAP.Port = freePort;
  auto noServer = mail::Connect(ctx, env.password, refused, testenv::options());
  ASSERT_FALSE(noServer.has_value());
  const std::string address = "127.0.0.1:" + std::to_string(freePort);
  EXPECT_EQ(noServer.error().message(),
            "mail: connect to IMAP " + address + ": dial tcp " + address + ": connect: Connection refused");

  auto expired = mail::Connect(base::Context().withTimeout(-1s), env.password, testenv::account(user), testenv::options());
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().message(), "context deadline exceeded");
}

TEST(ImapSession, TimeLimitClosesTheClient) {
  const base::Context ctx = base::Context().withTimeout(20s);
  auto client = testenv::connect(testenv::account(testenv::uniqueUser("timeout")), ctx);
  ASSERT_TRUE(client);
  // An operation that waits on the silent server without a limit of its own: only the time limit of
  // Do can end it, by closing the connection under it.
  const base::Context shortLimit = ctx.withTimeout(200ms);
  const base::Error err = client->Do(shortLimit, [](mail::imap::Conn& conn) -> base::Error {
    char byte;
    auto r = conn.stream().read(base::Context(), &byte, 1);
    return r ? base::Error("unexpected data") : r.error();
  });
  EXPECT_TRUE(base::is(err, base::ErrDeadlineExceeded())) << err.message();
  auto after = client->ListFolders(ctx);
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(base::is(after.error(), mail::ErrNotConnected()));
  EXPECT_FALSE(client->Close());  // no LOGOUT on a connection that is gone

  // A context already over: the operation does not start, and the client stays usable.
  auto fresh = testenv::connect(testenv::account(testenv::uniqueUser("expired")), ctx);
  ASSERT_TRUE(fresh);
  auto none = fresh->SyncFolder(base::Context().withTimeout(-1s), "INBOX", 10);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(base::is(none.error(), base::ErrDeadlineExceeded()));
  EXPECT_TRUE(fresh->SyncFolder(ctx, "INBOX", 10).has_value());
}

}  // namespace
