// The compose window's view: what it shows for each compose state, its fields bound both ways (typed text,
// Chinese through the input method, redraws that keep the caret), hostile text shown plain, attachments
// removed by position, and a direct send interrupted by closing the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/compose_state.h"
#include "app/connection_error.h"
#include "screen_helpers.h"
#include "support/fake_shell.h"
#include "ui/compose_view.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/screen_parts.h"

// Readable failures for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using testing_support::FakeShell;
using ui_testing::button;
using ui_testing::field;
using ui_testing::showsText;

// The exact note text that the forward cases expect while the original message's files are not yet
// attached.
constexpr const char* kNote = "原邮件附件还没有下载；打开原邮件里的附件后再转发，或在此手动添加";
// Markup, an image reference, an entity, a bare ampersand and a right-to-left override. The string
// must come out exactly as typed wherever it is shown.
const std::string kHostile = "<b>粗</b> <img src=\"http://tracker.example/p.png\"> &amp; & \u202e";

// An account with both servers on localhost. Only the direct-send test points SMTP at a real port,
// and that port is closed.
app::Account account(const std::string& id, const std::string& email) {
  app::Account a;
  a.ID = id;
  a.Name = "李雷";
  a.Email = email;
  a.IMAP = {"127.0.0.1", 993, "ssl"};
  a.SMTP = {"127.0.0.1", 465, "ssl"};
  return a;
}

// The data is size bytes of 'x', so Size and Data agree. The sizes the tests choose fall on either
// side of the B and KB boundaries.
mail::Attachment file(const std::string& name, std::size_t size) {
  mail::Attachment a;
  a.Filename = name;
  a.ContentType = "application/octet-stream";
  a.Size = static_cast<std::int64_t>(size);
  a.Data = std::string(size, 'x');
  return a;
}

// A compose window over an App with one account and no cache, on the FakeShell, shown offscreen.
class ComposeWindow {
 public:
  // The order matters. The data directory is set before newApp. onReady and drain let start-up
  // work finish. setup is then cleared and one active account installed before applyTheme reads
  // themeMode, which the dark flag maps to 2 for dark and 1 for light.
  explicit ComposeWindow(bool dark = false) {
    shell_.dataDir = data_.path().toStdString();
    app_ = app::newApp(shell_, false);
    app_->onReady();
    shell_.drain();
    app_->setup.reset();
    app_->accounts = {account("a1", "li@example.cn")};
    app_->activeAccount = "a1";
    app_->themeMode = dark ? 2 : 1;
    app_->applyTheme();
    window_ = std::make_unique<QWidget>();
    window_->resize(780, 680);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The view is owned by the window through its layout, so resetting window_ destroys it too.
    view_ = new ui::ComposeView(*app_, window_.get());
    layout->addWidget(view_);
    window_->show();
    // The window is made active so that focus and key clicks reach its fields.
    QApplication::setActiveWindow(window_.get());
    (void)QTest::qWaitForWindowExposed(window_.get());
  }
  // The window and its view go first, while the App and the shell they use still exist. Only then
  // does the shell shut down.
  ~ComposeWindow() {
    window_.reset();
    shell_.shutdown();
  }

