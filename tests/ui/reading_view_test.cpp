// The reading pane over a demo window: header texts and visibility, body states, draft actions, the
// conversation picker, live links in plain bodies, hostile mail shown as plain text, and action names.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>

#include "app/html_sanitize.h"
#include "document_links.h"
#include "main_window_fixture.h"
#include "ui/attachment_strip.h"
#include "ui/kit_buttons.h"
#include "ui/kit_menu.h"
#include "ui/kit_style.h"
#include "ui/reading_view.h"
#include "ui/rich_body_view.h"

namespace {

using ui_testing::anchors;
using ui_testing::MainWindow;
using ui_testing::message;

ui::ReadingView& pane(MainWindow& w) { return *w.main().reading(); }

// The window with list as the folder's messages and the cursor on the first.
void show(MainWindow& w, std::vector<app::Message> list) {
  w.app().threadView = false;
  w.app().replaceMessages(std::move(list), true);
  w.render();
}

ui::IconButton* action(MainWindow& w, const QString& name) {
  for (ui::IconButton* b : pane(w).actionRow()->findChildren<ui::IconButton*>()) {
    if (b->accessibleName() == name) return b;
  }
  return nullptr;
}

TEST(ReadingView, NoMessageShowsTheEmptyState) {
  MainWindow w;
  show(w, {});
  EXPECT_TRUE(pane(w).emptyState()->isVisible());
  EXPECT_FALSE(pane(w).messagePane()->isVisible());
  QStringList texts;
  for (QLabel* l : pane(w).emptyState()->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("选择一封邮件开始阅读")));
}

struct BodyStateCase {
  const char* name;
  std::string body;
  std::string error;     // bodyErr for the key
  bool emptyFetched;     // in emptyBodies
  QString stateText;     // "" when the body view shows
  bool retry;
  QString bodyText;      // what the body view holds when it shows
};

// A message of an account the window has no login for: nothing is fetched, the pane shows what the
// logic's state says.
TEST(ReadingView, BodyStates) {
  const std::vector<BodyStateCase> cases{
      {"loading", "", "", false, QStringLiteral("正在加载邮件…"), false, {}},
      {"failed", "", "连接服务器失败：超时", false, QStringLiteral("连接服务器失败：超时"), true, {}},
      {"empty-fetched", "", "", true, {}, false, QStringLiteral("这封邮件没有可显示的正文。")},
      {"blank", "  \r\n\r\n \n", "", false, {}, false, QStringLiteral("这封邮件没有可显示的正文。")},
      {"present", "Hello\r\n\r\n\n\nWorld", "", false, {}, false, QStringLiteral("Hello\nWorld")},
  };
  for (const BodyStateCase& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow w;
    app::Message m = message("s1", 7, "Subject", "elsewhere");
    m.Body = c.body;
    const app::MessageKey key = app::messageKey(m);
    if (!c.error.empty()) w.app().bodyErr[key] = c.error;
    if (c.emptyFetched) w.app().emptyBodies.insert(key);
    show(w, {m});
    ui::ReadingView& p = pane(w);
    EXPECT_EQ(p.bodyState()->isVisible(), !c.stateText.isEmpty());
    EXPECT_EQ(p.body()->isVisible(), c.stateText.isEmpty());
    if (!c.stateText.isEmpty()) {
      EXPECT_EQ(p.bodyStateText()->text(), c.stateText);
    }
    EXPECT_EQ(p.retryButton()->isVisible(), c.retry);
    if (c.stateText.isEmpty()) {
      EXPECT_EQ(p.body()->toPlainText(), c.bodyText);
    }
    if (c.retry) {
      w.click(p.retryButton());
      EXPECT_FALSE(w.app().bodyErr.contains(key));
      EXPECT_EQ(p.bodyStateText()->text(), QStringLiteral("正在加载邮件…"));
    }
  }
}

