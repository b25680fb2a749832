// Local drafts on FakeShell with a real store: saving on close, reopening with attachments, deleting,
// cleaned file names, and hostile IDs, names and directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/attachment_files.h"
#include "app/compose_state.h"
#include "app/draft_files.h"
#include "base/text.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using testing_support::FakeShell;
namespace fs = std::filesystem;

// One table row for the file-name tests: the raw name and what the function under test must return
// for it.
struct NameCase {
  std::string input;
  std::string expected;
};

// A leading run of digits followed by '-' comes off once: "01-2024-plan.txt" loses only "01-",
// while a bare "2024-plan.txt" loses "2024-" as well, since the rule looks only at digits and the
// dash. "v2-" and "-plan" don't start with a digit, "01-" leaves an empty name, and a non-ASCII
// digit such as the one in "١-x" doesn't count.
TEST(StripAttachmentPrefix, Cases) {
  const std::vector<NameCase> cases = {
      {"01-report.pdf", "report.pdf"}, {"01-2024-plan.txt", "2024-plan.txt"}, {"2024-plan.txt", "plan.txt"},
      {"v2-plan.txt", "v2-plan.txt"}, {"-plan.txt", "-plan.txt"},           {"plan.txt", "plan.txt"},
      {"01-", ""},                     {"١-x", "١-x"},                         {"", ""},
  };
  for (const NameCase& c : cases) EXPECT_EQ(app::stripAttachmentPrefix(c.input), c.expected) << c.input;
}

// The prefix comes off only when the file's parent, after ".." is resolved, is the draft's own
// directory. A file in a subdirectory keeps "01-x", and "d-12" is not inside "d-1" though its path
// starts the same way. A user's file outside keeps "2024-plan.txt", which stripAttachmentPrefix
// alone would cut to "plan.txt".
TEST(AttachmentNameFor, StripsOnlyInsideTheOwnDirectory) {
  EXPECT_EQ(app::attachmentNameFor("/c/drafts/d-1/01-report.pdf", "/c/drafts/d-1"), "report.pdf");
  EXPECT_EQ(app::attachmentNameFor("/c/drafts/d-1/../d-1/02-a.png", "/c/drafts/d-1"), "a.png");
  EXPECT_EQ(app::attachmentNameFor("/home/u/2024-plan.txt", "/c/drafts/d-1"), "2024-plan.txt");
  EXPECT_EQ(app::attachmentNameFor("/c/drafts/d-1/sub/01-x", "/c/drafts/d-1"), "01-x");
  EXPECT_EQ(app::attachmentNameFor("/c/drafts/d-12/01-x", "/c/drafts/d-1"), "01-x");
}

// Each path separator or Windows-reserved character becomes '_', and so does each control byte
// ("\r\n" gives two). Empty or dot-only names become "attachment". Device names such as CON, NUL,
// COM1 and LPT9 get a leading '_' in any case and with any extension, but COM0 and "console" are
// not device names. Trailing dots and spaces and leading spaces are trimmed, and multi-byte UTF-8
// passes through.
TEST(SanitizeFilename, HostileNames) {
  const std::vector<NameCase> cases = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"..", "attachment"},
      {".", "attachment"},
      {"", "attachment"},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"line\r\nbreak\x01\x7f.txt", "line__break__.txt"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"com1.tar.gz", "_com1.tar.gz"},
      {"LPT9", "_LPT9"},
      {"COM0", "COM0"},
      {"console.txt", "console.txt"},
      {"name. . ", "name"},
      {"  lead", "lead"},
      {"报告.pdf", "报告.pdf"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(app::sanitizeFilename(c.input), c.expected) << base::quoted(c.input);
}