  // Opens a new compose (as the new-message button does) and draws it.
  std::shared_ptr<app::ComposeState> open() {
    app_->openCompose();
    render();
    return app_->compose;
  }
  // Posted results are applied first. The first render builds the widgets, the posted layout
  // requests size them, and the second render runs on the laid-out widgets.
  void render() {
    shell_.drain();
    view_->render();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    view_->render();
  }
  void click(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
    render();
  }
  // Lets the workers run and their results post back, until nothing is left to do.
  void settle() {
    // Each pass reports how much work it did. The loop ends on the first pass that does nothing,
    // and the view is then redrawn once.
    while (shell_.runWorkers() + shell_.drain() > 0) {
    }
    render();
  }
  [[nodiscard]] app::App& app() { return *app_; }
  [[nodiscard]] FakeShell& shell() { return shell_; }
  [[nodiscard]] ui::ComposeView& view() { return *view_; }
  [[nodiscard]] QTextEdit* body() { return view_->body(); }
  // The error line of the top bar: its whole text while shown, else empty.
  [[nodiscard]] QString errorLine() {
    // isVisibleTo(view_) judges visibility inside the view, so a hidden error line reads as empty
    // whether or not the window is on screen.
    ui::ElidedLabel* line = view_->errorLine();
    return line->isVisibleTo(view_) ? line->text() : QString();
  }
  // The shown attachment rows: file name and size as drawn.
  [[nodiscard]] std::vector<std::pair<QString, QString>> attachmentRows() {
    std::vector<std::pair<QString, QString>> rows;
    // Rows are found through their remove buttons, known by accessible name. The row's ElidedLabel
    // and ScreenText children give its name and size.
    for (QAbstractButton* remove : view_->findChildren<QAbstractButton*>()) {
      if (remove->accessibleName() != QStringLiteral("移除附件") || !remove->isVisibleTo(view_)) continue;
      QWidget* row = remove->parentWidget();
      auto* name = row->findChild<ui::ElidedLabel*>();
      auto* size = row->findChild<ui::ScreenText*>();
      rows.emplace_back(name ? name->text() : QString(), size ? size->text() : QString());
    }
    // Rows are sorted by the on-screen y of their name label, so the order matches what the user
    // sees from top to bottom.
    std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return rowIndex(a.first) < rowIndex(b.first); });
    return rows;
  }
  // Visible remove buttons, sorted by their y in the view, so index 1 is the second row shown.
  [[nodiscard]] std::vector<QAbstractButton*> removeButtons() {
    std::vector<std::pair<int, QAbstractButton*>> found;
    for (QAbstractButton* b : view_->findChildren<QAbstractButton*>()) {
      if (b->accessibleName() == QStringLiteral("移除附件") && b->isVisibleTo(view_)) {
        found.emplace_back(b->mapTo(view_, QPoint()).y(), b);
      }
    }
    std::sort(found.begin(), found.end());
    std::vector<QAbstractButton*> out;
    for (auto& [y, b] : found) out.push_back(b);
    return out;
  }

 private:
  // Rows top to bottom: by the position of the row showing that name.
  int rowIndex(const QString& name) {
    for (auto* label : view_->findChildren<ui::ElidedLabel*>()) {
      if (label->text() == name && label->isVisibleTo(view_)) return label->mapTo(view_, QPoint()).y();
    }
    return -1;
  }

  // A temporary data directory for the App. It is declared first so it is destroyed last, after
  // the shell and the App.
  QTemporaryDir data_;
  FakeShell shell_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<QWidget> window_;
  ui::ComposeView* view_ = nullptr;
};

