// Bodies and attachments against the test Dovecot (both profiles): thirty messages shown in turn under the
// server's per-user connection limit, a body with attachments fetched, cached and spread, messages that
// come back empty, a message marked unread while its body loads, and two copies that share a Message-ID.
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "app/connection_pool.h"
#include "app/message_model.h"
#include "integration/app_fixture.h"
#include "integration/testenv.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using testenv::Profile;
using testing_support::FakeShell;

using testenv::kAppLimit;

// A multipart/mixed message: a plain part (none when text is empty) and one attachment.
std::string withAttachment(std::string_view subject, std::string_view text, std::string_view filename,
                           std::string_view base64) {
  // The text part is left out when the text is empty, so the attachment is then the only part.
  std::string body = "--b\r\n";
  if (!text.empty()) {
    body += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    body += text;
    body += "\r\n--b\r\n";
  }
  body += "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n";
  body += "Content-Disposition: attachment; filename=\"" + std::string(filename) + "\"\r\n\r\n";
  body += base64;
  body += "\r\n--b--\r\n";
  // The boundary "b" used by every separator above is declared in this header.
  return testenv::message(subject, body, "Content-Type: multipart/mixed; boundary=\"b\"\r\n");
}

using testenv::Mailbox;

class AppBodyIntegrationTest : public ::testing::TestWithParam<Profile> {
 protected:
  std::unique_ptr<app::App> running(const app::Account& account) {
    // The cache lives in the "data" subdirectory of the scratch directory.
    return testenv::runningApp(shell_, dir_.sub("data"), {account});
  }
  void list(app::App& a, const Mailbox& box, const std::string& folderID, const std::string& serverName) {
    testenv::listInto(a, box, folderID, serverName);
  }
  // Workers one after another, in the order they were started.
  void settle() {
    // Draining can start workers and workers can post steps, so both repeat until a round runs no
    // worker.
    do shell_.drain();
    while (shell_.runWorkers() > 0);
  }
  // Workers on many threads at once, as the real worker pool runs them.
  void settleConcurrently(int threads) {
    // Each round drains posted steps, then lets the threads pull workers until none is left; it
    // repeats while draining starts new ones.
    for (shell_.drain(); shell_.pendingWorkers() > 0; shell_.drain()) {
      std::vector<std::thread> running;
      for (int i = 0; i < threads; ++i) running.emplace_back([this] { while (shell_.runNextWorker()) {} });
      for (std::thread& t : running) t.join();
    }
  }

  storetest::ScratchDir dir_;
  FakeShell shell_;
};

TEST_P(AppBodyIntegrationTest, ThirtyShownInTurnUnderTheServersConnectionLimitLoadEveryBody) {
  {
    // The limit a connection per load would run into: ten sessions of one user, and the next is refused.
    const app::Account probe = testenv::account(testenv::uniqueUser("limit"), "ssl", GetParam());
    // Ten sessions are held open and the eleventh is refused, which shows the server's per-user
    // limit that thirty separate loads would exceed.
    const base::Context ctx = base::Context().withTimeout(kAppLimit);
    std::vector<std::unique_ptr<mail::Client>> held;
    for (int i = 0; i < 10; ++i) {
      auto client = mail::Connect(ctx, testenv::env().password, probe, testenv::options());
      ASSERT_TRUE(client) << i << ": " << client.error().message();
      held.push_back(std::move(*client));
    }
    EXPECT_FALSE(mail::Connect(ctx, testenv::env().password, probe, testenv::options()));
  }
  Mailbox box("thirty", GetParam());
  // Bodies large enough that the loads overlap on the server as they do over a real network.
  std::string padding;
  // Each line is 49 bytes, so each body is about 980 kB.
  for (int line = 0; line < 20000; ++line) padding += "\r\nsome text of a long newsletter, line after line";
  for (int i = 0; i < 30; ++i) {
    box.append("INBOX", testenv::message("thirty " + std::to_string(i), "body " + std::to_string(i) + padding));
  }
  auto a = running(box.account);
  list(*a, box, "inbox", "INBOX");
  ASSERT_EQ(a->messages.size(), 30u);
  for (std::size_t i = 0; i < a->messages.size(); ++i) {  // j, j, j, ... each draw asks for its body
    a->markShown(a->messages[i]);
    a->ensureBody(a->messages[i]);
  }
  // Thirty threads at once, one per load, as many as the real pool could run.
  settleConcurrently(30);
  for (const app::Message& m : a->messages) {
    // A subject "thirty N" minus its 7-character prefix is N, and the body's first line must be
    // "body N".
    EXPECT_EQ(m.Body.substr(0, m.Body.find_first_of("\r\n")), "body " + m.Subject.substr(7)) << "each message its own body";
    EXPECT_FALSE(m.Unread);
  }
  EXPECT_TRUE(a->bodyErr.empty()) << a->bodyErr.begin()->second;
  EXPECT_TRUE(a->loadingBody.empty());
  // Thirty loads shared at most four connections to the account, well under the server's limit of
  // ten.
  EXPECT_LE(a->connectionPool()->openCount(box.account.ID), 4u);
  // markShown reached the server for every message, not only the model.
  for (const auto& s : box.summaries("INBOX")) EXPECT_TRUE(s.Seen) << s.UID;
}