TEST(SanitizeFilename, LongNamesKeepTheExtensionAndWholeCharacters) {
  // This is 304 bytes in and 255 out: ".pdf" is kept, so the stem is cut to 251 bytes.
  const std::string longName = std::string(300, 'a') + ".pdf";
  const std::string cut = app::sanitizeFilename(longName);
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_TRUE(cut.ends_with(".pdf"));
  // Three-byte characters: the cut never splits one.
  std::string chinese;
  // 100 three-byte characters plus ".txt" make 304 bytes. The stem may use at most 251 bytes, and
  // keeping whole characters brings that to at most 249 bytes, or 83 characters.
  for (int i = 0; i < 100; ++i) chinese += "报";
  const std::string cutChinese = app::sanitizeFilename(chinese + ".txt");
  EXPECT_LE(cutChinese.size(), 255u);
  EXPECT_TRUE(cutChinese.ends_with("报.txt"));
  EXPECT_EQ((cutChinese.size() - 4) % 3, 0u);
  // The "03-" prefix counts toward the 255-byte limit, so the stem shrinks to 248 'a's. The same
  // arithmetic gives the 248 'n's expected for the fifth attachment in the drafts tests.
  const std::string numbered = app::numberedFilename(3, longName);
  EXPECT_EQ(numbered.size(), 255u);
  EXPECT_TRUE(numbered.starts_with("03-a"));
  EXPECT_TRUE(numbered.ends_with(".pdf"));
  EXPECT_EQ(app::numberedFilename(120, "x"), "120-x");
}

// Only "d-" followed by one or more digits is an ID: an empty number, letters, separators, a colon
// and path parts are all refused. For a refused ID, draftDirectory gives no path at all instead of
// joining the bad value.
TEST(DraftID, OnlyTheClientsOwnForm) {
  for (const char* bad : {"", "../x", "a/b", "CON", "d-", "d-1/..", "d-1\\x", "..", ".", "d-1:2", "d-x"}) {
    EXPECT_FALSE(app::isDraftID(bad)) << bad;
    EXPECT_FALSE(app::draftDirectory("/c", bad).has_value()) << bad;
  }
  EXPECT_TRUE(app::isDraftID("d-1734321234000000000"));
  EXPECT_EQ(app::draftDirectory("/c", "d-5").value(), "/c/drafts/d-5");
}

// --- the App on a real store -------------------------------------------------------------------------------

class DraftsTest : public ::testing::Test {
 protected:
  // Each test gets a main window, one active account "acct" and a real store in a fresh scratch
  // directory. cacheDir is that same directory, so draft rows and draft files sit under it side by
  // side. The open folder is "drafts", which is why saved drafts appear in app_->messages.
  void SetUp() override {
    app_ = app::newApp(shell_, false);
    app_->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
    app::Account a;
    a.ID = "acct";
    a.Email = "me@home.example";
    app_->accounts = {a};
    app_->activeAccount = "acct";
    cacheDir_ = dir_.sub("cache");
    auto opened = store::Store::Open(ctx_, cacheDir_);
    ASSERT_TRUE(opened.has_value());
    app_->store = std::move(*opened);
    app_->cacheDir = cacheDir_;
    app_->folder = "drafts";
  }
  // Draft saves, loads and deletes pass between the shell queue and worker jobs. Four rounds of
  // draining and running workers, then a final drain, let those finish before a test looks at the
  // store, the files or app state.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      shell_.drain();
      shell_.runWorkers();
    }
    shell_.drain();
  }
  // The content type here is generic: the reopen test expects "application/pdf" back for
  // report.pdf, so the type seen after reopening is not the one passed in.
  static mail::Attachment attachment(const std::string& name, const std::string& data) {
    mail::Attachment a;
    a.Filename = name;
    a.ContentType = "application/octet-stream";
    a.Size = static_cast<std::int64_t>(data.size());
    a.Data = data;
    return a;
  }
  // A compose typed and then cancelled.
  void typeAndCancel(const std::string& subject, std::vector<mail::Attachment> attachments = {}) {
    app_->openCompose();
    app_->compose->to = "bob@x.example";
    app_->compose->subject = subject;
    // The body starts with a blank line, yet the list preview checked later is "first line":
    // leading blank lines are skipped.
    app_->compose->body = "\r\nfirst line\nsecond";
    app_->compose->attachments = std::move(attachments);
    app_->closeCompose();
    settle();
  }
  // Reads rows through the store itself rather than the app, so tests see what was really written.
  // A failed read records a test failure and yields an empty list.
  std::vector<store::Draft> drafts() {
    auto list = app_->store->Drafts(ctx_, "");
    EXPECT_TRUE(list.has_value());
    return list ? *list : std::vector<store::Draft>{};
  }
  std::string dirOf(const std::string& id) { return (fs::path(cacheDir_) / "drafts" / id).string(); }
  // Opens a draft the way the message list does: through an entry whose ID is "draft:" plus the
  // draft ID.
  void reopen(const std::string& id) {
    app::Message m;
    m.ID = "draft:" + id;
    app_->openDraftMessage(m);
    settle();
  }

  base::Context ctx_ = base::Context().withTimeout(std::chrono::seconds(10));
  storetest::ScratchDir dir_;
  std::string cacheDir_;
  FakeShell shell_;
  std::unique_ptr<app::App> app_;
};