// A message in account a1 with a fixed date. hasFiles decides whether forwarding it offers the
// original's files.
app::Message original(bool hasFiles) {
  app::Message m;
  m.ID = "orig-1@example.cn";
  m.UID = 7;
  m.AccountID = "a1";
  m.Folder = "inbox";
  m.Subject = "季度报告";
  m.FromName = "韩梅梅";
  m.FromEmail = "han@example.cn";
  m.Body = "见附件";
  m.HasFiles = hasFiles;
  m.Date = base::Time::fromUnix(1'700'000'000, 0);
  return m;
}

// One compose state and what the view must show for it. open makes the compose, and set changes it
// before the render.
struct StateCase {
  const char* name;
  std::function<void(app::App&)> open;          // makes the compose
  std::function<void(app::ComposeState&)> set;  // then changes it
  bool ccShown;
  const char* sendLabel;
  bool sendEnabled;
  const char* originalButton;  // "" when not shown
  bool originalEnabled;
  bool noteShown;
  const char* count;
  QString sender;
};

TEST(ComposeView, ChecklistOfTheStates) {
  const auto none = [](app::ComposeState&) {};
  const auto newMessage = [](app::App& a) { a.openCompose(); };
  const auto forward = [](bool files) { return [files](app::App& a) { a.openForward(original(files)); }; };
  // The forward cases follow the original-files flow. The button and the note show while nothing
  // is attached. The button is disabled with a downloading label while wantsOriginalAttachments is
  // set. The note goes away once any file is attached, while the button stays.
  const StateCase cases[] = {
      {"new", newMessage, none, false, "发送", true, "", true, false, "0 个附件", "li@example.cn"},
      {"cc shown", newMessage, [](app::ComposeState& c) { c.showCc = true; }, true, "发送", true, "", true, false,
       "0 个附件", "li@example.cn"},
      {"sending", newMessage, [](app::ComposeState& c) { c.sending = true; }, false, "正在发送…", false, "", true,
       false, "0 个附件", "li@example.cn"},
      {"no account", newMessage, [](app::ComposeState& c) { c.accountID.clear(); }, false, "发送", true, "", true,
       false, "0 个附件", ""},
      {"reply with cc", [](app::App& a) {
         app::Message m = original(true);
         m.Cc = {"lucy@example.cn"};
         a.openReply(m, true);
       }, none, true, "发送", true, "", true, false, "0 个附件", "li@example.cn"},
      {"forward of files not downloaded", forward(true), none, false, "发送", true, "添加原附件", true, true,
       "0 个附件", "li@example.cn"},
      {"forward waiting for the files", forward(true),
       [](app::ComposeState& c) { c.wantsOriginalAttachments = true; }, false, "发送", true, "正在下载原附件…", false,
       true, "0 个附件", "li@example.cn"},
      {"forward with a file added", forward(true),
       [](app::ComposeState& c) {
         c.attachments = {file("a.txt", 10)};
         c.attachmentPaths = {"/tmp/a.txt"};
       },
       false, "发送", true, "添加原附件", true, false, "1 个附件", "li@example.cn"},
      {"forward without files", forward(false), none, false, "发送", true, "", true, false, "0 个附件", "li@example.cn"},
  };
  // Every case runs in both themes, each with a fresh window, so no state carries over between
  // rows.
  for (const bool dark : {false, true}) {
    for (const StateCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
      ComposeWindow w(dark);
      c.open(w.app());
      ASSERT_NE(w.app().compose, nullptr);
      c.set(*w.app().compose);
      w.render();
      QWidget* v = &w.view();
      EXPECT_EQ(w.view().theme().dark, dark);
      // The window palette follows the theme's background colour.
      EXPECT_EQ(w.view().window()->palette().color(QPalette::Window), w.view().theme().Background);
      EXPECT_TRUE(showsText(v, "写邮件"));
      EXPECT_FALSE(showsText(v, "没有正在编辑的邮件"));
      for (const char* label : {"发件人", "收件人", "主题"}) EXPECT_TRUE(showsText(v, label)) << label;
      for (const char* name : {"收件人", "主题"}) EXPECT_NE(field(v, name), nullptr) << name;
      EXPECT_EQ(field(v, "收件人")->placeholderText(), "name@example.com");
      EXPECT_EQ(field(v, "主题")->placeholderText(), "");
      // The Cc and Bcc fields exist only when shown. Otherwise the button that adds them takes
      // their place.
      EXPECT_EQ(field(v, "抄送") != nullptr, c.ccShown);
      EXPECT_EQ(field(v, "密送") != nullptr, c.ccShown);
      EXPECT_EQ(button(v, "添加抄送/密送") != nullptr, !c.ccShown);
      EXPECT_EQ(w.view().sender()->text(), c.sender);
      QAbstractButton* send = button(v, c.sendLabel);
      ASSERT_NE(send, nullptr);
      EXPECT_EQ(send->isEnabled(), c.sendEnabled);
      ASSERT_NE(button(v, "取消"), nullptr);
      QAbstractButton* attach = button(v, "添加附件");
      ASSERT_NE(attach, nullptr);
      EXPECT_EQ(attach->toolTip(), "添加附件");
      EXPECT_TRUE(showsText(v, c.count));
      // An empty originalButton means the original-files button must be absent.
      if (*c.originalButton) {
        QAbstractButton* b = button(v, c.originalButton);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->isEnabled(), c.originalEnabled);
      } else {
        EXPECT_EQ(button(v, "添加原附件"), nullptr);
      }
      EXPECT_EQ(showsText(v, kNote), c.noteShown);
      ASSERT_NE(w.body(), nullptr);
      EXPECT_EQ(w.body()->accessibleName(), "正文");
      EXPECT_EQ(w.body()->placeholderText(), "写点什么…");
      EXPECT_GE(w.body()->minimumHeight(), 320);
      // No case sets an error, so the error line must stay empty.
      EXPECT_EQ(w.errorLine(), "");
      // The caption: minimise, maximise and close of this window.
      EXPECT_NE(button(v, "关闭"), nullptr);
    }
  }
}