TEST(ReadingView, DraftHeaderAndActions) {
  MainWindow w;
  app::Message d = message("draft:plan", 0, "计划", "demo", "drafts");
  d.FromName.clear();
  d.FromEmail.clear();
  d.To = {"a@example.com", "b@example.com"};
  d.Body = "草稿正文";
  d.HasFiles = true;
  d.Unread = true;
  w.app().folder = "drafts";
  show(w, {d});
  ui::ReadingView& p = pane(w);
  EXPECT_EQ(p.senderName()->text(), QStringLiteral("草稿"));
  EXPECT_FALSE(p.senderEmail()->isVisible());
  EXPECT_TRUE(p.recipients()->isVisible());
  EXPECT_EQ(p.recipients()->text(), QStringLiteral("收件人：a@example.com、b@example.com"));
  EXPECT_TRUE(p.continueButton()->isVisible());
  EXPECT_EQ(p.continueButton()->text(), QStringLiteral("继续编辑"));
  EXPECT_TRUE(p.deleteDraftButton()->isVisible());
  EXPECT_EQ(p.deleteDraftButton()->text(), QStringLiteral("删除草稿"));
  EXPECT_EQ(action(w, QStringLiteral("回复"))->isVisible(), false);
  EXPECT_FALSE(p.attachments()->isVisible());
  // Never begins a showing of its own: a draft is not read.
  EXPECT_NE(w.app().readCursor, std::optional<app::MessageKey>(w.app().keyOf(d)));
  w.click(p.deleteDraftButton());
  EXPECT_EQ(w.app().status, "已删除草稿");
}

