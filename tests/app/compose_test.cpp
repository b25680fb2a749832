// The compose: reply and forward texts, recipients, sizes, the date line, the compose window's life and
// attachments added from files, on FakeShell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/compose_state.h"
#include "app/compose_text.h"
#include "base/text.h"
#include "store/scratch.h"
#include "support/fake_shell.h"
#include "support/local_zone.h"

namespace {

using testing_support::FakeShell;
using testing_support::FakeWindow;
namespace fs = std::filesystem;

// One row of a table for the pure text helpers: the input passed to the function and the exact
// string it must return. The input is streamed on failure, so a failing row names itself.
struct TextCase {
  std::string input;
  std::string expected;
};

// Pins which subjects count as already answered: "re:" at the very start in any letter case, with
// the colon right after the two letters, whatever follows. "Re hi" lacks the colon and becomes
// "Re: Re hi", while "rE: hi" comes back unchanged. A leading space is not trimmed, and an empty
// subject gets the bare "Re: " prefix.
TEST(ReplySubject, Prefixes) {
  const std::vector<TextCase> cases = {
      {"hi", "Re: hi"},
      {"RE: hi", "RE: hi"},
      {"Re:hi", "Re:hi"},
      {"rE: hi", "rE: hi"},
      {"re:", "re:"},
      {"Re: Re: hi", "Re: Re: hi"},
      {" Re: hi", "Re:  Re: hi"},       // nothing is trimmed first
      {"Re hi", "Re: Re hi"},
      {"Re：hi", "Re: Re：hi"},          // a full-width colon is not the prefix
      {"回复：hi", "Re: 回复：hi"},
      {"答复: hi", "Re: 答复: hi"},
      {"Fwd: hi", "Re: Fwd: hi"},
      {"", "Re: "},
      {"r", "Re: r"},
      {"\r\nBcc: x@evil.example", "Re: \r\nBcc: x@evil.example"},  // the writer flattens header breaks
      {"\x01Re: hi", "Re: \x01Re: hi"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(app::replySubject(c.input), c.expected) << c.input;
}

// The same rule for forwards, with "fwd:" in any case. "Fw:" and the full-width colon are not
// recognised, so they get a fresh "Fwd: " in front. Leading whitespace and control characters are
// kept as given.
TEST(ForwardSubject, Prefixes) {
  const std::vector<TextCase> cases = {
      {"hi", "Fwd: hi"},     {"Fwd: hi", "Fwd: hi"},       {"FWD:hi", "FWD:hi"},
      {"fwd:", "fwd:"},      {"Fw: hi", "Fwd: Fw: hi"},    {"Fwd：hi", "Fwd: Fwd：hi"},
      {"转发：hi", "Fwd: 转发：hi"}, {"Re: hi", "Fwd: Re: hi"}, {" Fwd: hi", "Fwd:  Fwd: hi"},
      {"", "Fwd: "},         {"fwd", "Fwd: fwd"},           {"\tFwd: x\n", "Fwd: \tFwd: x\n"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(app::forwardSubject(c.input), c.expected) << c.input;
}

// Every line of the quote gets "> ", including the empty last line after a trailing break. Both
// CRLF and LF end a line, and the output uses LF only. In "a\r\r\nb" only the last CR belongs to
// the break, so the first CR stays in the first quoted line.
TEST(QuoteText, Lines) {
  const std::vector<TextCase> cases = {
      {"", "> "},
      {"a", "> a"},
      {"a\nb", "> a\n> b"},
      {"a\r\nb", "> a\n> b"},
      {"a\n\nb", "> a\n> \n> b"},
      {"a\n", "> a\n> "},
      {"a\r\n", "> a\n> "},
      {"\r\n", "> \n> "},
      {"a\rb", "> a\rb"},             // a lone CR is no line break
      {"a\r\r\nb", "> a\r\n> b"},
      {"> old\nnew", "> > old\n> new"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(app::quoteText(c.input), c.expected) << base::quoted(c.input);
}

// 200000 lines ending in CRLF check quoting at size. Each line must keep its text after the
// prefix. The line count comes out one higher because of the trailing break, and no CR may
// survive.
TEST(QuoteText, LongBody) {
  std::string body;
  constexpr int kLines = 200'000;
  for (int i = 0; i < kLines; ++i) body += "line " + std::to_string(i) + "\r\n";
  const std::string quoted = app::quoteText(body);
  std::size_t lines = 0;
  std::size_t start = 0;
  // After the last break, start equals the size, which still yields the empty final line. The loop
  // ends once start passes the size.
  while (start <= quoted.size()) {
    // find returns npos on the last line, so min clamps the end to the string's size.
    const std::size_t end = std::min(quoted.find('\n', start), quoted.size());
    const std::string_view line(quoted.data() + start, end - start);
    ASSERT_TRUE(line.starts_with("> ")) << "line " << lines;
    // Only the numbered lines are compared; the extra empty line past kLines only needs its
    // prefix.
    if (lines < kLines) {
      ASSERT_EQ(line.substr(2), "line " + std::to_string(lines));
    }
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, kLines + 1u);  // the final break opens one empty quoted line
  EXPECT_EQ(quoted.find('\r'), std::string::npos);
}

// Duplicates are found after trimming and ASCII lowercasing, and the first spelling seen is kept
// in its trimmed form. Blank and whitespace-only entries are dropped. "Ä" and "ä" stay apart, so
// non-ASCII letters are not folded, and a quoted local part with a comma stays one entry.
TEST(UniqueStrings, TrimsDropsAndKeepsFirstSpelling) {
  EXPECT_EQ(app::uniqueStrings({" Bob@X.example ", "bob@x.example", "", "  \t", "ann@y.example", "BOB@X.EXAMPLE",
                                "Ä@z.example", "ä@z.example", "\"a, b\"@q.example"}),
            (std::vector<std::string>{"Bob@X.example", "ann@y.example", "Ä@z.example", "\"a, b\"@q.example"}));
  EXPECT_TRUE(app::uniqueStrings({}).empty());
  EXPECT_TRUE(app::uniqueStrings({" ", ""}).empty());
}

// Five rounds alternate lower and upper case over the same 2000 addresses. The 10000 inputs must
// collapse to 2000 in first-seen order, each in the lowercase spelling from round 0.
TEST(UniqueStrings, ThousandsOfEntries) {
  std::vector<std::string> list;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 2000; ++i) list.push_back((round % 2 ? "USER" : "user") + std::to_string(i) + "@x.example");
  }
  const std::vector<std::string> unique = app::uniqueStrings(list);
  ASSERT_EQ(unique.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(unique[i], "user" + std::to_string(i) + "@x.example");
}

TEST(FormatBytes, Boundaries) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},  // one decimal rounds up, the unit does not
      {1048576, "1.0 MB"},
      {1572864, "1.5 MB"},
      {26214400, "25.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1024.0 MB"},  // no larger unit
      {-1, "-1 B"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 B"},
      {std::numeric_limits<std::int64_t>::max(), "8796093022208.0 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(app::formatBytes(bytes), text) << bytes;
}

using testing_support::LocalZone;

// Builds an instant from a wall-clock reading at the given UTC offset in hours, so each case fixes
// its own moment whatever the machine's zone.
base::Time at(int y, unsigned mo, unsigned d, int h, int mi, int offsetHours) {
  return testing_support::wallClock(y, mo, d, h, mi, offsetHours);
}

// Runs the checks under the POSIX zone "CST-8", which is UTC+8. 20:30 at UTC-5 is 01:30 UTC, which
// is 09:30 the next day at UTC+8, crossing into the new year. Hour and minute are zero-padded, and
// a default-constructed Time gives an empty line.
TEST(ComposeDateLine, LocalTime) {
  const LocalZone zone("CST-8");
  EXPECT_EQ(app::composeDateLine(at(2024, 3, 5, 9, 7, 8)), "2024年3月5日 09:07");
  // Written by a sender five hours behind UTC: shown in the reader's zone, a day later.
  EXPECT_EQ(app::composeDateLine(at(2024, 12, 31, 20, 30, -5)), "2025年1月1日 09:30");
  EXPECT_EQ(app::composeDateLine(at(2024, 11, 25, 23, 59, 8)), "2024年11月25日 23:59");
  EXPECT_EQ(app::composeDateLine(base::Time()), "");
}

// A received message used by most tests below. It has a sender name and address, two To and one Cc
// recipients, a CRLF body and a date of 09:07 at UTC+8. Its account "acct" matches one of the
// fixture's accounts.
app::Message sample() {
  app::Message m;
  m.ID = "abc@mail.example";
  m.AccountID = "acct";
  m.Folder = "inbox";
  m.UID = 42;
  m.FromName = "Li Lei";
  m.FromEmail = "lilei@x.example";
  m.To = {"me@home.example", "ann@y.example"};
  m.Cc = {"bob@z.example"};
  m.Subject = "Plans";
  m.Body = "Hello\r\nSee you";
  m.Date = at(2024, 3, 5, 9, 7, 8);
  return m;
}

// When replying to the sender only, To is the From address and Cc stays empty even though the
// message has Cc recipients.
TEST(ReplyRecipients, ToTheSenderOnly) {
  const app::ReplyRecipients r = app::replyRecipients(sample(), "me@home.example", false);
  EXPECT_EQ(r.to, "lilei@x.example");
  EXPECT_EQ(r.cc, "");
}

// Every spelling of the own address must be recognised and removed from both lists: padded,
// upper-case, in angle brackets or with a tab. The sender leads To, and the original To entries
// follow, deduplicated case-insensitively, so the sender's second spelling disappears. Cc drops
// anything already in To, so carl appears only once.
TEST(ReplyRecipients, AllWithoutMyOwnAddressInAnySpelling) {
  for (const std::string me : {"me@home.example", " ME@Home.Example ", "<me@home.example>", "Me@HOME.example\t"}) {
    app::Message m = sample();
    m.To = {"ME@home.example", "ann@y.example", " Ann@Y.example ", "carl@w.example", "LiLei@X.example"};
    m.Cc = {" me@HOME.example", "bob@z.example", "BOB@z.example", "carl@w.example", "<Me@home.example>"};
    const app::ReplyRecipients r = app::replyRecipients(m, me, true);
    EXPECT_EQ(r.to, "lilei@x.example, ann@y.example, carl@w.example") << me;
    EXPECT_EQ(r.cc, "bob@z.example") << me;
  }
}

// When the own account sent the message, the From address stays first in its own spelling. Only
// the later copy of the own address in To is dropped.
TEST(ReplyRecipients, MyOwnMessageKeepsMeFirst) {
  app::Message m = sample();
  m.FromEmail = "Me@Home.example";
  m.To = {"ann@y.example", "me@home.example"};
  m.Cc = {};
  const app::ReplyRecipients r = app::replyRecipients(m, "me@home.example", true);
  EXPECT_EQ(r.to, "Me@Home.example, ann@y.example");
}

// Without a sender address, a plain reply has nobody to write to. Reply-all still collects the
// other To entries. With no recipients and an empty own address, the result is empty.
TEST(ReplyRecipients, NoSenderRepliesToNobody) {
  app::Message m = sample();
  m.FromEmail = "";
  EXPECT_EQ(app::replyRecipients(m, "me@home.example", false).to, "");
  EXPECT_EQ(app::replyRecipients(m, "me@home.example", true).to, "ann@y.example");
  m.To.clear();
  m.Cc.clear();
  EXPECT_EQ(app::replyRecipients(m, "", true).to, "");
}

// 3000 To entries repeat 1500 addresses twice, plus one quoted address that contains a comma.
// After deduplication To holds the sender, u0 to u1499 and the quoted address: 1502 addresses,
// counted by their at signs. Cc repeats To exactly, so it ends up empty.
TEST(ReplyRecipients, ThousandsAndQuotedAddresses) {
  app::Message m = sample();
  m.To.clear();
  for (int i = 0; i < 3000; ++i) m.To.push_back("u" + std::to_string(i % 1500) + "@x.example");
  m.To.push_back("\"last, first\"@q.example");
  m.Cc = m.To;  // everyone in Cc is already answered in To
  const app::ReplyRecipients r = app::replyRecipients(m, "", true);
  EXPECT_TRUE(r.to.starts_with("lilei@x.example, u0@x.example, u1@x.example"));
  EXPECT_TRUE(r.to.ends_with(", u1499@x.example, \"last, first\"@q.example"));
  EXPECT_EQ(std::count(r.to.begin(), r.to.end(), '@'), 1502);
  EXPECT_EQ(r.cc, "");
}

// The body opens with two blank lines, then an attribution with the local date and the sender's
// name, then the quoted text. Without a date the date part is left out, and without a name the
// address stands in. CR and LF in a name each become a space, so the attribution stays on one
// line.
TEST(ReplyBody, AttributionAndQuote) {
  const LocalZone zone("CST-8");
  EXPECT_EQ(app::replyBody(sample()), "\n\n2024年3月5日 09:07，Li Lei 写道：\n> Hello\n> See you");
  app::Message m = sample();
  m.Date = base::Time();
  m.FromName = "";
  m.Body = "";
  EXPECT_EQ(app::replyBody(m), "\n\nlilei@x.example 写道：\n> ");
  // A name cannot break the attribution into lines of its own.
  m.FromName = "Eve\r\n发件人：boss@x.example";
  EXPECT_EQ(app::replyBody(m), "\n\nEve  发件人：boss@x.example 写道：\n> ");
}

// With an empty Body, the HTML is turned into text before quoting: tags are removed and "&amp;" is
// decoded, as the checks on "Hi&bye" and "<p>" show.
TEST(ReplyBody, HtmlOnlyMessageIsQuotedAsText) {
  app::Message m = sample();
  m.Body = "";
  m.HTML = "<p>Hi&amp;bye</p>";
  const std::string body = app::replyBody(m);
  EXPECT_NE(body.find("> "), std::string::npos);
  EXPECT_NE(body.find("Hi&bye"), std::string::npos) << body;
  EXPECT_EQ(body.find("<p>"), std::string::npos) << body;
}

// After two blank lines, a forward puts a header block of sender, date and subject, then the body
// unquoted with its CRLF kept. A line break in the subject is flattened to a space, and a missing
// date leaves the date field empty.
TEST(ForwardBody, HeaderBlockAndUnquotedText) {
  const LocalZone zone("CST-8");
  EXPECT_EQ(app::forwardBody(sample()),
            "\n\n---------- 转发邮件 ----------\n发件人：Li Lei <lilei@x.example>\n日期：2024年3月5日 09:07\n"
            "主题：Plans\n\nHello\r\nSee you");
  app::Message m = sample();
  m.Subject = "a\nb";
  m.Date = base::Time();
  EXPECT_NE(app::forwardBody(m).find("日期：\n主题：a b\n\n"), std::string::npos);
}

// --- the App's compose -----------------------------------------------------------------------------------

class ComposeTest : public ::testing::Test {
 protected:
  // Creates the app on the fake shell with a main window and two accounts. "other" is active and
  // listed first, while "acct" matches the sample message, so tests can tell the message's account
  // from the active one.
  void SetUp() override {
    app_ = app::newApp(shell_, false);
    app_->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
    app::Account a;
    a.ID = "acct";
    a.Email = "Me@Home.example";
    app::Account b;
    b.ID = "other";
    b.Email = "other@elsewhere.example";
    app_->accounts = {b, a};
    app_->activeAccount = "other";
  }
  // Collects every compose-role window the shell has made, in creation order and including closed
  // ones. The count therefore shows how many compose windows were ever created.
  [[nodiscard]] std::vector<std::shared_ptr<FakeWindow>> composeWindows() const {
    std::vector<std::shared_ptr<FakeWindow>> out;
    for (const auto& w : shell_.windows) {
      if (w->role == app::WindowRole::Compose) out.push_back(w);
    }
    return out;
  }

  FakeShell shell_;
  std::unique_ptr<app::App> app_;
};

// A new message takes the active account for both sending and drafts and has no original. It opens
// one shown window with these fixed options, and that window becomes composeWin.
TEST_F(ComposeTest, NewMessageUsesTheActiveAccountAndOpensTheWindow) {
  app_->openCompose();
  ASSERT_NE(app_->compose, nullptr);
  EXPECT_EQ(app_->compose->mode, app::ComposeMode::New);
  EXPECT_EQ(app_->compose->accountID, "other");
  EXPECT_EQ(app_->compose->draftAccountID, "other");
  EXPECT_FALSE(app_->compose->original.has_value());
  ASSERT_NE(app_->composeAccount(), nullptr);
  EXPECT_EQ(app_->composeAccount()->Email, "other@elsewhere.example");
  const auto windows = composeWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(app_->composeWin, windows[0]);
  EXPECT_TRUE(windows[0]->shown);
  const app::WindowOptions& o = windows[0]->options;
  EXPECT_EQ(o.title, "写邮件 · Ostra Mail");
  EXPECT_EQ(o.width, 780);
  EXPECT_EQ(o.height, 680);
  EXPECT_EQ(o.minWidth, 560);
  EXPECT_EQ(o.minHeight, 460);
  EXPECT_TRUE(o.hiddenTitleBar);
  EXPECT_EQ(o.titleBarHeight, 40);
  EXPECT_TRUE(o.hideSystemButtons);
}

TEST_F(ComposeTest, NoAccountAtAll) {
  app_->accounts.clear();
  app_->openReply(sample(), true);
  ASSERT_NE(app_->compose, nullptr);
  EXPECT_EQ(app_->compose->accountID, "");
  EXPECT_EQ(app_->composeAccount(), nullptr);
  EXPECT_EQ(app_->compose->to, "lilei@x.example, me@home.example, ann@y.example");
}

// Reply-all picks the account the message belongs to and strips the own address from Cc. The Cc
// field is shown because Cc is not empty, and both the original message and its key of account,
// folder and UID are kept.
TEST_F(ComposeTest, ReplyToAllFromTheMessagesAccount) {
  const LocalZone zone("CST-8");
  app::Message m = sample();
  m.Cc = {"me@home.example", "bob@z.example"};
  app_->openReply(m, true);
  ASSERT_NE(app_->compose, nullptr);
  const app::ComposeState& c = *app_->compose;
  EXPECT_EQ(c.mode, app::ComposeMode::Reply);
  EXPECT_EQ(c.accountID, "acct");  // the message's account, not the active one
  EXPECT_EQ(c.draftAccountID, "acct");
  EXPECT_EQ(c.to, "lilei@x.example, ann@y.example");
  EXPECT_EQ(c.cc, "bob@z.example");
  EXPECT_TRUE(c.showCc);
  EXPECT_EQ(c.subject, "Re: Plans");
  EXPECT_EQ(c.body, "\n\n2024年3月5日 09:07，Li Lei 写道：\n> Hello\n> See you");
  ASSERT_TRUE(c.original.has_value());
  EXPECT_EQ(c.original->ID, "abc@mail.example");
  ASSERT_TRUE(c.originalKey.has_value());
  EXPECT_EQ(*c.originalKey, (app::MessageKey{"acct", "inbox", 42, {}}));
}

// An account id not among the accounts falls back to the active one. With an empty message folder
// while the app shows "unified", the key's folder is still "inbox". The Cc field stays hidden when
// Cc is empty.
TEST_F(ComposeTest, ReplyToTheSenderAndUnknownAccount) {
  app::Message m = sample();
  m.AccountID = "gone";
  m.Folder = "";
  app_->folder = "unified";
  app_->openReply(m, false);
  ASSERT_NE(app_->compose, nullptr);
  EXPECT_EQ(app_->compose->accountID, "other");  // falls back to the active account
  EXPECT_EQ(app_->compose->to, "lilei@x.example");
  EXPECT_EQ(app_->compose->cc, "");
  EXPECT_FALSE(app_->compose->showCc);
  EXPECT_EQ(app_->compose->originalKey->Folder, "inbox");
}

// Neither a local draft (ID "draft:d-1", UID 0, no sender) nor an absent message opens a compose
// or a window, whether for reply, reply-all or forward.
TEST_F(ComposeTest, LocalDraftsAndAbsentMessagesAreNotAnswered) {
  app::Message draft = sample();
  draft.ID = "draft:d-1";
  draft.UID = 0;
  draft.FromEmail = "";
  app_->openReply(draft, false);
  app_->openReply(draft, true);
  app_->openForward(draft);
  app_->openReply(std::nullopt, true);
  app_->openForward(std::nullopt);
  EXPECT_EQ(app_->compose, nullptr);
  EXPECT_TRUE(composeWindows().empty());
}

// A forward leaves the recipients empty and copies no attachment into the compose. The original's
// attachment list stays reachable through original, and "Fw:" is kept after the new "Fwd: ".
TEST_F(ComposeTest, ForwardOffersTheOriginalsAttachments) {
  app::Message m = sample();
  m.Subject = "Fw: report";
  m.HasFiles = true;
  m.Attachments = {{"report.pdf", "application/pdf", "", false, 3, "pdf"}};
  app_->openForward(m);
  ASSERT_NE(app_->compose, nullptr);
  const app::ComposeState& c = *app_->compose;
  EXPECT_EQ(c.mode, app::ComposeMode::Forward);
  EXPECT_EQ(c.subject, "Fwd: Fw: report");
  EXPECT_EQ(c.to, "");
  EXPECT_EQ(c.cc, "");
  EXPECT_TRUE(c.attachments.empty());  // offered, not copied
  EXPECT_TRUE(c.attachmentPaths.empty());
  ASSERT_TRUE(c.original.has_value());
  EXPECT_TRUE(c.original->HasFiles);
  EXPECT_EQ(c.original->Attachments, m.Attachments);
  EXPECT_EQ(c.originalKey, (app::MessageKey{"acct", "inbox", 42, {}}));
  EXPECT_TRUE(c.body.ends_with("主题：Fw: report\n\nHello\r\nSee you"));
}

// A second open while a compose window exists replaces the state object, dropping the typed body.
// It reuses the same window, which is shown, focused and redrawn at least twice.
TEST_F(ComposeTest, SecondOpenReusesAndFocusesTheWindow) {
  app_->openCompose();
  const auto first = app_->compose;
  app_->compose->body = "typed";
  app_->openReply(sample(), false);
  const auto windows = composeWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_NE(app_->compose, first);  // replaced, the open window shows the new one
  EXPECT_EQ(app_->compose->mode, app::ComposeMode::Reply);
  EXPECT_EQ(windows[0]->calls, (std::vector<std::string>{"show", "focus"}));
  EXPECT_GE(windows[0]->invalidations, 2);
}

// Closing closes the window and clears both the state and the window pointer. The toolkit's later
// report and a second close add no further close call, and the next open makes a fresh window.
TEST_F(ComposeTest, CloseComposeClosesTheWindowOnce) {
  app_->openCompose();
  const auto window = composeWindows().at(0);
  app_->closeCompose();
  EXPECT_TRUE(window->closed);
  EXPECT_EQ(app_->compose, nullptr);
  EXPECT_EQ(app_->composeWin, nullptr);
  // The toolkit's report of that closing finds nothing more to do.
  app_->composeWindowClosed(window);
  app_->closeCompose();
  EXPECT_EQ(std::count(window->calls.begin(), window->calls.end(), "close"), 1);
  // The next open makes a new window.
  app_->openCompose();
  EXPECT_EQ(composeWindows().size(), 2u);
}

// A close report for any other window leaves the compose alone. Only the compose window's own
// report drops the state and the pointer.
TEST_F(ComposeTest, SystemCloseDropsTheCompose) {
  app_->openCompose();
  const auto window = composeWindows().at(0);
  app_->composeWindowClosed(std::make_shared<FakeWindow>());  // not the compose window
  EXPECT_NE(app_->compose, nullptr);
  app_->composeWindowClosed(window);
  EXPECT_EQ(app_->compose, nullptr);
  EXPECT_EQ(app_->composeWin, nullptr);
}

// With no compose window, a redraw request goes to the main window. Once a compose window exists,
// only it is redrawn.
TEST_F(ComposeTest, InvalidateComposeFallsBackToTheMainWindow) {
  const auto main = shell_.windows.at(0);
  const int before = main->invalidations;
  app_->invalidateCompose();
  EXPECT_EQ(main->invalidations, before + 1);
  app_->openCompose();
  const auto window = composeWindows().at(0);
  const int composeBefore = window->invalidations;
  const int mainBefore = main->invalidations;
  app_->invalidateCompose();
  EXPECT_EQ(window->invalidations, composeBefore + 1);
  EXPECT_EQ(main->invalidations, mainBefore);
}

// --- attachments from files ------------------------------------------------------------------------------

class AttachTest : public ComposeTest {
 protected:
  // Writes size copies of fill into a file in the scratch directory and returns its path.
  std::string file(const std::string& name, std::size_t size, char fill = 'x') {
    const std::string path = dir_.sub(name);
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
  }
  // Chooses paths in the dialog and lets the dialog, the worker and the result step run.
  void choose(std::vector<std::string> paths) {
    // dialogAnswers is what the fake file dialog returns; an empty list acts as a cancelled
    // dialog.
    shell_.dialogAnswers = std::move(paths);
    app_->addComposeAttachments();
    // The first drain runs the dialog step, the workers read the files, and the second drain
    // delivers their results to the compose.
    shell_.drain();
    shell_.runWorkers();
    shell_.drain();
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& a : app_->compose->attachments) out.push_back(a.Filename);
    return out;
  }

  storetest::ScratchDir dir_;
};

// 25 MiB is the per-file limit that the refusal text calls "25 MB". Two such files make the 50 MB
// total cap.
constexpr std::size_t kLimit = 25u * 1024 * 1024;

// Files are added in the chosen order. The type follows the extension in any case, and an unknown
// or missing extension gives application/octet-stream. An empty file is accepted, and a successful
// add clears the earlier error and redraws the compose window.
TEST_F(AttachTest, AddsFilesInOrderWithTypeSizeDataAndPath) {
  app_->openCompose();
  app_->compose->err = "old error";
  const std::string a = file("report.PDF", 5, 'a');
  const std::string b = file("notes.unknownext", 3, 'b');
  const std::string c = file("README", 0);
  const int redraws = composeWindows().at(0)->invalidations;
  choose({a, b, c});
  EXPECT_GT(composeWindows().at(0)->invalidations, redraws);
  ASSERT_EQ(names(), (std::vector<std::string>{"report.PDF", "notes.unknownext", "README"}));
  const auto& got = app_->compose->attachments;
  EXPECT_EQ(got[0].ContentType, "application/pdf");
  EXPECT_EQ(got[1].ContentType, "application/octet-stream");
  EXPECT_EQ(got[2].ContentType, "application/octet-stream");
  EXPECT_EQ(got[0].Data, "aaaaa");
  EXPECT_EQ(got[0].Size, 5);
  EXPECT_EQ(got[2].Size, 0);
  EXPECT_EQ(app_->compose->attachmentPaths, (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(app_->compose->err, "");
}

// A file of exactly 26214400 bytes is taken and one byte more is refused. The refusal does not
// stop later files in the same pick, and the error names the refused file.
TEST_F(AttachTest, ExactlyTheLimitIsAcceptedOneByteMoreIsRefused) {
  app_->openCompose();
  const std::string exact = file("exact.bin", kLimit);
  const std::string over = file("over.bin", kLimit + 1);
  const std::string small = file("small.txt", 2);
  choose({over, exact, small});
  EXPECT_EQ(names(), (std::vector<std::string>{"exact.bin", "small.txt"}));
  EXPECT_EQ(app_->compose->attachments[0].Size, static_cast<std::int64_t>(kLimit));
  EXPECT_EQ(app_->compose->err, "未添加：over.bin 超过 25 MB");
}

// A FIFO, a directory, a dangling link, a missing path, a device and an unreadable file are all
// skipped without an error. A symlink to a regular file is added under the link's own name.
TEST_F(AttachTest, NotRegularOrUnreadableFilesAreLeftOutSilently) {
  app_->openCompose();
  const std::string fifo = dir_.sub("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it for reading would wait for a writer
  const std::string folder = dir_.sub("folder");
  fs::create_directory(folder);
  const std::string dangling = dir_.sub("dangling");
  fs::create_symlink(dir_.sub("nowhere"), dangling);
  const std::string good = file("good.txt", 4);
  const std::string linked = dir_.sub("link-to-good");
  fs::create_symlink(good, linked);
  std::vector<std::string> chosen = {fifo, folder, dangling, dir_.sub("missing"), "/dev/zero", good, linked};
  if (::geteuid() != 0) {  // the superuser reads any file
    const std::string locked = file("locked.txt", 4);
    ::chmod(locked.c_str(), 0);
    chosen.push_back(locked);
  }
  choose(chosen);
  EXPECT_EQ(names(), (std::vector<std::string>{"good.txt", "link-to-good"}));
  EXPECT_EQ(app_->compose->err, "");
}

// Two 25 MiB files fill the total exactly. Even one more byte in a later pick exceeds it and is
// refused with the total message.
TEST_F(AttachTest, TotalOverFiftyMiBIsRefused) {
  app_->openCompose();
  const std::string one = file("one.bin", kLimit);
  const std::string two = file("two.bin", kLimit);
  const std::string three = file("three.bin", 1);
  choose({one, two});
  EXPECT_EQ(names(), (std::vector<std::string>{"one.bin", "two.bin"}));
  choose({three});
  EXPECT_EQ(names(), (std::vector<std::string>{"one.bin", "two.bin"}));
  EXPECT_EQ(app_->compose->err, "未添加：three.bin 使附件总计超过 50 MB");
}

// Both dialogs run before any worker, so both reads are pending together. three.bin, only 10
// bytes, is refused because the first pick's files already count against the total when it is
// checked.
TEST_F(AttachTest, FilesReadMeanwhileCountAgainstTheTotal) {
  app_->openCompose();
  const std::string one = file("one.bin", kLimit);
  const std::string two = file("two.bin", kLimit);
  const std::string three = file("three.bin", 10);
  // Two picks whose reads run side by side: each alone fits, both together do not.
  shell_.dialogAnswers = {one, two};
  app_->addComposeAttachments();
  shell_.drain();
  shell_.dialogAnswers = {three};
  app_->addComposeAttachments();
  shell_.drain();
  shell_.runWorkers();
  shell_.drain();
  EXPECT_EQ(names(), (std::vector<std::string>{"one.bin", "two.bin"}));
  EXPECT_EQ(app_->compose->attachmentPaths, (std::vector<std::string>{one, two}));
  EXPECT_EQ(app_->compose->err, "未添加：three.bin 使附件总计超过 50 MB");
}

// An empty answer starts no worker and keeps the earlier error.
TEST_F(AttachTest, CancelledDialogChangesNothing) {
  app_->openCompose();
  app_->compose->err = "kept";
  choose({});
  EXPECT_TRUE(app_->compose->attachments.empty());
  EXPECT_EQ(app_->compose->err, "kept");
  EXPECT_EQ(shell_.pendingWorkers(), 0u);
}

// A read that finishes after its compose was replaced or closed adds nothing. The replacement
// stays empty, and a closed compose is not brought back.
TEST_F(AttachTest, FilesGoOnlyToTheComposeThatAskedForThem) {
  app_->openCompose();
  shell_.dialogAnswers = {file("a.txt", 1)};
  app_->addComposeAttachments();
  shell_.drain();
  app_->openReply(sample(), false);  // another compose while the file is read
  const auto replacement = app_->compose;
  shell_.runWorkers();
  shell_.drain();
  EXPECT_EQ(app_->compose, replacement);
  EXPECT_TRUE(app_->compose->attachments.empty());

  shell_.dialogAnswers = {file("b.txt", 1)};
  app_->addComposeAttachments();
  shell_.drain();
  app_->closeCompose();
  shell_.runWorkers();
  shell_.drain();
  EXPECT_EQ(app_->compose, nullptr);
}

// Without an open compose the request does nothing: no worker is queued and no compose appears.
TEST_F(AttachTest, WithoutComposeNoDialog) {
  shell_.dialogAnswers = {file("a.txt", 1)};
  app_->addComposeAttachments();
  shell_.drain();
  EXPECT_EQ(shell_.pendingWorkers(), 0u);
  EXPECT_EQ(app_->compose, nullptr);
}

}  // namespace