TEST(ComposeView, AClearedComposeShowsOnlyItsNotice) {
  ComposeWindow w;
  w.open();
  // The compose is dropped while the view stays, so the view must fall back to its empty notice
  // alone.
  w.app().compose.reset();
  w.render();
  QWidget* v = &w.view();
  EXPECT_TRUE(showsText(v, "没有正在编辑的邮件"));
  EXPECT_FALSE(showsText(v, "写邮件"));
  EXPECT_EQ(field(v, "收件人"), nullptr);
  EXPECT_EQ(button(v, "发送"), nullptr);
}

TEST(ComposeView, FieldsAreBoundBothWays) {
  ComposeWindow w;
  auto state = w.open();
  QWidget* v = &w.view();
  // The state into the fields.
  state->to = "wang@example.cn";
  state->cc = "zhao@example.cn";
  state->bcc = "boss@example.cn";
  state->showCc = true;
  state->subject = "周报";
  state->body = "第一行\n第二行";
  state->err = "请填写收件人";
  w.render();
  EXPECT_EQ(field(v, "收件人")->text(), "wang@example.cn");
  EXPECT_EQ(field(v, "抄送")->text(), "zhao@example.cn");
  EXPECT_EQ(field(v, "密送")->text(), "boss@example.cn");
  EXPECT_EQ(field(v, "主题")->text(), "周报");
  EXPECT_EQ(w.body()->toPlainText(), "第一行\n第二行");
  EXPECT_EQ(w.errorLine(), "请填写收件人");

  // Typing into the fields.
  struct Typed {
    const char* name;
    std::string app::ComposeState::* member;
  };
  // Member pointers let one loop type into each line edit and read back the matching state string.
  for (const Typed& t : {Typed{"收件人", &app::ComposeState::to}, Typed{"抄送", &app::ComposeState::cc},
                         Typed{"密送", &app::ComposeState::bcc}, Typed{"主题", &app::ComposeState::subject}}) {
    SCOPED_TRACE(t.name);
    QLineEdit* f = field(v, t.name);
    f->setFocus();
    // Selecting all first makes the typed text replace the rendered value, so the expected state
    // string is exact.
    f->selectAll();
    QTest::keyClicks(f, "x@y.z");
    EXPECT_EQ((*state).*t.member, "x@y.z");
  }
  w.body()->setFocus();
  w.body()->moveCursor(QTextCursor::End);
  // Return in the body becomes a newline in state->body.
  QTest::keyClick(w.body(), Qt::Key_Return);
  QTest::keyClicks(w.body(), "ok");
  EXPECT_EQ(state->body, "第一行\n第二行\nok");

  // A redraw with nothing changed keeps the caret and the selection where the user left them.
  QLineEdit* subject = field(v, "主题");
  subject->setFocus();
  subject->setSelection(1, 2);
  QTextCursor cursor = w.body()->textCursor();
  cursor.setPosition(2);
  cursor.setPosition(5, QTextCursor::KeepAnchor);
  w.body()->setTextCursor(cursor);
  // The subject has focus while the body cursor was set in code. Both the subject selection and
  // the body anchor 2, position 5 must come back unchanged.
  w.render();
  EXPECT_EQ(subject->selectionStart(), 1);
  EXPECT_EQ(subject->selectedText(), "@y");
  EXPECT_EQ(w.body()->textCursor().anchor(), 2);
  EXPECT_EQ(w.body()->textCursor().position(), 5);
}

TEST(ComposeView, ARedrawKeepsTheScrollPosition) {
  ComposeWindow w;
  auto state = w.open();
  // 200 body lines and 12 attachments make both the page and the body scroll.
  for (int i = 0; i < 200; ++i) state->body += "第 " + std::to_string(i) + " 行\n";
  for (int i = 0; i < 12; ++i) {
    state->attachments.push_back(file("f" + std::to_string(i) + ".bin", 100));
    state->attachmentPaths.push_back("/tmp/f" + std::to_string(i));
  }
  w.render();
  QScrollBar* page = w.view().scroll()->verticalScrollBar();
  QScrollBar* body = w.body()->verticalScrollBar();
  ASSERT_GT(page->maximum(), 0);
  ASSERT_GT(body->maximum(), 0);
  // Halfway positions are used, so a reset to 0 or a jump to the maximum would both show up.
  page->setValue(page->maximum() / 2);
  body->setValue(body->maximum() / 2);
  const int pageAt = page->value(), bodyAt = body->value();
  w.app().invalidateCompose();
  w.render();
  EXPECT_EQ(page->value(), pageAt);
  EXPECT_EQ(body->value(), bodyAt);
}