TEST(ReadingView, HeaderDateIsLocalAndTheZeroTimePrintsNothing) {
  MainWindow w;
  app::Message m = message("d1", 1, "S");
  m.Date = base::Time::fromUnix(1'700'000'000, 9 * 3600);  // written in another zone
  show(w, {m});
  const QDateTime local = QDateTime::fromSecsSinceEpoch(1'700'000'000).toLocalTime();
  EXPECT_EQ(pane(w).date()->text(), QStringLiteral("%1年%2月%3日 %4")
                                        .arg(local.date().year())
                                        .arg(local.date().month())
                                        .arg(local.date().day())
                                        .arg(local.toString(QStringLiteral("HH:mm"))));
  m.Date = base::Time();
  show(w, {m});
  EXPECT_EQ(pane(w).date()->text(), QString());
  EXPECT_EQ(ui::readingDate(base::Time()), QString());
}

TEST(ReadingView, SentShowsRecipientsAndTheInboxDoesNot) {
  MainWindow w;
  app::Message m = message("r1", 1, "S", "demo", "sent");
  m.To = {"x@example.com"};
  show(w, {m});
  EXPECT_TRUE(pane(w).recipients()->isVisible());
  EXPECT_EQ(pane(w).recipients()->text(), QStringLiteral("收件人：x@example.com"));
  m.Folder = "inbox";
  show(w, {m});
  EXPECT_FALSE(pane(w).recipients()->isVisible());
}

TEST(ReadingView, ConversationPickerListsAndPicksMembers) {
  MainWindow w;
  app::Message a = message("<a@x>", 3, "Trip");
  app::Message b = message("<b@x>", 2, "Re: Trip");
  b.InReplyTo = a.ID;
  b.References = {a.ID};
  app::Message c = message("<c@x>", 1, "Re: Trip");
  c.InReplyTo = b.ID;
  c.References = {a.ID, b.ID};
  w.app().replaceMessages({a, b, c}, true);
  w.app().threadView = true;
  w.render();
  ui::ReadingView& p = pane(w);
  ASSERT_TRUE(p.threadButton()->isVisible());
  EXPECT_EQ(p.threadButton()->text(), QStringLiteral("对话 3 封"));
  const QList<QAction*> items = p.threadMenu()->actions();
  ASSERT_EQ(items.size(), 3);
  int checked = 0;
  for (QAction* item : items) {
    EXPECT_TRUE(item->text().startsWith(QStringLiteral("Sender ")));
    checked += item->isChecked() ? 1 : 0;
  }
  EXPECT_EQ(checked, 1);
  // Picking another member shows it.
  QAction* other = nullptr;
  for (QAction* item : items) {
    if (!item->isChecked()) other = item;
  }
  ASSERT_NE(other, nullptr);
  const QString pickedSender = other->text().section(QStringLiteral(" · "), 0, 0);
  other->trigger();
  w.render();
  EXPECT_EQ(p.senderName()->text(), pickedSender);
  w.app().threadView = false;
  w.render();
  EXPECT_FALSE(p.threadButton()->isVisible());
}

TEST(ReadingView, PlainBodyLinksAndTheirClicks) {
  MainWindow w;
  app::Message m = message("l1", 1, "Links");
  m.Body = "see https://a.example/x, bob@example.com and MAILTO:c@example.com\r\n\r\n"
           "javascript:alert(1) file:///etc/passwd \\\\host\\share <a href=\"file:///etc\">x</a>";
  show(w, {m});
  ui::RichBodyView* body = pane(w).body();
  EXPECT_FALSE(pane(w).showsRich());
  EXPECT_EQ(anchors(*body->document()),
            QStringList({QStringLiteral("https://a.example/x"), QStringLiteral("mailto:bob@example.com"),
                         QStringLiteral("MAILTO:c@example.com")}));
  EXPECT_TRUE(body->toPlainText().contains(QStringLiteral("<a href=\"file:///etc\">x</a>")));
  body->follow(QStringLiteral("https://a.example/x"));
  body->follow(QStringLiteral("javascript:alert(1)"));
  body->follow(QStringLiteral("file:///etc/passwd"));
  body->follow(QStringLiteral("smb://host/share"));
  EXPECT_EQ(w.shell().opened, std::vector<std::string>{"https://a.example/x"});
}

// A plain body with an endless word and a long link: the word gets places to break (or laying it out would
// hold the window), the link's target stays as written.
TEST(ReadingView, PlainBodyLongWordsBreakAndLinksKeepTheirTargets) {
  MainWindow w;
  app::Message m = message("w1", 1, "Words");
  const std::string url = "https://x.example/" + std::string(200, 'q');
  m.Body = std::string(1000, 'w') + "\n\nsee " + url;
  show(w, {m});
  ui::RichBodyView* body = pane(w).body();
  EXPECT_EQ(anchors(*body->document()), QStringList{QString::fromStdString(url)});
  const QString text = body->toPlainText();
  EXPECT_EQ(text.count(QChar(0x200B)), static_cast<qsizetype>(1000 / app::kLongWordRun + url.size() / app::kLongWordRun));
  QString without = text;
  without.remove(QChar(0x200B));
  EXPECT_EQ(without, QString::fromStdString(std::string(1000, 'w') + "\nsee " + url));
}

// Names and subjects come from strangers: every one is shown as the characters it is.
TEST(ReadingView, HostileHeaderAndBodyTextsArePlain) {
  const std::vector<std::string> hostile{
      "<b>bold</b>", "<img src=\"file:///etc/passwd\">", "Tom & Jerry &amp; co", "\u202Egpj.exe", "<a href=x>y</a>",
  };
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text);
    MainWindow w;
    w.app().folders.push_back(app::Folder{"custom", text, "folder", 0, "", text, false});
    app::Message m = message("h1", 1, text);
    m.FromName = text;
    m.FromEmail = text;
    m.Body = text;
    show(w, {m});
    ui::ReadingView& p = pane(w);
    const QString q = QString::fromStdString(text);
    for (QLabel* label : {p.subject(), p.senderName(), p.senderEmail()}) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
      EXPECT_EQ(label->text(), q);
    }
    EXPECT_EQ(p.body()->toPlainText(), q);
    bool listed = false;
    for (QAction* a : p.moveMenu()->actions()) {
      // Shown as the name: "&" doubled so that it is no mnemonic.
      if (a->text() == QString(q).replace(QLatin1Char('&'), QStringLiteral("&&"))) listed = true;
    }
    EXPECT_TRUE(listed);
  }
}

