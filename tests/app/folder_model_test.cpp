// The folder model: server folders mapped to sidebar folders, custom IDs, the standard set, order and caching.
#include <gtest/gtest.h>

#include <set>

#include "app/folder_model.h"
#include "store/store_fixture.h"

namespace app {
// Failures print the folder rather than its bytes.
inline void PrintTo(const Folder& f, std::ostream* os) {
  *os << "{" << f.ID << ", " << f.Name << ", " << f.Icon << ", unread " << f.Unread << ", special " << f.Special
      << ", remote " << f.RemoteName << "}";
}
}  // namespace app

namespace {

using app::Folder;

// Builds a folder as a server would list it, with a name, a special-use attribute and an unread
// count.
mail::Folder listed(std::string name, std::string special = "", std::int64_t unread = 0) {
  mail::Folder f;
  f.Name = std::move(name);
  f.SpecialUse = std::move(special);
  f.Unread = unread;
  return f;
}

struct MappingCase {
  const char* why;
  mail::Folder folder;
  Folder expected;
};

// Expected values read as ID, display name, icon, unread, special use and server name, the order
// PrintTo prints. Special use decides first and is compared exactly, so "Trash" is not "trash".
// After that the name decides, ignoring case and surrounding whitespace. "all" counts only through
// the name "All Mail", "important" maps to nothing, and a path under a parent never matches.
// "Starred" differs from the reserved "starred" only in case, so it keeps its name as ID. The
// server name is kept verbatim in every case.
TEST(FromMailFolder, MapsBySpecialUseThenByNameElseKeepsTheServerName) {
  const std::vector<MappingCase> cases = {
      {"INBOX without special use", listed("INBOX", "", 4), {"inbox", "收件箱", "inbox", 4, "", "INBOX"}},
      {"lower-case inbox", listed("inbox"), {"inbox", "收件箱", "inbox", 0, "", "inbox"}},
      {"Chinese inbox", listed("收件箱"), {"inbox", "收件箱", "inbox", 0, "", "收件箱"}},
      {"Spam", listed("Spam"), {"junk", "垃圾邮件", "circle-alert", 0, "", "Spam"}},
      {"Deleted Items", listed("Deleted Items"), {"trash", "废纸篓", "trash-2", 0, "", "Deleted Items"}},
      {"已删除", listed("已删除"), {"trash", "废纸篓", "trash-2", 0, "", "已删除"}},
      {"white space around", listed("  Sent Items\t"), {"sent", "已发送", "send", 0, "", "  Sent Items\t"}},
      {"草稿箱", listed("草稿箱"), {"drafts", "草稿", "file-text", 0, "", "草稿箱"}},
      {"Junk E-mail", listed("Junk E-mail"), {"junk", "垃圾邮件", "circle-alert", 0, "", "Junk E-mail"}},
      {"flagged, whatever the name", listed("[Gmail]/Starred", "flagged"),
       {"starred", "星标邮件", "star", 0, "flagged", "[Gmail]/Starred"}},
      {"special use wins over the name", listed("Sent", "trash"), {"trash", "废纸篓", "trash-2", 0, "trash", "Sent"}},
      {"special use \\Sent on a Chinese name", listed("已发送邮件", "sent", 2),
       {"sent", "已发送", "send", 2, "sent", "已发送邮件"}},
      {"special use compared exactly", listed("Papierkorb", "Trash"),
       {"Papierkorb", "Papierkorb", "folder", 0, "Trash", "Papierkorb"}},
      {"all is matched by name only: All Mail", listed("All Mail", "all"),
       {"archive", "归档", "archive", 0, "all", "All Mail"}},
      {"all is matched by name only: prefixed", listed("[Gmail]/All Mail", "all"),
       {"[Gmail]/All Mail", "[Gmail]/All Mail", "folder", 0, "all", "[Gmail]/All Mail"}},
      {"important stays custom", listed("Important", "important"),
       {"Important", "Important", "folder", 0, "important", "Important"}},
      {"a parent prefix never matches", listed("Archive/INBOX"),
       {"Archive/INBOX", "Archive/INBOX", "folder", 0, "", "Archive/INBOX"}},
      {"custom folder", listed("Receipts", "", 7), {"Receipts", "Receipts", "folder", 7, "", "Receipts"}},
      {"a case that differs is no reserved ID", listed("Starred"),
       {"Starred", "Starred", "folder", 0, "", "Starred"}},
  };
  for (const MappingCase& c : cases) {
    EXPECT_EQ(app::fromMailFolder(c.folder), c.expected) << c.why;
  }
}

// A custom folder named like one of the application's own views would be shown, listed and cached as that
// view: "starred" lists flagged mail of every folder, "all" every folder, "unified" every inbox.
TEST(FromMailFolder, CustomNamesThatAreReservedIDsGetAnIDOfTheirOwn) {
  // These names get a "folder:" prefix: exactly "starred", "unified" or "all", or anything
  // beginning with "label-" or "folder:". Prefixing "folder:" names too keeps "folder:all" apart
  // from the ID of "all". Case matters, so "All" and "labels" stay as they are, and both lookups
  // take one prefix off again.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"starred", "folder:starred"},       {"unified", "folder:unified"}, {"all", "folder:all"},
      {"label-work", "folder:label-work"}, {"label-", "folder:label-"},   {"folder:all", "folder:folder:all"},
      {"folder:", "folder:folder:"},       {"labels", "labels"},          {"All", "All"},
  };
  for (const auto& [name, id] : cases) {
    const Folder f = app::fromMailFolder(listed(name));
    EXPECT_EQ(f.ID, id) << name;
    EXPECT_EQ(f.Name, name) << "the display name stays the server's";
    EXPECT_EQ(f.RemoteName, name);
    EXPECT_EQ(app::serverNameOfCustomID(f.ID), name);
    EXPECT_EQ(app::defaultRemoteName(f.ID), name) << "without a folder list the server name is still found";
  }
}