TEST(ComposeView, ChineseInputCommitsOnlyWhatTheInputMethodCommits) {
  ComposeWindow w;
  auto state = w.open();
  QWidget* v = &w.view();
  QLineEdit* to = field(v, "收件人");
  to->setFocus();
  // The pinyin typed into the recipient never reaches the state. Only the committed string does,
  // including a non-ASCII domain.
  EXPECT_EQ(ui_testing::composeInto(to, "zhang", "张三 <zhang@例子.中国>"), "");
  EXPECT_EQ(state->to, "张三 <zhang@例子.中国>");
  QLineEdit* subject = field(v, "主题");
  subject->setFocus();
  ui_testing::composeInto(subject, "zhoubao", "周报");
  EXPECT_EQ(state->subject, "周报");

  // In the body: the pinyin being composed is not text yet, sends nothing and survives a redraw.
  QTextEdit* body = w.body();
  body->setFocus();
  // The number of workers pending before the preedit. It must not grow, so composing text starts
  // no background work.
  const std::size_t workers = w.shell().pendingWorkers();
  // A preedit event with no commit string: text still being composed.
  QInputMethodEvent preedit(QStringLiteral("nihao"), {});
  QCoreApplication::sendEvent(body, &preedit);
  EXPECT_EQ(state->body, "");
  EXPECT_EQ(body->toPlainText(), "");
  w.render();
  EXPECT_FALSE(state->sending);
  EXPECT_EQ(w.shell().pendingWorkers(), workers);
  EXPECT_EQ(body->toPlainText(), "");
  // A commit event replaces the composition with the final text.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你好"));
  QCoreApplication::sendEvent(body, &commit);
  EXPECT_EQ(state->body, "你好");
  EXPECT_EQ(body->toPlainText(), "你好");
}

TEST(ComposeView, HostileTextIsShownAsTyped) {
  ComposeWindow w;
  // The shown sender comes from the account email, so the hostile text goes there before the
  // compose opens.
  w.app().accounts.front().Email = kHostile;
  auto state = w.open();
  // One hostile string is placed in every field, the error, an attachment name and the sender.
  state->to = state->cc = state->bcc = state->subject = state->body = kHostile;
  state->showCc = true;
  state->err = kHostile;
  state->attachments = {file(kHostile, 3)};
  state->attachmentPaths = {"/tmp/x"};
  w.render();
  QWidget* v = &w.view();
  const QString hostile = QString::fromStdString(kHostile);
  for (const char* name : {"收件人", "抄送", "密送", "主题"}) EXPECT_EQ(field(v, name)->text(), hostile) << name;
  EXPECT_EQ(w.body()->toPlainText(), hostile);
  // The document holds text only: no bold run, no image to fetch.
  const QString html = w.body()->toHtml();
  // Rich text would have turned the image tag and the bold markup into real elements. Their
  // absence from toHtml shows the body holds the text as plain characters.
  EXPECT_FALSE(html.contains(QStringLiteral("<img"))) << html.toStdString();
  EXPECT_FALSE(html.contains(QStringLiteral("font-weight:700"))) << html.toStdString();
  EXPECT_EQ(w.errorLine(), hostile);
  const auto rows = w.attachmentRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, hostile);
  // A 3-byte file is shown in bytes.
  EXPECT_EQ(rows[0].second, "3 B");
  EXPECT_EQ(w.view().sender()->text(), hostile);
  // No label in the view may interpret rich text, so hostile markup is rendered nowhere.
  for (QLabel* label : v->findChildren<QLabel*>()) EXPECT_NE(label->textFormat(), Qt::RichText);
}