TEST(ReadingView, ActionsAreNamedReachableAndAct) {
  MainWindow w;
  app::Message m = message("a1", 1, "S");
  m.Body = "x";
  m.HTML = "<p>x</p>";
  show(w, {m});
  for (const char* name : {"回复", "全部回复", "转发", "星标", "标记未读", "归档", "删除", "移动"}) {
    SCOPED_TRACE(name);
    ui::IconButton* b = action(w, QString::fromUtf8(name));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isVisible());
    EXPECT_NE(b->focusPolicy() & Qt::TabFocus, 0);
  }
  EXPECT_EQ(pane(w).body()->accessibleName(), QStringLiteral("邮件正文"));
  EXPECT_EQ(action(w, QStringLiteral("星标"))->iconColor(), w.theme().Text);
  w.click(action(w, QStringLiteral("星标")));
  EXPECT_TRUE(w.app().shownMessage()->Starred);
  EXPECT_EQ(action(w, QStringLiteral("星标"))->iconColor(), w.theme().Warning);
  // The move menu leaves out the current and the virtual folders.
  for (QAction* a : pane(w).moveMenu()->actions()) {
    EXPECT_NE(a->text(), QStringLiteral("收件箱"));
    EXPECT_NE(a->text(), QStringLiteral("星标邮件"));
  }
  ASSERT_TRUE(pane(w).formatToggle()->isVisible());
  EXPECT_EQ(pane(w).formatToggle()->text(), QStringLiteral("纯文本"));
  EXPECT_TRUE(pane(w).showsRich());
  w.click(pane(w).formatToggle());
  EXPECT_FALSE(w.app().richBody);
  EXPECT_EQ(pane(w).formatToggle()->text(), QStringLiteral("富文本"));
  EXPECT_FALSE(pane(w).showsRich());
}

struct BannerCase {
  const char* name;
  bool loading;
  bool failed;
  QString text;
  QString button;  // "" when hidden
};

// A rich message with a remote image and local names: the image is blocked behind the banner, and the
// view answers every local name itself.
TEST(ReadingView, RemoteImageBanner) {
  const std::vector<BannerCase> cases{
      {"blocked", false, false, QStringLiteral("远程图片已阻止"), QStringLiteral("显示图片")},
      {"loading", true, false, QStringLiteral("正在加载远程图片…"), {}},
      {"failed", false, true, QStringLiteral("远程图片未能加载"), QStringLiteral("重试")},
  };
  for (const BannerCase& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow w;
    app::Message m = message("img", 1, "Pixel", "elsewhere");
    m.Body = "Hello";
    m.HTML = "<p>Hello <b>there</b></p><img src=\"https://tracker.example/p.gif\">"
             "<img src=\"file:///etc/passwd\"><img src=/dev/zero><div style=\"background:url(/etc/passwd)\">x</div>";
    const app::MessageKey key = app::messageKey(m);
    if (c.loading) w.app().loadingRemote.insert(key);
    if (c.failed) w.app().remoteFailed.insert(key);
    show(w, {m});
    ui::ReadingView& p = pane(w);
    EXPECT_TRUE(p.showsRich());
    EXPECT_TRUE(p.body()->toPlainText().contains(QStringLiteral("Hello there")));
    ASSERT_TRUE(p.imageBanner()->isVisible());
    EXPECT_EQ(p.imageBannerText()->text(), c.text);
    EXPECT_EQ(p.imageBannerButton()->isVisible(), !c.button.isEmpty());
    if (!c.button.isEmpty()) {
      EXPECT_EQ(p.imageBannerButton()->text(), c.button);
    }
  }
}

