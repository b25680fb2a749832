// Sending from the compose on FakeShell with a real store: the checks and their texts, queueing with its
// files, the undo against its deadline and against a pass that claimed the item, a direct send whose window
// was closed, and the quick reply's answer arriving while another message is shown.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "app/compose_state.h"
#include "app/outbox_payload.h"
#include "app/outbox_undo.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/closed_port.h"
#include "support/fake_shell.h"

namespace {

using testing_support::FakeShell;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing_support::closedPort;

mail::Attachment attachment(const std::string& name, std::string data) {
  mail::Attachment a;
  a.Filename = name;
  a.ContentType = "application/pdf";
  a.Size = static_cast<std::int64_t>(data.size());
  a.Data = std::move(data);
  return a;
}

class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = app::newApp(shell_, false);
    app_->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
    app::Account a;
    a.ID = "acct";
    a.Name = "Me";
    a.Email = "me@home.example";
    a.SMTP = {"127.0.0.1", closedPort(), "none"};
    app_->accounts = {a};
    app_->activeAccount = "acct";
    app_->secrets["acct"] = "pw";
  }
  void openCache() {
    auto opened = store::Store::Open(ctx_, dir_.sub("cache"));
    ASSERT_TRUE(opened.has_value());
    app_->store = std::move(*opened);
    app_->cacheDir = dir_.sub("cache");
  }
  void settle() {
    for (int i = 0; i < 6; ++i) {
      shell_.drain();
      shell_.runWorkers();
    }
    shell_.drain();
  }
  void typeMessage() {
    app_->openCompose();
    app_->compose->to = "Bob <bob@x.example>";
    app_->compose->cc = "not an address";
    app_->compose->subject = "季度计划";
    app_->compose->body = "正文\n第二行";
    app_->compose->attachments = {attachment("report.pdf", "%PDF-1.4 report")};
    app_->compose->attachmentPaths = {"/home/u/report.pdf"};
  }
  // Puts the cursor on the listed message with this ID, as the reading pane shows it.
  void show(const std::string& id) {
    const auto rows = app_->displayedMessages();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].ID == id) return app_->selectRow(static_cast<int>(i));
    }
    ADD_FAILURE() << "not listed: " << id;
  }
  std::vector<store::OutboxItem> outbox() {
    auto rows = app_->store->Outbox(ctx_);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<store::OutboxItem>{};
  }

  FakeShell shell_;
  std::unique_ptr<app::App> app_;
  storetest::ScratchDir dir_;
  base::Context ctx_ = base::Context().withTimeout(10s);
};

struct CheckCase {
  std::string name;
  std::string to;
  bool noAccounts;
  bool noSecret;
  std::string err;
};