TEST(ComposeView, AttachmentsShowSizesAndGoByPosition) {
  ComposeWindow w;
  auto state = w.open();
  // 1023 stays in bytes as 1023 B, 1024 becomes 1.0 KB and 1536 becomes 1.5 KB. Sizes below 1024
  // print as B, and larger ones as KB with one decimal.
  state->attachments = {file("一.txt", 1023), file("二.pdf", 1024), file("三.png", 1536)};
  state->attachmentPaths = {"/p/1", "/p/2", "/p/3"};
  w.render();
  EXPECT_TRUE(showsText(&w.view(), "3 个附件"));
  using Rows = std::vector<std::pair<QString, QString>>;
  EXPECT_EQ(w.attachmentRows(), (Rows{{"一.txt", "1023 B"}, {"二.pdf", "1.0 KB"}, {"三.png", "1.5 KB"}}));
  auto removes = w.removeButtons();
  ASSERT_EQ(removes.size(), 3u);
  EXPECT_EQ(removes[1]->toolTip(), "移除");
  // Removing the middle row removes the attachment and the path at the same index.
  w.click(removes[1]);
  ASSERT_EQ(state->attachments.size(), 2u);
  EXPECT_EQ(state->attachments[0].Filename, "一.txt");
  EXPECT_EQ(state->attachments[1].Filename, "三.png");
  EXPECT_EQ(state->attachmentPaths, (std::vector<std::string>{"/p/1", "/p/3"}));
  EXPECT_EQ(w.attachmentRows(), (Rows{{"一.txt", "1023 B"}, {"三.png", "1.5 KB"}}));
  EXPECT_TRUE(showsText(&w.view(), "2 个附件"));

  // A forwarded file has no path of its own: removing it leaves the paths as they are.
  state->attachmentPaths.resize(1);
  w.click(w.removeButtons()[1]);
  EXPECT_EQ(state->attachments.size(), 1u);
  EXPECT_EQ(state->attachmentPaths, (std::vector<std::string>{"/p/1"}));
}

TEST(ComposeView, ButtonsCallTheComposeOperations) {
  ComposeWindow w;
  auto state = w.open();
  QWidget* v = &w.view();
  // "添加抄送/密送" shows both inputs for good and puts the caret into the first.
  w.click(button(v, "添加抄送/密送"));
  EXPECT_TRUE(state->showCc);
  EXPECT_NE(field(v, "抄送"), nullptr);
  EXPECT_NE(field(v, "密送"), nullptr);
  // The caret lands in the Cc field.
  EXPECT_EQ(QApplication::focusWidget(), field(v, "抄送"));
  // "发送" without a recipient: the logic's refusal shows in the top bar, the fields keep their text.
  state->subject = "主题一";
  w.render();
  w.click(button(v, "发送"));
  EXPECT_EQ(w.errorLine(), "请填写收件人");
  EXPECT_EQ(field(v, "主题")->text(), "主题一");
  // "添加附件" asks the shell for files; the chosen ones arrive as rows.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("清单.txt"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("12345");
  f.close();
  // The fake shell answers the next file dialog with this path. The file's 5 bytes must show as 5
  // B.
  w.shell().dialogAnswers = {path.toStdString()};
  w.click(button(v, "添加附件"));
  // settle lets any worker and posted result started by the dialog finish before the rows are
  // read.
  w.settle();
  EXPECT_EQ(w.attachmentRows(), (std::vector<std::pair<QString, QString>>{{"清单.txt", "5 B"}}));
  EXPECT_EQ(w.errorLine(), "");  // an addition clears the old refusal
  // "取消" closes the compose window and drops the compose.
  auto* composeWindow = w.shell().windows.back().get();
  w.click(button(v, "取消"));
  EXPECT_EQ(w.app().compose, nullptr);
  EXPECT_TRUE(composeWindow->closed);
  EXPECT_TRUE(showsText(v, "没有正在编辑的邮件"));
}

// Files of a forwarded message that arrive after "添加原附件" was pressed show in the compose window at
// once, and so does a failed download.
TEST(ComposeView, OriginalFilesArrivingLaterRedrawTheComposeWindow) {
  struct Case {
    const char* name;
    std::string error;
  };
  // Both an arrival and a failure must ask the compose window to redraw.
  for (const Case& c : {Case{"arrived", ""}, Case{"failed", "连接超时"}}) {
    SCOPED_TRACE(c.name);
    ComposeWindow w;
    app::Message m = original(true);
    // The original is placed in the app's messages, so its files can be attached to it when they
    // arrive.
    w.app().messages = {m};
    w.app().openForward(m);
    w.render();
    auto* composeWindow = w.shell().windows.back().get();
    ASSERT_EQ(composeWindow->role, app::WindowRole::Compose);
    w.click(button(&w.view(), "添加原附件"));
    ASSERT_TRUE(w.app().compose->wantsOriginalAttachments);
    if (c.error.empty()) {
      app::Attachment a;
      a.Filename = "报告.pdf";
      a.ContentType = "application/pdf";
      a.Size = 4;
      a.Data = std::string("%PDF");
      // The arrived files are put on the stored message before the arrival call.
      w.app().messages.front().Attachments = {a};
    }
    // invalidations counts redraw requests on the compose window, and it must grow on arrival.
    const int before = composeWindow->invalidations;
    w.app().originalAttachmentsArrived(w.app().keyOf(m), c.error);
    EXPECT_GT(composeWindow->invalidations, before);
    w.render();
    if (c.error.empty()) {
      EXPECT_EQ(w.attachmentRows(), (std::vector<std::pair<QString, QString>>{{"报告.pdf", "4 B"}}));
    } else {
      // A failure shows in the error line with a fixed prefix followed by the reason.
      EXPECT_EQ(w.errorLine(), QString::fromStdString("原邮件附件下载失败：" + c.error));
    }
  }
}