// A newsletter made of images only: blocked, nothing of its HTML is left, so the plain part shows, and the
// banner still offers the images (else they could never be allowed); the plain body has no banner of its own.
TEST(ReadingView, AMessageOfRemoteImagesOnlyStillOffersThem) {
  MainWindow w;
  app::Message m = message("only", 1, "Newsletter", "elsewhere");
  m.Body = "View this newsletter in a browser";
  m.HTML = "<table><tr><td><img src=\"https://news.example/banner.png\"></td></tr></table>";
  show(w, {m});
  ui::ReadingView& p = pane(w);
  EXPECT_FALSE(p.showsRich());
  EXPECT_EQ(p.body()->toPlainText(), QStringLiteral("View this newsletter in a browser"));
  ASSERT_TRUE(p.imageBanner()->isVisible());
  EXPECT_EQ(p.imageBannerText()->text(), QStringLiteral("远程图片已阻止"));
  EXPECT_EQ(p.imageBannerButton()->text(), QStringLiteral("显示图片"));
  w.app().richBody = false;
  w.render();
  EXPECT_FALSE(p.imageBanner()->isVisible());
}

// Headings of a rich body take the layout's sizes, weights and spacing, relative to the body size.
TEST(ReadingView, RichHeadingsSizesWeightsAndSpacing) {
  MainWindow w;
  app::Message m = message("h", 1, "Headings");
  m.Body = "x";
  m.HTML = "<h1>One <a href=\"https://x.example/\">link</a></h1><h2>Two</h2><h3>Three</h3><h4>Four</h4><h5>Five</h5><h6>Six</h6><p>body</p>";
  show(w, {m});
  ASSERT_TRUE(pane(w).showsRich());
  const struct {
    double size;
    int weight;
    double above;
    double below;
  } expected[] = {{1.35, 700, 0.5, 0.2}, {1.22, 700, 0.45, 0.18}, {1.12, 650, 0.4, 0.16},
                  {1.05, 650, 0.35, 0.14}, {1.0, 650, 0.3, 0.12}, {0.98, 650, 0.25, 0.1}};
  QTextBlock block = pane(w).body()->document()->begin();
  EXPECT_EQ(anchors(*pane(w).body()->document()), QStringList{QStringLiteral("https://x.example/")});
  for (int level = 1; level <= 6; ++level, block = block.next()) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(block.isValid());
    EXPECT_EQ(block.blockFormat().headingLevel(), level);
    const double px = 14 * expected[level - 1].size;
    const QTextCharFormat format = block.begin().fragment().charFormat();
    EXPECT_NEAR(format.font().pointSizeF(), ui::fontAt(px).pointSizeF(), 0.01);
    EXPECT_EQ(format.fontWeight(), expected[level - 1].weight);
    // Drawn at that size: the line is as tall as the font's.
    EXPECT_GE(pane(w).body()->document()->documentLayout()->blockBoundingRect(block).height(),
              QFontMetricsF(ui::fontAt(px)).height());
    EXPECT_NEAR(block.blockFormat().topMargin(), px * expected[level - 1].above, 0.01);
    EXPECT_NEAR(block.blockFormat().bottomMargin(), px * expected[level - 1].below, 0.01);
  }
}

TEST(ReadingView, AnUnchangedRedrawKeepsTheScrollPosition) {
  MainWindow w;
  app::Message m = message("long", 1, "Long");
  for (int i = 0; i < 200; ++i) m.Body += "Paragraph " + std::to_string(i) + "\n\n";
  show(w, {m});
  QScrollBar* bar = pane(w).body()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 100);
  bar->setValue(100);
  w.render();
  w.render();
  EXPECT_EQ(bar->value(), 100);
}