// A subject of spaces alone doesn't stop the save, since the recipient and body have text. The
// list entry then shows the placeholder subject and the first body line.
TEST_F(DraftsTest, CancelSavesOnceAndTheListShowsIt) {
  typeAndCancel("   ");
  EXPECT_EQ(app_->compose, nullptr);
  const auto saved = drafts();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].AccountID, "acct");
  EXPECT_EQ(saved[0].To, "bob@x.example");
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages[0].ID, "draft:" + saved[0].ID);
  EXPECT_EQ(app_->messages[0].Subject, "(无主题)");
  EXPECT_EQ(app_->messages[0].Preview, "first line");
  // The window's closing report after Cancel finds nothing more to save.
  for (const auto& w : shell_.windows) app_->composeWindowClosed(w);
  settle();
  EXPECT_EQ(drafts().size(), 1u);
}

// Closing through the window's own report saves just as Cancel does, and a later saveDraft on the
// same state must not add a row.
TEST_F(DraftsTest, SystemCloseSavesAndSavingAgainKeepsOneDraft) {
  app_->openCompose();
  app_->compose->subject = "s";
  auto state = app_->compose;
  app_->composeWindowClosed(app_->composeWin);
  settle();
  ASSERT_EQ(drafts().size(), 1u);
  app_->saveDraft(*state);  // once per compose state
  settle();
  ASSERT_EQ(drafts().size(), 1u);
  // Reopening and closing rewrites the same row.
  const std::string id = drafts()[0].ID;
  reopen(id);
  ASSERT_NE(app_->compose, nullptr);
  // The reopened compose carries the row's ID, which is what makes the next close update that row
  // rather than insert one.
  EXPECT_EQ(app_->compose->draftID, id);
  app_->compose->subject = "second";
  app_->closeCompose();
  settle();
  const auto after = drafts();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].ID, id);
  EXPECT_EQ(after[0].Subject, "second");
}

// Three composes must leave nothing: one holding only whitespace, one marked finished, and one
// still sending when its window closes. Not even the drafts directory may appear.
TEST_F(DraftsTest, NothingToKeepOrAlreadySentSavesNothing) {
  app_->openCompose();
  app_->compose->to = "  ";
  app_->compose->body = "\n\t";
  app_->closeCompose();
  settle();
  app_->openCompose();
  app_->compose->subject = "sent";
  app_->compose->finished = true;
  app_->closeCompose();
  settle();
  app_->openCompose();
  app_->compose->subject = "sending";
  app_->compose->sending = true;
  app_->composeWindowClosed(app_->composeWin);
  settle();
  EXPECT_TRUE(drafts().empty());
  EXPECT_FALSE(fs::exists(fs::path(cacheDir_) / "drafts"));
}