// A direct send (no cache) that the user leaves by closing the window: its failure brings the same
// compose back with the error and everything typed; when another compose is open by then, that one is
// left alone and the failed one waits its turn, named in the banner.
TEST(ComposeView, ADirectSendClosedMidwayComesBackWithItsError) {
  for (const bool otherOpened : {false, true}) {
    SCOPED_TRACE(otherOpened ? "another compose open" : "no other compose");
    ComposeWindow w;
    // Listening and then closing frees a local port that refuses connections, so the send fails
    // without any network.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int port = closed.serverPort();
    closed.close();  // nothing listens there any more: the connection is refused
    w.app().accounts.front().SMTP = {"127.0.0.1", port, "ssl"};
    w.app().secrets["a1"] = "pw";
    w.app().store.reset();  // no cache: the message goes out directly, the window waiting
    auto state = w.open();
    QWidget* v = &w.view();
    QTest::keyClicks(field(v, "收件人"), "wang@example.cn");
    // The subject and body go through the input method, as a user typing Chinese would.
    ui_testing::composeInto(field(v, "主题"), "hetong", "合同");
    w.body()->setFocus();
    ui_testing::composeInto(w.body(), "qingchashou", "请查收");
    w.click(button(v, "发送"));
    // If sending never began, the state's error is printed.
    ASSERT_TRUE(state->sending) << state->err;
    ASSERT_NE(button(v, "正在发送…"), nullptr);
    EXPECT_FALSE(button(v, "正在发送…")->isEnabled());

    // Cancel during the send closes the window and clears the compose, while the send itself goes
    // on.
    w.click(button(v, "取消"));
    ASSERT_EQ(w.app().compose, nullptr);
    std::shared_ptr<app::ComposeState> other;
    // In the second run, a new compose takes the slot before the failure comes back.
    if (otherOpened) {
      other = w.open();
      other->to = "someone@example.cn";
    }
    // settle runs the send to its refused connection and posts the failure back.
    w.settle();

    if (!otherOpened) {
      // The same ComposeState object comes back, not a copy, holding everything typed.
      ASSERT_EQ(w.app().compose, state);
      EXPECT_FALSE(state->sending);
      ASSERT_NE(w.app().composeWin, nullptr);
      // The compose window is shown again rather than left closed.
      EXPECT_FALSE(w.shell().windows.back()->closed);
      EXPECT_EQ(field(v, "收件人")->text(), "wang@example.cn");
      EXPECT_EQ(field(v, "主题")->text(), "合同");
      EXPECT_EQ(w.body()->toPlainText(), "请查收");
      EXPECT_FALSE(w.errorLine().isEmpty());
      EXPECT_EQ(w.errorLine().toStdString(), state->err);
      ASSERT_NE(button(v, "发送"), nullptr);
      EXPECT_TRUE(button(v, "发送")->isEnabled());
    } else {
      // The open compose keeps its text and has no error. The failed one waits in unsavedComposes,
      // and its error goes to the app's banner.
      EXPECT_EQ(w.app().compose, other);
      EXPECT_EQ(other->err, "");
      EXPECT_EQ(field(v, "收件人")->text(), "someone@example.cn");
      ASSERT_EQ(w.app().unsavedComposes.size(), 1u);
      EXPECT_EQ(w.app().unsavedComposes.front(), state);
      EXPECT_EQ(w.app().err, state->err);
      // Closing the other one brings the failed message back.
      w.click(button(v, "取消"));
      EXPECT_EQ(w.app().compose, state);
      EXPECT_EQ(field(v, "主题")->text(), "合同");
    }
  }
}

}  // namespace
