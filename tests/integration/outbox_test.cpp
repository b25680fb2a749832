// The outbox against the test SMTP server and Dovecot, through the App on FakeShell: several messages in
// one pass, each delivered and copied once; refusals, refused logins and a failing Sent copy; and a pass
// that finishes what an interrupted one left, looking in the Sent folder before sending again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "app/outbox_payload.h"
#include "app/setup_fields.h"
#include "integration/send_env.h"
#include "integration/sent_counts.h"
#include "integration/testenv.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using testing_support::FakeShell;
using namespace std::chrono_literals;

using sentcounts::countWithID;
using sentcounts::folder;

// Each test gets fresh user names, an App on the fake shell with a main window, and one account
// with the ID "alice" that uses SSL for both IMAP and SMTP. The password is stored under that ID,
// and the outbox store sits in a scratch directory that is removed with the fixture.
class OutboxServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = testenv::uniqueUser("alice");
    bob_ = testenv::uniqueUser("bob");
    app_ = app::newApp(shell_, false);
    app_->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
    mail::Account account = testenv::account(alice_, "ssl");
    account.ID = "alice";
    account.Name = "Alice";
    account.SMTP = {sendenv::env().smtpHost, sendenv::env().smtpSSLPort, "ssl"};
    app_->accounts = {app::fromMailAccount(account)};
    app_->activeAccount = "alice";
    app_->secrets["alice"] = sendenv::env().password;
    // Without the test CA the SSL connections to both servers would fail certificate checks.
    app_->network.connect.extraCAFile = sendenv::env().caFile;
    auto opened = store::Store::Open(ctx_, dir_.sub("cache"));
    ASSERT_TRUE(opened.has_value());
    app_->store = std::move(*opened);
    app_->cacheDir = dir_.sub("cache");
  }
  // Eight rounds of posted tasks and worker jobs let a send pass run through its chain of steps; a
  // chain longer than that would be left unfinished when the test reads the results.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      shell_.drain();
      shell_.runWorkers();
    }
    shell_.drain();
  }
  mail::Outgoing message(const std::string& subject, const std::string& to) {
    mail::Outgoing m;
    m.From = {"Alice", alice_ + "@example.test"};
    m.To = {{"Bob", to + "@example.test"}};
    m.Subject = subject;
    m.Text = "body of " + subject;
    return m;
  }
  // The callback writes the id through a reference; settle() runs it before returning, and an
  // empty id means it never ran.
  std::string queue(mail::Outgoing m) {
    std::string id;
    app_->enqueueOutboxAfter(app_->accounts[0], 0ms, std::move(m), [&](base::Result<std::string> r) {
      ASSERT_TRUE(r) << r.error().message();
      id = *r;
    });
    settle();
    return id;
  }
  void pass() {
    app_->retryOutbox();
    settle();
  }
  // A failed read is recorded as a test failure and reads as an empty outbox.
  std::vector<store::OutboxItem> outbox() {
    auto rows = app_->store->Outbox(ctx_);
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<store::OutboxItem>{};
  }
  // The Message-ID is decoded from the queued payload and used to find the copies on the servers.
  // It must be read before a pass removes the row; a missing row gives an empty string.
  std::string messageIDOf(const std::string& id) {
    for (const auto& row : outbox()) {
      if (row.ID == id) return app::decodeQueuedMessage(row.Payload)->message.MessageID;
    }
    return {};
  }

  std::string alice_, bob_;
  FakeShell shell_;
  std::unique_ptr<app::App> app_;
  storetest::ScratchDir dir_;
  base::Context ctx_ = base::Context().withTimeout(30s);
};

TEST_F(OutboxServerTest, EachMessageGoesOnceWithOneSentCopyAndNoInjectedHeader) {
  const std::string victim = testenv::uniqueUser("victim");
  mail::Outgoing withFile = message("with a file", bob_);
  withFile.Attachments = {{.Filename = "report.pdf", .Data = std::string("%PDF-1.4 report")}};
  // The second subject carries a CR LF and a Bcc line. The checks below require that the extra
  // address receives nothing and that the break arrives as a space in the subject.
  const std::vector<std::string> ids = {
      queue(withFile),
      queue(message("x\r\nBcc: " + victim + "@example.test", bob_)),
      queue(message("third", bob_)),
  };
  std::vector<std::string> messageIDs;
  for (const std::string& id : ids) messageIDs.push_back(messageIDOf(id));
  // The count is only updated after the refresh task has been settled.
  app_->refreshOutboxCount();
  settle();
  EXPECT_EQ(app_->outboxCount, 3);
  pass();
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(app_->outboxCount, 0);
  EXPECT_TRUE(app_->err.empty()) << app_->err;
  pass();  // nothing is left to send again

  const auto inbox = folder(bob_, "INBOX");
  const auto sent = folder(alice_, "Sent");
  ASSERT_EQ(inbox.size(), 3u);
  ASSERT_EQ(sent.size(), 3u);
  for (const std::string& id : messageIDs) {
    EXPECT_EQ(countWithID(inbox, id), 1u) << id;
    EXPECT_EQ(countWithID(sent, id), 1u) << id;
  }
  EXPECT_TRUE(folder(victim, "INBOX").empty());
  const auto injected = std::find_if(inbox.begin(), inbox.end(), [](const auto& s) { return s.Subject.starts_with("x "); });
  ASSERT_NE(injected, inbox.end());
  EXPECT_EQ(injected->Subject, "x Bcc: " + victim + "@example.test");

  const auto withAttachment = std::find_if(inbox.begin(), inbox.end(), [](const auto& s) { return s.Subject == "with a file"; });
  ASSERT_NE(withAttachment, inbox.end());
  // The message is fetched in full to check that the attachment keeps its file name and arrives as
  // application/pdf.
  auto client = testenv::connect(testenv::account(bob_), ctx_);
  ASSERT_TRUE(client);
  auto full = client->FetchMessage(ctx_, "INBOX", withAttachment->UID, false);
  ASSERT_TRUE(full.has_value());
  ASSERT_EQ(full->Attachments.size(), 1u);
  EXPECT_EQ(full->Attachments[0].Filename, "report.pdf");
  EXPECT_EQ(full->Attachments[0].ContentType, "application/pdf");
  (void)client->Close();
}