// With no text at all, attachments alone make a draft. Each file gets a two-digit position prefix
// and a cleaned name: "../../evil" becomes ".._.._evil", "CON" becomes "_CON", and the 304-byte
// name becomes "05-", 248 'n's and ".txt", 255 bytes in all.
TEST_F(DraftsTest, OnlyAnAttachmentIsEnoughAndReopensWithItsNames) {
  app_->openCompose();
  app_->compose->attachments = {attachment("report.pdf", "PDF"), attachment("photo.png", "PNG"),
                                attachment("../../evil", "E"), attachment("CON", "C"),
                                attachment(std::string(300, 'n') + ".txt", "L")};
  app_->closeCompose();
  settle();
  const auto saved = drafts();
  ASSERT_EQ(saved.size(), 1u);
  const std::string dir = dirOf(saved[0].ID);
  const std::vector<std::string> expected = {"01-report.pdf", "02-photo.png", "03-.._.._evil", "04-_CON",
                                             "05-" + std::string(248, 'n') + ".txt"};
  ASSERT_EQ(saved[0].AttachmentPaths.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(saved[0].AttachmentPaths[i], (fs::path(dir) / expected[i]).string());
    struct stat st{};
    // lstat, not stat, reports on the entry itself, so a link here would not pass as its target.
    // Files must be owner-only 0600, and the directory 0700.
    ASSERT_EQ(::lstat(saved[0].AttachmentPaths[i].c_str(), &st), 0) << expected[i];
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat dst{};
  ASSERT_EQ(::stat(dir.c_str(), &dst), 0);
  EXPECT_EQ(dst.st_mode & 0777, 0700u);
  // Nothing was written outside the draft's directory.
  EXPECT_FALSE(fs::exists(fs::path(cacheDir_) / "evil"));
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(cacheDir_) / "drafts"), fs::directory_iterator()), 1);

  // Reopening strips the position prefixes again, because the files lie in the draft's own
  // directory. It derives the type from the extension, keeps the row's paths, and starts the
  // compose as not yet saved.
  reopen(saved[0].ID);
  ASSERT_NE(app_->compose, nullptr);
  std::vector<std::string> names;
  for (const auto& a : app_->compose->attachments) names.push_back(a.Filename);
  EXPECT_EQ(names, (std::vector<std::string>{"report.pdf", "photo.png", ".._.._evil", "_CON",
                                             std::string(248, 'n') + ".txt"}));
  EXPECT_EQ(app_->compose->attachments[0].Data, "PDF");
  EXPECT_EQ(app_->compose->attachments[0].ContentType, "application/pdf");
  EXPECT_EQ(app_->compose->attachmentPaths, saved[0].AttachmentPaths);
  EXPECT_FALSE(app_->compose->draftSaved);
}

// A reply's parent ID is saved without its angle brackets, as both In-Reply-To and References. Yet
// a reopened draft is a plain new message with no original, and the Cc row shows with only bcc
// filled.
TEST_F(DraftsTest, ReopenRestoresFieldsButNotTheReplyHeaders) {
  app_->openCompose();
  app_->compose->to = "a@x.example";
  app_->compose->cc = "";
  app_->compose->bcc = "b@x.example";
  app_->compose->subject = "Re: plan";
  app_->compose->body = "body";
  app::Message original;
  original.ID = "<orig@x.example>";
  app_->compose->original = original;
  app_->closeCompose();
  settle();
  const auto saved = drafts();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].InReplyTo, std::vector<std::string>{"orig@x.example"});
  EXPECT_EQ(saved[0].References, std::vector<std::string>{"orig@x.example"});
  reopen(saved[0].ID);
  ASSERT_NE(app_->compose, nullptr);
  const app::ComposeState& c = *app_->compose;
  EXPECT_EQ(c.to, "a@x.example");
  EXPECT_EQ(c.bcc, "b@x.example");
  EXPECT_TRUE(c.showCc);
  EXPECT_EQ(c.subject, "Re: plan");
  EXPECT_EQ(c.body, "body");
  EXPECT_EQ(c.accountID, "acct");
  EXPECT_EQ(c.mode, app::ComposeMode::New);
  EXPECT_FALSE(c.original.has_value());
}

// The draft to drop is found by subject, so list order doesn't matter. Its list entry goes at
// once; the row and directory go only after the worker runs.
TEST_F(DraftsTest, DeleteRemovesRowDirectoryAndListEntry) {
  typeAndCancel("keep");
  typeAndCancel("drop", {attachment("a.txt", "A")});
  auto saved = drafts();
  ASSERT_EQ(saved.size(), 2u);
  const std::string id = saved[0].Subject == "drop" ? saved[0].ID : saved[1].ID;
  ASSERT_TRUE(fs::is_directory(dirOf(id)));
  ASSERT_EQ(app_->messages.size(), 2u);
  app_->deleteDraft(id);
  EXPECT_EQ(app_->messages.size(), 1u);  // at once, before the worker ran
  settle();
  saved = drafts();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Subject, "keep");
  EXPECT_FALSE(fs::exists(dirOf(id)));
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages[0].Subject, "keep");
}

