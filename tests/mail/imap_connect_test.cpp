// Connect and Do under time limits, against scripted servers: everything runs on the caller's thread,
// a limit or a cancellation ends the dial and any operation with the context's own error, and a
// sign-in that the server never judged is not reported as refused credentials.
#include <gtest/gtest.h>

#include <atomic>

#include "base/text.h"
#include "mail/imap/imap.h"
#include "net/fake_server.h"
#include "net/probes.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeServer;
using testing_support::Peer;
using testing_support::threadCount;

mail::Account fakeAccount(int port, const char* security = "none") {
  mail::Account a;
  a.Email = "me@example.test";
  a.IMAP = {"127.0.0.1", port, security};
  return a;
}

// Blocks until the client closes its end (or the peer's own 10-second guard).
void waitForClientToLeave(Peer& p) {
  while (!p.readLine().empty()) {
  }
}

// Accepts the password login, then says nothing more.
void loginThenSilence(Peer& p) {
  p.write("* OK [CAPABILITY IMAP4rev1] ready\r\n");
  p.readLine();
  p.write("a1 OK [CAPABILITY IMAP4rev1] in\r\n");
  waitForClientToLeave(p);
}

// An operation that waits for a byte under a context of its own that never ends: only the limits
// Do puts around it can end the wait.
base::Error readWithoutLimit(mail::imap::Conn& conn) {
  char byte;
  auto r = conn.stream().read(base::Context(), &byte, 1);
  return r ? base::Error("unexpected data") : r.error();
}

TEST(ImapConnect, SignInCutShortIsNotARefusal) {
  struct Case {
    const char* name;
    const char* auth;
    std::function<void(Peer&)> afterCommand;  // runs once the LOGIN or AUTHENTICATE line arrived
    std::string error;                        // "%s" stands for 127.0.0.1:PORT
  };
  const Case cases[] = {
      {"silent after LOGIN", "password", waitForClientToLeave,
       "mail: IMAP sign-in at %s did not finish: context deadline exceeded"},
      {"hangs up after LOGIN", "password", [](Peer& p) { p.close(); },
       "mail: IMAP sign-in at %s did not finish: imap: read response: EOF"},
      {"silent after AUTHENTICATE", "oauth2", waitForClientToLeave,
       "mail: IMAP sign-in at %s did not finish: context deadline exceeded"},
      {"half an answer, then gone", "password", [](Peer& p) { p.write("* OK still think"); p.close(); },
       "mail: IMAP sign-in at %s did not finish: imap: read response: EOF"},
      // The server did judge these: the wording stays that of refused credentials.
      {"refused", "password", [](Peer& p) { p.write("a1 NO [AUTHENTICATIONFAILED] wrong\r\n"); },
       "mail: IMAP authentication for me@example.test failed: imap: NO [AUTHENTICATIONFAILED] wrong"},
      {"token challenged, then gone", "oauth2",
       [](Peer& p) { p.write("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"); p.readLine(); p.close(); },
       "mail: IMAP authentication for me@example.test failed: mail: XOAUTH2 authentication failed: "
       "{\"status\":\"401\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server([&](Peer& p) {
      p.write("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready\r\n");
      p.readLine();
      c.afterCommand(p);
    });
    mail::Account account = fakeAccount(server.port());
    account.Auth = c.auth;
    auto client = mail::Connect(base::Context().withTimeout(500ms), "secret", account);
    ASSERT_FALSE(client.has_value());
    std::string expected = c.error;
    if (auto at = expected.find("%s"); at != std::string::npos) {
      expected.replace(at, 2, "127.0.0.1:" + std::to_string(server.port()));
    }
    EXPECT_EQ(client.error().message(), expected);
    const bool refused = std::string_view(c.name).starts_with("refused") || std::string_view(c.name).starts_with("token");
    const std::string lower = base::toLower(client.error().message());
    // The user-facing wording reads these words as wrong credentials.
    EXPECT_EQ(lower.find("authentication") != std::string::npos || lower.find("login") != std::string::npos, refused);
    if (expected.ends_with("deadline exceeded")) {
      EXPECT_TRUE(base::is(client.error(), base::ErrDeadlineExceeded()));
    }
  }
}

// The dial (here up to the STARTTLS greeting) runs on the caller's thread and ends with the context's
// own error, unwrapped, whether the limit passes or the context is cancelled.
TEST(ImapConnect, DialEndsAtTheContextOnTheCallingThread) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "deadline");
    const base::Context ctx = cancel ? base::Context().withTimeout(20s).withCancel() : base::Context().withTimeout(300ms);
    std::atomic<int> threadsDuringDial{0};
    FakeServer server([&](Peer& p) {
      threadsDuringDial = threadCount();
      if (cancel) ctx.cancel();
      waitForClientToLeave(p);  // no greeting
    });
    const int threadsBefore = threadCount();
    auto client = mail::Connect(ctx, "secret", fakeAccount(server.port(), "starttls"));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().message(), cancel ? "context canceled" : "context deadline exceeded");
    EXPECT_EQ(threadsDuringDial.load(), threadsBefore) << "a thread of its own dialled";
  }
}

// An operation that waits under a context of its own still ends at Do's limit, on the caller's thread;
// the connection is then closed and later operations are refused.
TEST(ImapConnect, DoBoundsAnOperationWithoutThreads) {
  FakeServer server(loginThenSilence);
  auto client = mail::Connect(base::Context().withTimeout(10s), "secret", fakeAccount(server.port()));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  const int threadsBefore = threadCount();
  int threadsDuringOperation = 0;
  const base::Error err = (*client)->Do(base::Context().withTimeout(300ms), [&](mail::imap::Conn& conn) -> base::Error {
    threadsDuringOperation = threadCount();
    return readWithoutLimit(conn);
  });
  EXPECT_EQ(err.message(), "context deadline exceeded");
  EXPECT_EQ(threadsDuringOperation, threadsBefore) << "the operation ran on a thread of its own";
  auto after = (*client)->ListFolders(base::Context().withTimeout(5s));
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(base::is(after.error(), mail::ErrNotConnected()));
  EXPECT_FALSE((*client)->Close());  // nothing to log out of
}

TEST(ImapConnect, DoEndsAtCancellation) {
  FakeServer server(loginThenSilence);
  auto client = mail::Connect(base::Context().withTimeout(10s), "secret", fakeAccount(server.port()));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  const base::Context ctx = base::Context().withTimeout(20s).withCancel();
  const base::Error err = (*client)->Do(ctx, [&](mail::imap::Conn& conn) -> base::Error {
    ctx.cancel();  // as another task would, while the operation waits
    return readWithoutLimit(conn);
  });
  EXPECT_EQ(err.message(), "context canceled");
  auto after = (*client)->ListFolders(base::Context().withTimeout(5s));
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(base::is(after.error(), mail::ErrNotConnected()));
}

}  // namespace