class SendCheckTest : public SendTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SendCheckTest, SaysWhatIsWrong) {
  const CheckCase& c = GetParam();
  if (c.noAccounts) app_->accounts.clear();
  if (c.noSecret) app_->secrets.clear();
  app_->openCompose();
  app_->compose->to = c.to;
  app_->sendCompose();
  settle();
  ASSERT_TRUE(app_->compose);
  EXPECT_EQ(app_->compose->err, c.err);
  EXPECT_FALSE(app_->compose->sending);
  EXPECT_TRUE(app_->composeWin);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendCheckTest,
    ::testing::Values(CheckCase{"only spaces", "   ", false, false, "请填写收件人"},
                      CheckCase{"no account", "bob@x.example", true, false, "没有可用的发件账户"},
                      CheckCase{"malformed", "bob at x", false, false,
                                "收件人格式不正确：mail: no valid mailbox in \"bob at x\""},
                      CheckCase{"no password", "bob@x.example", false, true, "账户凭据已失效，请重新添加账户"}),
    [](const ::testing::TestParamInfo<CheckCase>& param) {
      std::string name = param.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(SendTest, MoreThanFiftyMegabytesOfAttachmentsAreRefused) {
  openCache();
  typeMessage();
  const std::string big(26'214'400, 'x');
  app_->compose->attachments = {attachment("a.bin", big), attachment("b.bin", big), attachment("c.bin", "1")};
  app_->sendCompose();
  settle();
  ASSERT_TRUE(app_->compose);
  EXPECT_EQ(app_->compose->err, "附件总计超过 50 MB，无法发送");
  EXPECT_TRUE(outbox().empty());
}

TEST_F(SendTest, QueueingClosesAtOnceAndWritesTheFilesBeforeTheRow) {
  openCache();
  typeMessage();
  app_->sendCompose();
  // The window is gone before any file is written.
  EXPECT_FALSE(app_->compose);
  EXPECT_EQ(app_->status, "将在 5 秒后发送");
  ASSERT_TRUE(app_->sendUndo);
  EXPECT_TRUE(app_->showSendUndo);
  EXPECT_TRUE(outbox().empty());
  settle();
  const auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  const store::OutboxItem& item = rows[0];
  EXPECT_EQ(item.ID, app_->sendUndo->outboxID);
  EXPECT_EQ(item.NextAttempt.unix(), shell_.now().add(5s).unix());
  ASSERT_EQ(item.AttachmentPaths.size(), 1u);
  EXPECT_EQ(fs::path(item.AttachmentPaths[0]).filename(), "01-report.pdf");
  EXPECT_EQ(fs::path(item.AttachmentPaths[0]).parent_path(), fs::path(dir_.sub("cache")) / "outbox" / item.ID);
  EXPECT_EQ(fs::status(item.AttachmentPaths[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto queued = app::decodeQueuedMessage(item.Payload);
  ASSERT_TRUE(queued) << queued.error().message();
  EXPECT_EQ(queued->message.To, (std::vector<mail::Address>{{"Bob", "bob@x.example"}}));
  EXPECT_TRUE(queued->message.Cc.empty());  // the malformed Cc is dropped without a word
  EXPECT_TRUE(mail::validMessageID(queued->message.MessageID));
  EXPECT_EQ(queued->message.Date, shell_.now());
  EXPECT_EQ(queued->message.HTML, app::textToHTML("正文\n第二行"));
  EXPECT_EQ(app_->outboxCount, 1);
}

TEST_F(SendTest, UndoWithinFiveSecondsBringsEverythingBack) {
  openCache();
  typeMessage();
  const base::SharedBytes bytes = app_->compose->attachments[0].Data;
  app_->sendCompose();
  settle();
  const std::string id = app_->sendUndo->outboxID;
  shell_.advance(4900ms);
  app_->undoPendingSend();
  settle();
  EXPECT_EQ(app_->status, "已撤销发送");
  EXPECT_FALSE(app_->sendUndo);
  EXPECT_FALSE(app_->showSendUndo);
  EXPECT_TRUE(outbox().empty());
  EXPECT_FALSE(fs::exists(fs::path(dir_.sub("cache")) / "outbox" / id));
  ASSERT_TRUE(app_->compose);
  EXPECT_TRUE(app_->composeWin);
  EXPECT_EQ(app_->compose->to, "Bob <bob@x.example>");
  EXPECT_EQ(app_->compose->cc, "not an address");
  EXPECT_EQ(app_->compose->subject, "季度计划");
  EXPECT_EQ(app_->compose->body, "正文\n第二行");
  ASSERT_EQ(app_->compose->attachments.size(), 1u);
  EXPECT_TRUE(app_->compose->attachments[0].Data.sharesWith(bytes));  // the same buffer, never a copy
  EXPECT_EQ(app_->compose->attachmentPaths, std::vector<std::string>{"/home/u/report.pdf"});
  EXPECT_FALSE(app_->compose->finished);
  EXPECT_FALSE(app_->compose->sending);
  // The timer of the undone send finds nothing to protect.
  shell_.advance(1000ms);
  settle();
  EXPECT_EQ(app_->status, "已撤销发送");
}

TEST_F(SendTest, EditingOrRemovingTheQueuedItemEndsItsUndoBar) {
  openCache();
  for (const bool edit : {true, false}) {
    SCOPED_TRACE(edit ? "编辑" : "删除");
    typeMessage();
    app_->sendCompose();
    settle();
    ASSERT_TRUE(app_->sendUndo);
    const std::string id = app_->sendUndo->outboxID;
    if (edit) {
      app_->editOutboxItem(id);
    } else {
      app_->removeOutboxItem(id);
    }
    settle();
    EXPECT_TRUE(outbox().empty());
    // The bar would otherwise offer to undo a message that is no longer queued, and answer
    // "已在发送，无法撤销" for one that was never sent.
    EXPECT_FALSE(app_->sendUndo);
    EXPECT_FALSE(app_->showSendUndo);
    EXPECT_EQ(static_cast<bool>(app_->compose), edit);
    app_->closeCompose();
    settle();
  }
}

TEST_F(SendTest, UndoBeforeTheRowIsWrittenStillRemovesIt) {
  openCache();
  typeMessage();
  app_->sendCompose();
  app_->undoPendingSend();  // the worker writing the files has not run yet
  ASSERT_TRUE(app_->compose);
  settle();
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(app_->status, "已撤销发送");
}

class LateUndoTest : public SendTest, public ::testing::WithParamInterface<bool> {};

// Claimed by a pass, or asked after the deadline while the bar has not been drawn since: either way the
// message stays on its way and the compose does not come back.
TEST_P(LateUndoTest, LeavesTheMessageSent) {
  const bool claimed = GetParam();
  openCache();
  typeMessage();
  app_->sendCompose();
  settle();
  const std::string id = app_->sendUndo->outboxID;
  if (claimed) {
    auto taken = app_->store->ClaimOutbox(ctx_, id);
    ASSERT_TRUE(taken && *taken);
    shell_.advance(1000ms);
  } else {
    shell_.advance(5001ms);
  }
  ASSERT_TRUE(app_->sendUndo);
  app_->undoPendingSend();
  settle();
  EXPECT_EQ(app_->status, "已在发送，无法撤销");
  EXPECT_FALSE(app_->compose);
  const auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ID, id);
}

INSTANTIATE_TEST_SUITE_P(ClaimedOrExpired, LateUndoTest, ::testing::Bool());

TEST_F(SendTest, AFailedDirectSendBringsBackTheComposeWhoseWindowWasClosed) {
  typeMessage();  // no cache: sent directly
  app_->sendCompose();
  ASSERT_TRUE(app_->compose && app_->compose->sending);
  // The user closes the window while the send runs: no draft (no cache), nothing lost.
  app_->composeWindowClosed(app_->composeWin);
  EXPECT_FALSE(app_->compose);
  settle();
  ASSERT_TRUE(app_->compose);
  EXPECT_TRUE(app_->composeWin);
  EXPECT_EQ(app_->compose->subject, "季度计划");
  EXPECT_EQ(app_->compose->attachments.size(), 1u);
  EXPECT_FALSE(app_->compose->sending);
  EXPECT_FALSE(app_->compose->finished);
  EXPECT_FALSE(app_->compose->err.empty());
}

TEST_F(SendTest, AQuickReplyAnswerChangesOnlyTheBoxOfItsMessage) {
  app::Message first;
  first.ID = "first@x.example";
  first.AccountID = "acct";
  first.Folder = "inbox";
  first.UID = 1;
  first.FromEmail = "bob@x.example";
  first.Subject = "hi";
  app::Message second = first;
  second.ID = "second@x.example";
  second.UID = 2;
  second.Subject = "other";
  app_->threadView = false;
  app_->folder = "inbox";
  app_->replaceMessages({first, second}, true);
  show(first.ID);
  app_->quickReply = "好的";
  app_->sendQuickReply(first);
  EXPECT_TRUE(app_->quickReplyBusy);
  app_->sendQuickReply(first);  // a second request while busy is ignored
  EXPECT_EQ(shell_.pendingWorkers(), 1u);
  // Another message is shown before the (failing) answer arrives; its box is typed into.
  show(second.ID);
  app_->quickReply = "another";
  app_->quickReplyErr.clear();
  settle();
  EXPECT_FALSE(app_->quickReplyBusy);
  EXPECT_EQ(app_->quickReply, "another");
  EXPECT_TRUE(app_->quickReplyErr.empty());
  EXPECT_FALSE(app_->err.empty());  // the failure is still told, in the banner

  // With its own message shown, the failure lands in the box and the text stays.
  app_->err.clear();
  app_->sendQuickReply(second);
  settle();
  EXPECT_EQ(app_->quickReply, "another");
  EXPECT_FALSE(app_->quickReplyErr.empty());
  EXPECT_TRUE(app_->err.empty());
}

}  // namespace