// Each ID here fails isDraftID. Deleting or opening it must change nothing, and unlike a missing
// well-formed ID, it must neither open a compose from the list entry nor set an error. The file at
// <cache>/x is where "../x" and "d-1/../../x" would reach from the drafts directory.
TEST_F(DraftsTest, UnsafeIDsDoNothing) {
  typeAndCancel("victim", {attachment("a.txt", "A")});
  const auto before = drafts();
  ASSERT_EQ(before.size(), 1u);
  // A file the hostile IDs point at must survive.
  const fs::path outside = fs::path(cacheDir_) / "x";
  std::ofstream(outside) << "keep";
  for (const std::string bad : {"../x", "a/b", "CON", "", "..", "d-1/../../x"}) {
    app_->deleteDraft(bad);
    app::Message m;
    m.ID = "draft:" + bad;
    m.Subject = "from the list";
    app_->openDraftMessage(m);
    settle();
    EXPECT_EQ(app_->compose, nullptr) << bad;
    EXPECT_TRUE(app_->err.empty()) << bad;
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(drafts().size(), 1u);
  EXPECT_TRUE(fs::exists(dirOf(before[0].ID)));
  // A compose carrying an unsafe ID is saved under a new one.
  app_->openCompose();
  app_->compose->draftID = "../x";
  app_->compose->subject = "s";
  app_->closeCompose();
  settle();
  EXPECT_EQ(drafts().size(), 2u);
  EXPECT_TRUE(fs::exists(outside));
}

// d-42 is well formed but has no row, so the compose is built from the list entry. Recipients are
// joined with ", ", and the draft ID stays empty, so a later save makes a new row. With a blank
// subject and an empty body, recipients alone are not enough, and the app reports the draft gone
// instead.
TEST_F(DraftsTest, VanishedDraftOpensFromTheListEntryOrSaysSo) {
  app::Message m;
  m.ID = "draft:d-42";
  m.AccountID = "acct";
  m.Subject = "list subject";
  m.Body = "list body";
  m.To = {"a@x.example", "b@x.example"};
  app_->openDraftMessage(m);
  settle();
  ASSERT_NE(app_->compose, nullptr);
  EXPECT_EQ(app_->compose->to, "a@x.example, b@x.example");
  EXPECT_EQ(app_->compose->subject, "list subject");
  EXPECT_TRUE(app_->compose->draftID.empty());
  app_->dropComposeWindow();
  m.Subject = " ";
  m.Body = "";
  app_->openDraftMessage(m);
  settle();
  EXPECT_EQ(app_->compose, nullptr);
  EXPECT_EQ(app_->err, "草稿已不存在");
}

TEST_F(DraftsTest, PlantedLinkIsNeitherWrittenThroughNorRead) {
  typeAndCancel("with file", {attachment("a.txt", "A")});
  const auto saved = drafts();
  ASSERT_EQ(saved.size(), 1u);
  const std::string id = saved[0].ID;
  // secret.txt lies in the scratch root, outside the cache, so the app can only reach it by
  // following the link.
  const fs::path secret = fs::path(dir_.path()) / "secret.txt";
  std::ofstream(secret) << "SECRET";
  // The row's file is replaced by a link to a file of the user's.
  fs::remove(saved[0].AttachmentPaths[0]);
  fs::create_symlink(secret, saved[0].AttachmentPaths[0]);
  reopen(id);
  ASSERT_NE(app_->compose, nullptr);
  EXPECT_TRUE(app_->compose->attachments.empty());
  // Saving again writes fresh files; the linked file keeps its text.
  app_->compose->attachments = {attachment("a.txt", "NEW")};
  app_->closeCompose();
  settle();
  std::ifstream in(secret);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "SECRET");
  EXPECT_FALSE(fs::is_symlink(drafts()[0].AttachmentPaths[0]));
  // Deleting removes the directory; a link in it goes without touching its target.
  fs::create_symlink(secret, fs::path(dirOf(id)) / "link");
  app_->deleteDraft(id);
  settle();
  EXPECT_FALSE(fs::exists(dirOf(id)));
  EXPECT_TRUE(fs::exists(secret));
}