TEST_F(OutboxServerTest, APermanentRefusalWaitsForTheUserAndARefusedLoginForNewCredentials) {
  // A "refuse-" recipient gets a permanent 550 5.1.1 from the test server. The row then stays as
  // "failed", with the server's reply as its last error and the user-facing error set.
  const std::string refusedID = queue(message("to nobody", "refuse-" + bob_));
  pass();
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].State, "failed");
  EXPECT_NE(rows[0].LastError.find("550 5.1.1"), std::string::npos) << rows[0].LastError;
  EXPECT_EQ(app_->err.rfind("发件箱发送失败：", 0), 0u) << app_->err;
  // Days later it has not been tried again; the user's retry sends it (and the server refuses again).
  shell_.advance(std::chrono::hours(48));
  pass();
  EXPECT_EQ(outbox()[0].Attempts, 1);
  app_->retryOutboxItem(refusedID);
  settle();
  EXPECT_EQ(outbox()[0].Attempts, 2);
  app_->removeOutboxItem(refusedID);
  settle();
  EXPECT_TRUE(outbox().empty());

  // A refused login pauses the row. The pass after 48 hours does not spend an attempt on the same
  // secret, and the pass after the password is restored sends the message.
  app_->secrets["alice"] = "not-the-password";
  queue(message("after a login refusal", bob_));
  pass();
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].State, "paused");
  shell_.advance(std::chrono::hours(48));
  pass();  // the same refused secret is not tried again
  EXPECT_EQ(outbox()[0].Attempts, 1);
  app_->secrets["alice"] = sendenv::env().password;
  pass();
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(folder(bob_, "INBOX").size(), 1u);
}

TEST_F(OutboxServerTest, ADeliveredMessageWhoseSentCopyFailsLeavesTheOutboxAndIsNotSentAgain) {
  // The IMAP port is the closed one, so the Sent copy cannot be made. The row must still leave the
  // outbox, and the second pass must not deliver the message a second time.
  app_->accounts[0].IMAP.Port = sendenv::env().closedPort;
  queue(message("copy fails", bob_));
  pass();
  EXPECT_TRUE(outbox().empty());
  pass();
  EXPECT_EQ(folder(bob_, "INBOX").size(), 1u);
}

TEST_F(OutboxServerTest, AnInterruptedPassIsFinishedFromTheSentFolder) {
  struct Case {
    std::string name;
    std::string_view state;
    bool alreadyInSent;
    std::size_t deliveries;
  };
  // Each row is claimed (state "sending") and some are marked as sent, with or without a Sent copy
  // already appended. One pass must then deliver only the claimed, undelivered row and leave
  // exactly one Sent copy for every message.
  const std::vector<Case> cases = {
      {"claimed, delivered and copied", store::kOutboxSending, true, 0},
      {"claimed, not delivered", store::kOutboxSending, false, 1},
      {"recorded as sent, no copy yet", store::kOutboxSent, false, 0},
      {"recorded as sent and copied", store::kOutboxSent, true, 0},
  };
  std::vector<std::string> messageIDs;
  for (const Case& c : cases) {
    const std::string id = queue(message(c.name, bob_));
    messageIDs.push_back(messageIDOf(id));
    auto claimed = app_->store->ClaimOutbox(ctx_, id);
    ASSERT_TRUE(claimed && *claimed);
    if (c.state == store::kOutboxSent) {
      ASSERT_FALSE(app_->store->MarkOutboxSent(ctx_, id));
    }
    if (c.alreadyInSent) {
      auto client = testenv::connect(testenv::account(alice_), ctx_);
      ASSERT_TRUE(client);
      // The copy carries the queued Message-ID, which is how the pass recognises it in the Sent
      // folder and skips sending it again.
      const std::string raw = testenv::message(c.name, "copy", "Message-ID: <" + messageIDs.back() + ">\r\n");
      ASSERT_FALSE(client->Append(ctx_, "Sent", raw, {"\\Seen"}));
      (void)client->Close();
    }
  }
  pass();
  EXPECT_TRUE(outbox().empty());
  const auto inbox = folder(bob_, "INBOX");
  const auto sent = folder(alice_, "Sent");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(countWithID(inbox, messageIDs[i]), cases[i].deliveries);
    EXPECT_EQ(countWithID(sent, messageIDs[i]), 1u);
  }
}

}  // namespace