// Waits (running the event loop) until the pane's body is no longer being read on a worker.
bool waitForBody(MainWindow& w) {
  for (int i = 0; i < 1000 && pane(w).buildingBody(); ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
  w.render();
  return !pane(w).buildingBody();
}

// A newsletter too large to make ready on the main loop: the pane shows its loading state while the logic
// sanitises it, then the message's top while the whole is sanitised and read into a document on workers,
// then the whole where the reader had scrolled to; a build that is no longer wanted when it ends is never
// shown.
TEST(ReadingView, ALargeBodyIsMadeReadyOffTheMainLoop) {
  MainWindow w;
  app::Message big = message("big", 2, "Big");
  big.Body = "plain form";
  big.HTML = "<h1>Newsletter</h1>";
  for (int i = 0; big.HTML.size() <= app::App::kSanitizeHereBytes; ++i) {
    big.HTML += "<p>Story " + std::to_string(i) + " <a href=\"https://x.example/" + std::to_string(i) + "\">more</a></p>";
  }
  app::Message small = message("small", 1, "Small");
  small.Body = "just a line";
  show(w, {big, small});
  ASSERT_EQ(pane(w).subject()->text(), QStringLiteral("Big"));
  EXPECT_TRUE(pane(w).bodyState()->isVisible());
  EXPECT_FALSE(pane(w).body()->isVisible());
  EXPECT_EQ(pane(w).bodyStateText()->text(), QStringLiteral("正在加载邮件…"));
  EXPECT_FALSE(w.app().sanitizing.empty());

  // The worker posts the top first: drawn before the whole is applied.
  w.shell().runWorkers();
  while (w.app().displayPreviews.empty() && w.shell().runNextStep()) {
  }
  ASSERT_FALSE(w.app().displayPreviews.empty());
  w.root().render();
  EXPECT_TRUE(pane(w).body()->isVisible());
  EXPECT_FALSE(pane(w).imageBanner()->isVisible());
  const QString top = pane(w).body()->toPlainText();
  EXPECT_TRUE(top.startsWith(QStringLiteral("Newsletter\nStory 0 more")));
  EXPECT_LT(top.size(), 20'000);
  QScrollBar* bar = pane(w).body()->verticalScrollBar();
  QCoreApplication::processEvents();
  ASSERT_GT(bar->maximum(), 300);
  bar->setValue(300);

  w.render();
  EXPECT_TRUE(w.app().sanitizing.empty());
  EXPECT_TRUE(w.app().displayPreviews.empty());
  EXPECT_TRUE(pane(w).buildingBody());
  EXPECT_TRUE(pane(w).body()->isVisible());  // the top stays while the whole is read
  ASSERT_TRUE(waitForBody(w));
  EXPECT_TRUE(pane(w).body()->isVisible());
  EXPECT_FALSE(pane(w).bodyState()->isVisible());
  ASSERT_TRUE(pane(w).showsRich());
  EXPECT_GT(pane(w).body()->toPlainText().size(), top.size() * 3);
  EXPECT_TRUE(pane(w).body()->toPlainText().startsWith(QStringLiteral("Newsletter\nStory 0 more")));
  EXPECT_EQ(pane(w).body()->document()->begin().blockFormat().headingLevel(), 1);
  EXPECT_EQ(bar->value(), 300);
  EXPECT_EQ(pane(w).body()->foreignRequests(), QStringList{});

  // Away while the big one is being read again (after a look at its plain form): the small one shows at
  // once and stays.
  w.app().richBody = false;
  w.render();
  EXPECT_EQ(pane(w).body()->toPlainText(), QStringLiteral("plain form"));
  w.app().richBody = true;
  w.render();
  ASSERT_TRUE(pane(w).buildingBody());
  w.app().selectRow(1);
  w.render();
  EXPECT_FALSE(pane(w).buildingBody());
  EXPECT_EQ(pane(w).body()->toPlainText(), QStringLiteral("just a line"));
  for (int i = 0; i < 100; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
  w.render();
  EXPECT_EQ(pane(w).subject()->text(), QStringLiteral("Small"));
  EXPECT_EQ(pane(w).body()->toPlainText(), QStringLiteral("just a line"));
}

}  // namespace