// A save that cannot write keeps the earlier draft whole and gives the compose back with the error.
TEST_F(DraftsTest, FailedSaveKeepsTheOldDraftAndTheText) {
  typeAndCancel("old", {attachment("a.txt", "OLD")});
  const auto before = drafts();
  ASSERT_EQ(before.size(), 1u);
  const std::string id = before[0].ID;
  reopen(id);
  ASSERT_NE(app_->compose, nullptr);
  app_->compose->subject = "new text";
  app_->compose->attachments.push_back(attachment("b.txt", "B"));
  // The draft's directory is replaced by a file: nothing may be put in its place.
  fs::remove_all(dirOf(id));
  std::ofstream(dirOf(id)) << "planted";
  // The reopened draft now has two attachments to write, so this save needs the draft's directory
  // and must stop at the planted file.
  app_->closeCompose();
  settle();
  const auto after = drafts();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].Subject, "old");
  EXPECT_EQ(after[0].AttachmentPaths, before[0].AttachmentPaths);
  ASSERT_NE(app_->compose, nullptr);
  EXPECT_EQ(app_->compose->subject, "new text");
  EXPECT_EQ(app_->compose->attachments.size(), 2u);
  EXPECT_TRUE(app_->compose->err.starts_with("草稿未能保存：")) << app_->compose->err;
  EXPECT_NE(app_->composeWin, nullptr);
  // Once the way is clear, closing again saves it.
  fs::remove(dirOf(id));
  app_->closeCompose();
  settle();
  EXPECT_EQ(drafts()[0].Subject, "new text");
}

// With only owner read and execute on the drafts root, new entries can't be created there, so the
// save fails. The old file must still read "OLD" afterwards.
TEST_F(DraftsTest, FailedSaveInAReadOnlyCacheKeepsTheOldFiles) {
  // root ignores directory permissions, so this setup couldn't make the save fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  typeAndCancel("old", {attachment("a.txt", "OLD")});
  const auto before = drafts();
  ASSERT_EQ(before.size(), 1u);
  reopen(before[0].ID);
  app_->compose->attachments = {attachment("a.txt", "NEW")};
  const fs::path root = fs::path(cacheDir_) / "drafts";
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
  app_->closeCompose();
  settle();
  fs::permissions(root, fs::perms::owner_all);
  std::ifstream in(before[0].AttachmentPaths[0]);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "OLD");
  ASSERT_NE(app_->compose, nullptr);
  EXPECT_FALSE(app_->compose->err.empty());
}

// What a crash between the steps of a save or a removal leaves is cleaned up at the next start; drafts with a
// row, and anything that is not ours, stay.
TEST_F(DraftsTest, LeftoversOfInterruptedSavesAreCleanedUp) {
  typeAndCancel("kept", {attachment("a.txt", "A")});
  const auto saved = drafts();
  ASSERT_EQ(saved.size(), 1u);
  const fs::path root = fs::path(cacheDir_) / "drafts";
  const std::string kept = saved[0].ID;
  // Cleanup removes a hidden ".<ID>.new-" or ".<ID>.old-" directory with a sixteen-character
  // suffix, even the old copy of a draft that still has a row. It also removes d-8, a well-formed
  // ID directory with no row.
  for (const std::string& name : std::vector<std::string>{".d-7.new-0123456789abcdef", "." + kept + ".old-0000000000000000", "d-8"}) {
    fs::create_directory(root / name);
    std::ofstream(root / name / "01-x") << "x";
  }
  // None of these fits the exact forms cleanup removes: a non-ID name, a plain hidden name, a
  // ".new-" name without the leading dot, and one whose ID part is not an ID.
  for (const std::string name : {"notes", ".hidden", "d-9.new-x", ".CON.new-1"}) fs::create_directory(root / name);
  std::ofstream(root / "d-10") << "a file named like a draft";
  const fs::path secret = fs::path(dir_.path()) / "secret";
  fs::create_directory(secret);
  std::ofstream(secret / "keep") << "keep";
  fs::create_directory_symlink(secret, root / "d-11");

  // Besides the entries above, cleanup also removes the plain file d-10 and the link d-11, both
  // named like drafts. It removes the link without entering the directory it points at.
  app_->cleanDraftDirectories();
  settle();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename().string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{".CON.new-1", ".hidden", kept, "d-9.new-x", "notes"}));
  EXPECT_TRUE(fs::exists(secret / "keep"));
  EXPECT_EQ(drafts().size(), 1u);
}