TEST(FromMailFolder, NoTwoServerNamesShareAnIDAndNoneTakesAWellKnownOne) {
  // Here the mapping must be one-to-one. For example, "starred" gives "folder:starred" while
  // "folder:starred" gives "folder:folder:starred". No ID may equal a view or start with "label-".
  const std::vector<std::string> names = {"starred", "folder:starred", "folder:folder:starred", "all", "folder:all",
                                          "unified", "label-x", "folder:label-x", "Receipts", "folder:Receipts",
                                          "inbox2", "x", "folder:x", "", "Drafts/old"};
  const std::set<std::string> views = {"inbox", "drafts", "sent", "archive", "junk", "trash",
                                       "starred", "unified", "all"};
  std::set<std::string> ids;
  for (const std::string& name : names) {
    const std::string id = app::customFolderID(name);
    EXPECT_TRUE(ids.insert(id).second) << name << " shares the ID " << id;
    EXPECT_FALSE(views.contains(id)) << name;
    EXPECT_FALSE(id.starts_with("label-")) << name;
  }
}

TEST(FromMailFolder, HostileListings) {
  // An empty name gives an empty ID; invalid UTF-8 and a 100,000-byte name are kept byte for byte.
  // A negative unread count becomes 0.
  const Folder empty = app::fromMailFolder(listed(""));
  EXPECT_EQ(empty.ID, "");
  const std::string invalid = "\xff\xfe\xc3";
  const Folder bytes = app::fromMailFolder(listed(invalid));
  EXPECT_EQ(bytes.ID, invalid);
  EXPECT_EQ(bytes.Icon, "folder");
  const Folder huge = app::fromMailFolder(listed(std::string(100'000, 'a'), "", std::int64_t{1} << 40));
  EXPECT_EQ(huge.ID.size(), 100'000u);
  EXPECT_EQ(huge.Unread, std::numeric_limits<int>::max()) << "a count beyond int is clamped, not wrapped";
  EXPECT_EQ(app::fromMailFolder(listed("Receipts", "", -5)).Unread, 0);
}

TEST(FolderRank, Table) {
  // Ranks 0 to 7 give the sidebar's fixed order. Every other ID shares rank 8, including the empty
  // one, "Inbox" in another case and a prefixed custom ID.
  const std::vector<std::pair<std::string, int>> cases = {
      {"unified", 0}, {"inbox", 1}, {"drafts", 2}, {"sent", 3},    {"archive", 4}, {"junk", 5},
      {"trash", 6},   {"starred", 7}, {"Receipts", 8}, {"", 8}, {"Inbox", 8},  {"folder:starred", 8},
  };
  for (const auto& [id, rank] : cases) EXPECT_EQ(app::folderRank(id), rank) << id;
}

std::vector<std::string> idsOf(const std::vector<Folder>& folders) {
  std::vector<std::string> out;
  for (const Folder& f : folders) out.push_back(f.ID);
  return out;
}

TEST(SortFolders, StableByRank) {
  // Folders here carry only an ID. Equal ranks keep their input order, so custom folders stay
  // Zeta, Alpha, Mid rather than being sorted by name.
  std::vector<Folder> folders = {{"Zeta"}, {"trash"}, {"Alpha"}, {"inbox"}, {"unified"}, {"Mid"}, {"starred"}};
  app::sortFolders(folders);
  EXPECT_EQ(idsOf(folders), (std::vector<std::string>{"unified", "inbox", "trash", "starred", "Zeta", "Alpha", "Mid"}));
}

TEST(WithStandardFolders, FirstOfSameIDWinsMissingOnesAreAddedCustomOrderKept) {
  std::vector<Folder> listedFolders;
  // The first folder mapped to "sent" wins, so Sent's count of 1 is kept and Sent Items' 9 is
  // lost. The empty-ID folder is dropped, missing standard folders are added, and custom folders
  // follow in listed order.
  for (const mail::Folder& f : {listed("Receipts"), listed("INBOX", "", 3), listed("Sent", "", 1),
                                listed("Sent Items", "", 9), listed("Archive/2023"), listed(""), listed("Spam")}) {
    listedFolders.push_back(app::fromMailFolder(f));
  }
  const std::vector<Folder> folders = app::withStandardFolders(listedFolders);
  EXPECT_EQ(idsOf(folders), (std::vector<std::string>{"inbox", "drafts", "sent", "archive", "junk", "trash", "starred",
                                                      "Receipts", "Archive/2023"}));
  // Dereferences without a check, so it is only used for IDs the line above proved present.
  const auto find = [&](const std::string& id) { return *std::find_if(folders.begin(), folders.end(),
                                                                      [&](const Folder& f) { return f.ID == id; }); };
  EXPECT_EQ(find("sent").RemoteName, "Sent") << "Sent was listed before Sent Items";
  EXPECT_EQ(find("sent").Unread, 1);
  EXPECT_EQ(find("junk").RemoteName, "Spam");
  // Missing standard folders: the sidebar still shows them, with nothing the server said.
  for (const auto& [id, name, icon] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"archive", "归档", "archive"}, {"trash", "废纸篓", "trash-2"}, {"drafts", "草稿", "file-text"},
           {"starred", "星标邮件", "star"}}) {
    EXPECT_EQ(find(id), (Folder{id, name, icon, 0, "", ""})) << id;
  }
}

TEST(WithStandardFolders, InboxIsNeverInvented) {
  // An empty listing still gets the standard folders, but neither inbox nor unified.
  EXPECT_EQ(idsOf(app::withStandardFolders({})),
            (std::vector<std::string>{"drafts", "sent", "archive", "junk", "trash", "starred"}));
}

TEST(ConcreteFolderID, UnifiedAndEmptyReadAsInbox) {
  EXPECT_EQ(app::concreteFolderID("unified"), "inbox");
  EXPECT_EQ(app::concreteFolderID(""), "inbox");
  EXPECT_EQ(app::concreteFolderID("sent"), "sent");
  EXPECT_EQ(app::concreteFolderID("starred"), "starred");
}

TEST(DefaultRemoteName, Table) {
  // Standard IDs map to fixed server names, except junk, which maps to itself. Custom IDs are
  // their own server name, with one "folder:" prefix removed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "INBOX"},       {"inbox", "INBOX"},     {"sent", "Sent"},         {"trash", "Trash"},
      {"drafts", "Drafts"}, {"archive", "Archive"}, {"junk", "junk"},         {"Receipts", "Receipts"},
      {"Inbox", "Inbox"},  {"folder:all", "all"},  {"folder:folder:x", "folder:x"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(app::defaultRemoteName(id), name) << id;
}

class CacheFoldersTest : public storetest::StoreTest {
 protected:
  // Reads the folder rows saved for an account; on a failed read it records the error and returns
  // none.
  std::vector<store::Folder> rows(const std::string& account) {
    auto rows = store_->Folders(ctx_, account);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<store::Folder>{};
  }
};

TEST_F(CacheFoldersTest, LeavesOutTheClientsOwnFoldersAndReadsBackTheRest) {
  // cacheFolders returns an error value that is false on success. The unified entry, drafts and
  // the flagged starred folder are left out, while a server folder named "starred" is kept as
  // "folder:starred". Reading back yields the four stored folders in order, equal to those passed
  // in.
  std::vector<Folder> folders = {app::unifiedFolder()};
  for (const mail::Folder& f : {listed("INBOX", "", 2), listed("Drafts", "drafts"), listed("Starred", "flagged"),
                                listed("Sent", "sent"), listed("starred"), listed("Receipts", "", 1)}) {
    folders.push_back(app::fromMailFolder(f));
  }
  ASSERT_FALSE(app::cacheFolders(ctx_, store_.get(), "a", folders));
  const std::vector<store::Folder> expected = {
      {"inbox", "收件箱", "inbox", "INBOX", "", 2, 0},
      {"sent", "已发送", "send", "Sent", "sent", 0, 0},
      {"folder:starred", "starred", "folder", "starred", "", 0, 0},
      {"Receipts", "Receipts", "folder", "Receipts", "", 1, 0},
  };
  EXPECT_EQ(rows("a"), expected);
  auto back = app::cachedFolders(ctx_, *store_, "a");
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 4u);
  EXPECT_EQ((*back)[0], folders[1]);
  EXPECT_EQ((*back)[2], folders[5]);
}

TEST_F(CacheFoldersTest, NothingWithoutAStoreAnAccountOrForTheDemo) {
  // With no store, an empty account or the "demo" account, nothing is written and no error comes
  // back.
  const std::vector<Folder> folders = {app::fromMailFolder(listed("INBOX"))};
  EXPECT_FALSE(app::cacheFolders(ctx_, nullptr, "a", folders));
  EXPECT_FALSE(app::cacheFolders(ctx_, store_.get(), "", folders));
  EXPECT_FALSE(app::cacheFolders(ctx_, store_.get(), "demo", folders));
  EXPECT_TRUE(rows("").empty());
  EXPECT_TRUE(rows("demo").empty());
}

TEST_F(CacheFoldersTest, AFailedSaveIsReturned) {
  // Closing the store first makes the save fail, and the returned error names the step that
  // failed.
  ASSERT_FALSE(store_->Close());
  const base::Error err = app::cacheFolders(ctx_, store_.get(), "a", {app::fromMailFolder(listed("INBOX"))});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("store: save folders"), std::string::npos) << err.message();
}

}  // namespace
