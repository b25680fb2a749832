// Bodies and attachments on the deterministic shell with a real store: cached bodies, the offline and
// failure texts and their retry, copies that share an ID, opening and saving attachments (program types
// offered for saving instead), and attachment bytes shared by every copy. The accounts point at a closed
// port, so every server fetch fails at once with a refused connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app.h"
#include "app/connection_pool.h"
#include "app/message_model.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeShell;

app::Account unreachable(const std::string& id) {
  app::Account a;
  a.ID = id;
  a.Email = id + "@example.com";
  a.IMAP = {"127.0.0.1", 1, "none"};
  return a;
}

// Date grows with the UID, so a larger UID is always the newer row. For example, UID 7 is dated
// 1'600'000'007. hasFiles only sets HasAttachments.
mail::MessageSummary summary(std::uint32_t uid, std::string messageID, bool hasFiles = false) {
  mail::MessageSummary s;
  s.UID = uid;
  s.MessageID = std::move(messageID);
  s.Subject = "subject " + std::to_string(uid);
  s.Date = base::Time::fromUnix(1'600'000'000 + uid);
  s.HasAttachments = hasFiles;
  return s;
}

// Reads in binary so the bytes compare exactly, including an empty file, which reads back as "".
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Accounts "a" (with a password) and "nosecret" (without), an open cache, a main window.
class AppBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = app::newApp(shell_, false);
    app_->setup.reset();
    app_->accounts = {unreachable("a"), unreachable("nosecret")};
    app_->activeAccount = "a";
    app_->secrets = {{"a", "pw"}};
    app_->threadView = false;
    auto opened = store::Store::Open(ctx_, dir_.sub("cache"));
    ASSERT_TRUE(opened) << opened.error();
    app_->store = std::move(*opened);
    app_->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
    app_->attachmentTempRoot = dir_.sub("tmp");
    shell_.dataDir = dir_.sub("data");
  }

  // Caches the rows in the store and also appends them to the in-memory list, so the two agree.
  // Rows accumulate across calls: in CopiesThatShareAnIDLoadTheirOwnBodies the inbox copy is at(0)
  // and the sent copy at(1). cacheSummaries returns something falsy on success.
  void list(const std::string& account, const std::string& folder, const std::vector<mail::MessageSummary>& rows) {
    ASSERT_FALSE(app::cacheSummaries(ctx_, app_->store.get(), account, folder, rows));
    for (app::Message& m : app::messagesFromSummaries(account, folder, rows)) app_->messages.push_back(std::move(m));
  }
  void cacheBody(const std::string& account, const std::string& folder, std::uint32_t uid, std::string_view text,
                 std::string_view html) {
    // Either text or html may be empty; the HTML-only case is cached with an empty text.
    ASSERT_FALSE(app_->store->SaveBody(ctx_, account, folder, uid, text, html));
  }
  // Drained UI tasks may start new workers and finished workers post results back, so this repeats
  // until a pass runs no worker at all.
  void settle() {
    do shell_.drain();
    while (shell_.runWorkers() > 0);
  }
  app::Message& at(std::size_t i) { return app_->messages.at(i); }
  // The key, not the ID, indexes loadingBody, loadingAttachments and bodyErr.
  app::MessageKey key(std::size_t i) { return app_->keyOf(at(i)); }

  base::Context ctx_;
  storetest::ScratchDir dir_;
  FakeShell shell_;
  std::unique_ptr<app::App> app_;
};

// Each message lacks one thing a load needs: a draft ID, the demo account, UID 0, or an account
// that is not in the list. Neither ensureBody nor ensureAttachments may start a worker or record
// state for any of them.
TEST_F(AppBodyTest, MessagesWithNothingToLoadStartNothing) {
  std::vector<app::Message> nothing(4);
  nothing[0].ID = "draft:d-1", nothing[0].AccountID = "a", nothing[0].UID = 3;
  nothing[1].ID = "x@y", nothing[1].AccountID = app::kDemoAccountID, nothing[1].UID = 3;
  nothing[2].ID = "x@y", nothing[2].AccountID = "a", nothing[2].UID = 0;
  nothing[3].ID = "x@y", nothing[3].AccountID = "gone", nothing[3].UID = 3;
  for (const app::Message& m : nothing) {
    app_->ensureBody(m);
    app_->ensureAttachments(m);
  }
  EXPECT_EQ(shell_.pendingWorkers(), 0u);
  EXPECT_TRUE(app_->loadingBody.empty());
  EXPECT_TRUE(app_->loadingAttachments.empty());
  EXPECT_TRUE(app_->bodyErr.empty());
}

