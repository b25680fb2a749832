// "添加原附件" on the deterministic shell: the forwarded message's files join the compose with their bytes
// shared, once; a download it waits for adds them when it arrives, or says why it did not; a compose
// replaced meanwhile gets nothing. The account points at a closed port, so downloads fail at once.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/compose_state.h"
#include "app/message_model.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using testing_support::FakeShell;

// Each test gets a fresh shell and app. SetUp leaves one message (UID 7) that is flagged as having
// attachments but carries none. Whether addOriginalAttachments copies files at once or starts a
// download therefore depends on what a test puts in messages[0].Attachments.
class ForwardAttachmentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = app::newApp(shell_, false);
    app_->setup.reset();
    app::Account a;
    a.ID = "a";
    a.Email = "a@example.com";
    a.IMAP = {"127.0.0.1", 1, "none"};
    app_->accounts = {a};
    app_->activeAccount = "a";
    app_->secrets = {{"a", "pw"}};
    app_->threadView = false;
    app_->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
    mail::MessageSummary s;
    s.UID = 7;
    s.MessageID = "<fwd@x>";
    s.Subject = "报告";
    s.HasAttachments = true;
    // HasAttachments with an empty Attachments list is what makes addOriginalAttachments ask for a
    // download in the tests that load nothing.
    app_->messages = app::messagesFromSummaries("a", "inbox", {s});
  }
  // A finished worker job can post results back to the shell, and those can queue more jobs. So
  // this drains and runs workers until runWorkers reports none.
  void settle() {
    do shell_.drain();
    while (shell_.runWorkers() > 0);
  }
  // Data holds size bytes of 'x' and Size matches them, so the limits can be crossed by size
  // alone. For example, file("a.bin", 20u << 20) is 20 MiB.
  static app::Attachment file(const std::string& name, std::size_t size) {
    app::Attachment a;
    a.Filename = name;
    a.ContentType = "application/pdf";
    a.Size = static_cast<std::int64_t>(size);
    a.Data = std::string(size, 'x');
    return a;
  }

  FakeShell shell_;
  std::unique_ptr<app::App> app_;
};

TEST_F(ForwardAttachmentsTest, LoadedFilesJoinOnceWithTheirBytesShared) {
  app_->messages[0].Attachments = {file("report.pdf", 1000), file("photo.png", 10)};
  app_->openForward(app_->messages[0]);
  ASSERT_TRUE(app_->compose);
  EXPECT_TRUE(app_->compose->attachments.empty()) << "a forward starts without the files";
  app_->addOriginalAttachments();
  // The second call must find the files already present and add nothing.
  app_->addOriginalAttachments();
  ASSERT_EQ(app_->compose->attachments.size(), 2u) << "asking twice adds them once";
  EXPECT_EQ(app_->compose->attachments[0].Filename, "report.pdf");
  EXPECT_EQ(app_->compose->attachments[0].Size, 1000);
  // The compose's copy refers to the same bytes as the loaded message's attachment rather than
  // holding its own.
  EXPECT_TRUE(app_->compose->attachments[0].Data.sharesWith(app_->messages[0].Attachments[0].Data));
  EXPECT_EQ(app_->compose->attachmentPaths.size(), 2u);
  EXPECT_TRUE(app_->compose->err.empty());
}

// big.bin is one byte over kMaxAttachmentBytes and is refused on its own. a.bin and b.bin total 40
// MiB. Adding c.bin would reach 60 MiB, over the 50 MB total, so only c is named for the total and
// two files join.
TEST_F(ForwardAttachmentsTest, FilesOverTheLimitsAreNamedAndLeftOut) {
  app_->messages[0].Attachments = {file("big.bin", mail::kMaxAttachmentBytes + 1), file("a.bin", 20u << 20),
                                   file("b.bin", 20u << 20), file("c.bin", 20u << 20)};
  app_->openForward(app_->messages[0]);
  app_->addOriginalAttachments();
  ASSERT_EQ(app_->compose->attachments.size(), 2u);
  EXPECT_EQ(app_->compose->err, "未添加：big.bin 超过 25 MB、c.bin 使附件总计超过 50 MB");
}

// Nothing is loaded, so the call marks the compose as waiting and starts a download. settle lets
// the download fail, which clears the mark and leaves the reason in err.
TEST_F(ForwardAttachmentsTest, ADownloadThatFailsSaysSoInTheCompose) {
  app_->openForward(app_->messages[0]);
  app_->addOriginalAttachments();
  EXPECT_TRUE(app_->compose->wantsOriginalAttachments);
  settle();
  EXPECT_FALSE(app_->compose->wantsOriginalAttachments);
  EXPECT_TRUE(app_->compose->attachments.empty());
  EXPECT_TRUE(app_->compose->err.starts_with("原邮件附件下载失败：")) << app_->compose->err;
}

TEST_F(ForwardAttachmentsTest, FilesArrivingLaterJoinTheComposeThatAskedOnly) {
  app_->openForward(app_->messages[0]);
  app_->addOriginalAttachments();
  // applyAttachments stores the files under this key, then originalAttachmentsArrived with an
  // empty error hands them to the waiting compose.
  const app::MessageKey key = app_->keyOf(app_->messages[0]);
  // The download's answer, as the body loader hands it over.
  app_->applyAttachments(key, {file("report.pdf", 100)});
  app_->originalAttachmentsArrived(key, "");
  ASSERT_EQ(app_->compose->attachments.size(), 1u);
  EXPECT_EQ(app_->compose->attachments[0].Filename, "report.pdf");

  // A new compose opened while another download ran gets nothing from it.
  app_->messages[0].Attachments.clear();
  app_->openForward(app_->messages[0]);
  app_->addOriginalAttachments();
  // This compose replaces the forward that asked. The late files and any error must not reach it.
  app_->openCompose();
  app_->applyAttachments(key, {file("late.pdf", 100)});
  app_->originalAttachmentsArrived(key, "");
  EXPECT_TRUE(app_->compose->attachments.empty());
  EXPECT_TRUE(app_->compose->err.empty());
}

}  // namespace