// Reopening a draft keeps the open compose as a draft first; when that save fails, the compose waits and
// comes back once the reopened one is closed.
TEST_F(DraftsTest, UnsavedComposeWaitsWhileAnotherIsOpen) {
  typeAndCancel("to reopen");
  const std::string id = drafts()[0].ID;
  app_->openCompose();
  app_->compose->subject = "typed meanwhile";
  app_->compose->attachments = {attachment("a.txt", "A")};
  // Attachments cannot be written: the drafts directory is a file now.
  const fs::path root = fs::path(cacheDir_) / "drafts";
  fs::remove_all(root);
  std::ofstream(root) << "planted";
  // Reopening first tries to keep the typed compose and fails. The reopened draft still opens from
  // its row, the app-level error reports the failure, and the typed compose is queued.
  reopen(id);
  ASSERT_NE(app_->compose, nullptr);
  EXPECT_EQ(app_->compose->subject, "to reopen");
  EXPECT_TRUE(app_->err.starts_with("草稿未能保存：")) << app_->err;
  ASSERT_EQ(app_->unsavedComposes.size(), 1u);
  fs::remove(root);
  // Without a settle, closing the reopened compose brings the queued one back at once, with its
  // attachment, its error and a window. With the root cleared, its own close then saves it as a
  // second row.
  app_->closeCompose();
  ASSERT_NE(app_->compose, nullptr);
  EXPECT_EQ(app_->compose->subject, "typed meanwhile");
  EXPECT_EQ(app_->compose->attachments.size(), 1u);
  EXPECT_FALSE(app_->compose->err.empty());
  EXPECT_NE(app_->composeWin, nullptr);
  EXPECT_TRUE(app_->unsavedComposes.empty());
  app_->closeCompose();
  settle();
  EXPECT_EQ(drafts().size(), 2u);
}

// Asking again for the draft being edited shows it as typed; a vanished draft leaves the open compose as it is.
TEST_F(DraftsTest, ReopeningTheOpenDraftKeepsWhatWasTyped) {
  typeAndCancel("first");
  const std::string id = drafts()[0].ID;
  reopen(id);
  ASSERT_NE(app_->compose, nullptr);
  auto editing = app_->compose;
  editing->subject = "edited";
  reopen(id);
  // This is pointer equality: the same compose object, not a fresh one loaded over the edits.
  EXPECT_EQ(app_->compose, editing);
  EXPECT_EQ(app_->compose->subject, "edited");
  app::Message gone;
  gone.ID = "draft:d-1";
  app_->openDraftMessage(gone);
  settle();
  EXPECT_EQ(app_->err, "草稿已不存在");
  EXPECT_EQ(app_->compose, editing);
  // The failed open neither saved nor replaced the compose, so its close writes "edited" into the
  // one existing row.
  EXPECT_FALSE(editing->draftSaved);
  app_->closeCompose();
  settle();
  ASSERT_EQ(drafts().size(), 1u);
  EXPECT_EQ(drafts()[0].Subject, "edited");
}

// dropComposeWindow discards the compose and its window outright; the vanished-draft test relies
// on this to clear a compose without leaving a draft.
TEST_F(DraftsTest, DropComposeWindowSavesNothing) {
  app_->openCompose();
  app_->compose->subject = "queued";
  app_->dropComposeWindow();
  settle();
  EXPECT_EQ(app_->compose, nullptr);
  EXPECT_EQ(app_->composeWin, nullptr);
  EXPECT_TRUE(drafts().empty());
}

}  // namespace