TEST_F(AppBodyTest, ACachedBodyIsShownWithoutTheServerEvenWithoutASecret) {
  list("nosecret", "inbox", {summary(1, "m1@x")});
  cacheBody("nosecret", "inbox", 1, "", "<p>only html</p>");
  app_->ensureBody(at(0));
  // The key is marked as loading before the worker runs, which is what stops the second call below
  // from starting another worker.
  EXPECT_TRUE(app_->loadingBody.contains(key(0)));
  app_->ensureBody(at(0));  // the next draw while it loads
  EXPECT_EQ(shell_.pendingWorkers(), 1u);
  settle();
  EXPECT_EQ(at(0).HTML, "<p>only html</p>");
  EXPECT_TRUE(app_->loadingBody.empty());
  EXPECT_TRUE(app_->bodyErr.empty());
  // The body came from the store alone, so no connection was ever opened for the account.
  EXPECT_EQ(app_->connectionPool()->openCount("nosecret"), 0u);
}

TEST_F(AppBodyTest, NothingCachedAndNoSecretShowsTheOfflineTextAndTriesNothing) {
  list("nosecret", "inbox", {summary(1, "m1@x", true)});
  app_->ensureBody(at(0));
  settle();
  EXPECT_EQ(app_->bodyErr[key(0)], "正文还没有缓存到本机，重新登录账户后可以下载");
  // After the retry, ensureAttachments fails the same offline way without a worker. Its text
  // replaces the body text under the same key, so body and attachment errors share one entry.
  app_->retryBody(at(0));
  app_->ensureAttachments(at(0));
  EXPECT_EQ(shell_.pendingWorkers(), 0u);
  EXPECT_EQ(app_->bodyErr[key(0)], "附件还没有缓存到本机，重新登录账户后可以下载");
}

TEST_F(AppBodyTest, AFailedLoadWaitsForTheRetry) {
  list("a", "inbox", {summary(1, "m1@x")});
  app_->ensureBody(at(0));
  settle();
  ASSERT_TRUE(app_->bodyErr.contains(key(0)));
  EXPECT_FALSE(app_->bodyErr[key(0)].empty());
  EXPECT_NE(app_->bodyErr[key(0)], "正文还没有缓存到本机，重新登录账户后可以下载") << "the server refused: not offline";
  EXPECT_TRUE(app_->loadingBody.empty());
  // Each draw calls ensureBody again; a recorded error must hold these calls back, or every redraw
  // would reconnect.
  for (int draw = 0; draw < 3; ++draw) app_->ensureBody(at(0));
  EXPECT_EQ(shell_.pendingWorkers(), 0u) << "no new connection until the retry";
  app_->retryBody(at(0));
  // retryBody removes the error, so the next ensureBody starts exactly one new worker.
  EXPECT_FALSE(app_->bodyErr.contains(key(0)));
  app_->ensureBody(at(0));
  EXPECT_EQ(shell_.pendingWorkers(), 1u);
}

TEST_F(AppBodyTest, CopiesThatShareAnIDLoadTheirOwnBodies) {
  // Both rows have UID 7 and the same Message-ID but lie in different folders, so their keys
  // differ and each loads its own cached body.
  list("a", "inbox", {summary(7, "same@x")});
  list("a", "sent", {summary(7, "same@x")});
  app_->searchHits = {at(0)};
  cacheBody("a", "inbox", 7, "the inbox copy", "");
  cacheBody("a", "sent", 7, "the sent copy", "");
  app_->ensureBody(at(0));
  app_->ensureBody(at(1));  // not held back by the other copy's load
  EXPECT_EQ(app_->loadingBody.size(), 2u);
  settle();
  EXPECT_EQ(at(0).Body, "the inbox copy");
  EXPECT_EQ(at(1).Body, "the sent copy");
  // The search hit is a copy of at(0) and still receives the inbox body, so results are applied to
  // every copy with that key.
  EXPECT_EQ(app_->searchHits[0].Body, "the inbox copy") << "the same message in the search results";
}