TEST_P(AppBodyIntegrationTest, ABodyWithAttachmentsIsFetchedCachedAndSpread) {
  Mailbox box("withfile", GetParam());
  box.append("INBOX", withAttachment("with a file", "see attached", "report.pdf", "JVBERi0xLjQ="));
  auto a = running(box.account);
  list(*a, box, "inbox", "INBOX");
  // The search results hold their own copy, and the loaded body must reach it as well.
  a->searchHits = {a->messages[0]};
  a->ensureBody(a->messages[0]);
  settle();
  for (const app::Message* m : {&a->messages[0], &a->searchHits[0]}) {
    EXPECT_EQ(m->Body, "see attached");
    ASSERT_EQ(m->Attachments.size(), 1u);
    EXPECT_EQ(m->Attachments[0].Filename, "report.pdf");
    // The base64 content arrives decoded.
    EXPECT_EQ(m->Attachments[0].Data, "%PDF-1.4");
    EXPECT_TRUE(m->HasFiles);
  }
  // The two copies share one buffer for the attachment data rather than holding two.
  EXPECT_TRUE(a->messages[0].Attachments[0].Data.sharesWith(a->searchHits[0].Attachments[0].Data));
  const app::MessageKey key = a->keyOf(a->messages[0]);
  // The body was written to the store under the message's account, folder and UID.
  auto cached = a->store->Body(base::Context().withTimeout(kAppLimit), key.AccountID, key.Folder, key.UID);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Text, "see attached");
  a->ensureAttachments(a->messages[0]);
  // Attachments already loaded with the body schedule no new worker.
  EXPECT_EQ(shell_.pendingWorkers(), 0u) << "the attachments are here";
  // ensureBody without markShown leaves the message unseen on the server.
  EXPECT_FALSE(box.summaries("INBOX").at(0).Seen) << "loading a body is not reading it";
}

TEST_P(AppBodyIntegrationTest, WhatComesBackEmptyIsNotFetchedAgain) {
  Mailbox box("empty", GetParam());
  // A message whose only part is an attachment, so its body comes back empty.
  box.append("INBOX", withAttachment("only a file", "", "a.bin", "AAEC"));
  box.append("INBOX", testenv::message("promised files", "plain text"));
  auto a = running(box.account);
  list(*a, box, "inbox", "INBOX");
  ASSERT_EQ(a->messages.size(), 2u);
  app::Message& onlyFile = a->messages[0].Subject == "only a file" ? a->messages[0] : a->messages[1];
  app::Message& promised = a->messages[0].Subject == "only a file" ? a->messages[1] : a->messages[0];
  // The summary claims attachments that the message does not have.
  promised.HasFiles = true;  // as a summary that guessed wrong would have it
  a->ensureBody(onlyFile);
  a->ensureAttachments(promised);
  settle();
  EXPECT_EQ(onlyFile.Body, "");
  EXPECT_EQ(onlyFile.Attachments.size(), 1u);
  EXPECT_EQ(promised.Body, "plain text");
  EXPECT_TRUE(promised.Attachments.empty());
  EXPECT_TRUE(a->bodyErr.empty());
  // An empty body or an empty attachment list counts as loaded, so later draws schedule no fetch.
  for (int draw = 0; draw < 3; ++draw) {
    a->ensureBody(onlyFile);
    a->ensureAttachments(promised);
  }
  EXPECT_EQ(shell_.pendingWorkers(), 0u);
  EXPECT_TRUE(a->loadingBody.empty());
  EXPECT_TRUE(a->loadingAttachments.empty());
}

TEST_P(AppBodyIntegrationTest, MarkedUnreadWhileItsBodyLoadsStaysUnreadEverywhere) {
  Mailbox box("unread", GetParam());
  box.append("INBOX", testenv::message("keep unread", "text"));
  auto a = running(box.account);
  list(*a, box, "inbox", "INBOX");
  app::Message& m = a->messages[0];
  a->markShown(m);
  a->ensureBody(m);
  // Marked unread after markShown but before the body worker has run.
  a->setSeenByID(m, false);
  settle();
  EXPECT_EQ(m.Body, "text");
  EXPECT_TRUE(m.Unread);
  // The server, the model and the cache must all keep the message unread after the body arrives.
  EXPECT_FALSE(box.summaries("INBOX").at(0).Seen);
  const app::MessageKey key = a->keyOf(m);
  auto rows = a->store->Messages(base::Context().withTimeout(kAppLimit), key.AccountID, key.Folder, 0);
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_FALSE(rows->front().Seen);
  EXPECT_EQ(a->err, "");
}

TEST_P(AppBodyIntegrationTest, TwoCopiesSharingAMessageIDGetTheirOwnBodies) {
  Mailbox box("shared", GetParam());
  box.append("INBOX", testenv::message("same id", "as received"));
  box.append("Sent", testenv::message("same id", "as sent"));
  auto a = running(box.account);
  list(*a, box, "inbox", "INBOX");
  list(*a, box, "sent", "Sent");
  // Both copies carry the same Message-ID, yet each must get the body of its own folder.
  ASSERT_EQ(a->messages[0].ID, a->messages[1].ID);
  a->ensureBody(a->messages[0]);
  a->ensureBody(a->messages[1]);
  settle();
  EXPECT_EQ(a->messages[0].Body, "as received");
  EXPECT_EQ(a->messages[1].Body, "as sent");
}

// Each test runs once per server profile, named Full or Basic.
INSTANTIATE_TEST_SUITE_P(Profiles, AppBodyIntegrationTest, ::testing::Values(Profile::Full, Profile::Basic),
                         [](const ::testing::TestParamInfo<Profile>& p) { return p.param == Profile::Full ? "Full" : "Basic"; });

}  // namespace