TEST_F(AppBodyTest, ABodyArrivingAfterMarkingUnreadLeavesItUnread) {
  list("a", "inbox", {summary(1, "m1@x")});
  cacheBody("a", "inbox", 1, "text", "");
  // The order matters here: the store row is unread, the row is shown, the body load starts, and
  // only then is it marked unread. The body lands after the mark and must not turn it back to
  // read.
  ASSERT_FALSE(app_->store->SetSeen(ctx_, "a", "inbox", 1, false));
  app_->markShown(at(0));
  app_->ensureBody(at(0));
  app_->setSeenByID(at(0), false);
  settle();
  EXPECT_EQ(at(0).Body, "text");
  EXPECT_TRUE(at(0).Unread);
}

TEST_F(AppBodyTest, AttachmentsAreSharedByEveryCopy) {
  list("a", "inbox", {summary(1, "m1@x", true)});
  app_->searchHits = {at(0)};
  const std::vector<app::Attachment> files = {{"big.bin", "application/octet-stream", "", false, 8, "01234567"}};
  // The attachment list given for the key goes to the listed row and to its search-hit copy.
  app_->applyAttachments(key(0), files);
  ASSERT_EQ(at(0).Attachments.size(), 1u);
  ASSERT_EQ(app_->searchHits[0].Attachments.size(), 1u);
  // sharesWith checks that the copies hold the same bytes rather than duplicates.
  EXPECT_TRUE(at(0).Attachments[0].Data.sharesWith(files[0].Data));
  EXPECT_TRUE(app_->searchHits[0].Attachments[0].Data.sharesWith(files[0].Data));
}

// --- opening and saving ---------------------------------------------------------------------------------

class AppAttachmentTest : public AppBodyTest {
 protected:
  void SetUp() override {
    AppBodyTest::SetUp();
    // Every attachment test starts with one inbox row, UID 1, that has attachments.
    list("a", "inbox", {summary(1, "m1@x", true)});
  }
  app::Attachment file(std::string name, std::string bytes) {
    // The size follows the bytes, so "%PDF" gives 4 and "" gives 0.
    const auto size = static_cast<std::int64_t>(bytes.size());
    return {std::move(name), "application/octet-stream", "", false, size, std::move(bytes)};
  }
  void loaded(const std::vector<app::Attachment>& files) { app_->applyAttachments(key(0), files); }
};

TEST_F(AppAttachmentTest, OpensADocumentThroughAPrivateTemporaryFile) {
  loaded({file("report:v1.pdf", "%PDF")});
  app_->openAttachment(at(0), at(0).Attachments[0]);
  settle();
  ASSERT_EQ(shell_.opened.size(), 1u) << app_->err;
  const fs::path path = shell_.opened[0];
  EXPECT_EQ(path.parent_path(), fs::path(app_->attachmentTempRoot) / "ostra-mail-attachments");
  // The ':' in the name becomes '_', and a prefix ending in '-' precedes it. The prefix is what
  // keeps two opens of one file apart (see OpeningTwiceWritesTwoFiles).
  EXPECT_TRUE(path.filename().string().ends_with("-report_v1.pdf"));
  EXPECT_EQ(readAll(path), "%PDF");
  // The status keeps the attachment's own name, not the rewritten file name.
  EXPECT_EQ(app_->status, "已打开 report:v1.pdf");
  EXPECT_EQ(app_->err, "");
}

TEST_F(AppAttachmentTest, AProgramIsNeverOpenedButOfferedForSaving) {
  // Each name ends in a program type, reached through a double extension, odd case with a space, a
  // desktop entry, a right-to-left override character, or a shortcut.
  const std::vector<std::string> names = {"invoice.pdf.exe", "a.PDF .exe", "x.desktop", "photo\u202egpj.scr", "y.lnk"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The fixture is shared by every iteration, so err, status and opened are reset each time to
    // judge only this name.
    app_->err.clear();
    app_->status.clear();
    shell_.opened.clear();
    const fs::path target = dir_.path() / "saved.bin";
    shell_.saveAnswer = target.string();
    loaded({file(name, "MZ")});
    app_->openAttachment(at(0), at(0).Attachments[0]);
    // The refusal is reported at once, before any worker runs, and opening turns into a save
    // through the shell's save dialog.
    EXPECT_NE(app_->err.find("不会直接打开"), std::string::npos) << app_->err;
    settle();
    // The only shell action is "show:" on the saved path; the file itself is never opened.
    EXPECT_EQ(shell_.opened, std::vector<std::string>{"show:" + target.string()}) << "saved, never opened";
    EXPECT_EQ(readAll(target), "MZ");
    EXPECT_EQ(app_->status, "已保存 " + name);
  }
}

TEST_F(AppAttachmentTest, SavingReportsFailureAndACancelSaysNothing) {
  loaded({file("a.txt", "text")});
  app_->status.clear();
  // An empty answer from the save dialog is a cancel: no error and no status.
  shell_.saveAnswer = "";
  app_->saveAttachment(at(0), at(0).Attachments[0]);
  settle();
  EXPECT_EQ(app_->err, "");
  EXPECT_EQ(app_->status, "");
  EXPECT_TRUE(shell_.opened.empty());

  // The parent directory does not exist, so writing fails and the error carries the failure
  // prefix.
  shell_.saveAnswer = (dir_.path() / "no-such-dir" / "a.txt").string();
  app_->saveAttachment(at(0), at(0).Attachments[0]);
  settle();
  EXPECT_TRUE(app_->err.starts_with("保存附件失败：")) << app_->err;
  EXPECT_TRUE(shell_.opened.empty());
}

TEST_F(AppAttachmentTest, AnAttachmentNotYetDownloadedStartsTheDownload) {
  // This attachment has no bytes and did not come from the row's applied list, so opening it
  // starts a download for the message.
  app_->openAttachment(at(0), file("a.pdf", ""));
  EXPECT_EQ(app_->status, "正在下载附件…");
  EXPECT_TRUE(app_->loadingAttachments.contains(key(0)));
  EXPECT_EQ(shell_.pendingWorkers(), 1u);
  app_->saveAttachment(at(0), file("a.pdf", ""));
  // The save asks for the same message while its download runs, so no second worker starts.
  EXPECT_EQ(shell_.pendingWorkers(), 1u) << "one download per message at a time";
  settle();
  EXPECT_FALSE(app_->loadingAttachments.contains(key(0)));
  // The download fails like any fetch, clears its loading mark and leaves a non-empty error under
  // the message's key.
  EXPECT_FALSE(app_->bodyErr[key(0)].empty());
}

TEST_F(AppAttachmentTest, AnEmptyFileThatCameWithTheMessageOpensWithoutADownload) {
  // Unlike the previous test, this empty file was applied to the message, so its zero bytes count
  // as downloaded and it opens directly.
  loaded({file("empty.txt", "")});
  app_->openAttachment(at(0), at(0).Attachments[0]);
  EXPECT_TRUE(app_->loadingAttachments.empty());
  settle();
  ASSERT_EQ(shell_.opened.size(), 1u) << app_->err;
  EXPECT_EQ(readAll(shell_.opened[0]), "");
}

TEST_F(AppAttachmentTest, OpeningTwiceWritesTwoFiles) {
  loaded({file("a.txt", "one")});
  app_->openAttachment(at(0), at(0).Attachments[0]);
  app_->openAttachment(at(0), at(0).Attachments[0]);
  settle();
  ASSERT_EQ(shell_.opened.size(), 2u);
  EXPECT_NE(shell_.opened[0], shell_.opened[1]);
}

}  // namespace
