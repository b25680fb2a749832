// Moving and undo against the test Dovecot (both profiles): archiving into a folder the server lacks, a
// folder that is not made, bulk moves across folders and accounts with the cache under the server's UIDs,
// a refused bulk move, and an undo that is not announced as new mail.
#include <gtest/gtest.h>

#include <map>

#include "app/connection_pool.h"
#include "app/folder_model.h"
#include "app/move_undo.h"
#include "integration/app_action_env.h"

namespace {

using action_env::kLimit;
using testenv::Profile;

// The box's folders beyond those the shared mailbox reads.
struct Mailbox : action_env::Mailbox {
  using action_env::Mailbox::Mailbox;
  void create(const std::string& folder) const {
    const base::Context ctx = base::Context().withTimeout(kLimit);
    auto client = testenv::connect(account, ctx);
    ASSERT_TRUE(client);
    ASSERT_FALSE(client->CreateFolder(ctx, folder));
  }
  // The folder's messages on the server: Message-ID by UID.
  std::map<std::uint32_t, std::string> ids(const std::string& folder) const {
    std::map<std::uint32_t, std::string> out;
    for (const auto& s : summaries(folder)) out[s.UID] = s.MessageID;
    return out;
  }
  bool hasFolder(const std::string& name) const {
    const base::Context ctx = base::Context().withTimeout(kLimit);
    auto client = testenv::connect(account, ctx);
    auto folders = client ? client->ListFolders(ctx) : base::Result<std::vector<mail::Folder>>{};
    EXPECT_TRUE(folders);
    for (const auto& f : folders ? *folders : std::vector<mail::Folder>{}) {
      if (f.Name == name) return true;
    }
    return false;
  }
};

class AppMoveIntegrationTest : public action_env::AppActionTest {
 protected:
  // The cached rows of a folder: Message-ID by UID.
  std::map<std::uint32_t, std::string> cached(app::App& a, const std::string& account, const std::string& folderID) {
    std::map<std::uint32_t, std::string> out;
    auto rows = a.store->Messages(base::Context().withTimeout(kLimit), account, folderID, 0);
    EXPECT_TRUE(rows) << rows.error();
    for (const auto& row : rows ? *rows : std::vector<store::CachedMessage>{}) out[row.UID] = row.MessageID;
    return out;
  }
};

// The archive folder the list names is not on the server: the first move fails, the folder is made, the
// second move succeeds. The cached row goes under the UID the message has there; the undo puts it back,
// and the next sync does not call it new mail.
TEST_P(AppMoveIntegrationTest, ArchivingMakesTheFolderAndTheUndoIsNotNewMail) {
  Mailbox box("archive", GetParam());
  box.append("INBOX", 3);
  auto a = running({box.account});
  a->folder = "inbox";
  a->sync();
  settle();
  ASSERT_EQ(a->messages.size(), 3u) << a->err;
  for (app::Folder& f : a->folders) {
    if (f.ID == "archive") f.RemoteName = "Kept Mail";
  }
  const app::Message moving = a->messages[0];

  a->moveMessage(moving, "archive");
  settle();
  EXPECT_EQ(a->err, "");
  ASSERT_EQ(a->status, "已移动到归档");
  EXPECT_EQ(a->messages.size(), 2u);
  EXPECT_TRUE(box.hasFolder("Kept Mail"));
  const auto archived = box.ids("Kept Mail");
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived.begin()->second, moving.ID);
  EXPECT_EQ(cached(*a, box.account.ID, "archive"), archived);
  EXPECT_FALSE(cached(*a, box.account.ID, "inbox").contains(moving.UID));

  a->undoMove();
  settle();
  EXPECT_EQ(a->status, "已撤销");
  EXPECT_TRUE(box.ids("Kept Mail").empty());
  const auto inbox = box.ids("INBOX");
  ASSERT_EQ(inbox.size(), 3u);
  ASSERT_EQ(a->messages.size(), 3u);
  EXPECT_EQ(a->messages[static_cast<std::size_t>(a->selected)].ID, moving.ID);
  const std::uint32_t back = a->messages[static_cast<std::size_t>(a->selected)].UID;
  EXPECT_EQ(inbox.at(back), moving.ID) << "listed under the UID it has on the server again";
  EXPECT_EQ(cached(*a, box.account.ID, "inbox"), inbox);

  a->sync();
  settle();
  EXPECT_EQ(a->messages.size(), 3u);
  EXPECT_TRUE(shell_.notifications.empty()) << shell_.notifications.front().second;
}

TEST_P(AppMoveIntegrationTest, AFolderOtherThanArchiveOrTrashIsNotMade) {
  Mailbox box("nocreate", GetParam());
  box.append("INBOX", 1);
  auto a = running({box.account});
  a->folders.push_back({"Projects", "Projects", "folder", 0, "", "Projects"});
  list(*a, box, "inbox", "INBOX");
  a->moveMessage(a->messages[0], "Projects");
  settle();
  EXPECT_EQ(a->status, "移动失败");
  EXPECT_EQ(a->err.rfind("连接失败：", 0), 0u) << a->err;
  EXPECT_EQ(a->messages.size(), 1u);
  EXPECT_FALSE(a->undo);
  EXPECT_FALSE(box.hasFolder("Projects"));
  EXPECT_EQ(box.ids("INBOX").size(), 1u);
}

// Ticked messages of two folders of one account and the inbox of another move with one server step per
// folder; every cached row lands under the UID its message has in the target.
TEST_P(AppMoveIntegrationTest, BulkMovesReachEveryFolderAndTheCacheFollows) {
  Mailbox one("bulk-one", GetParam()), two("bulk-two", GetParam());
  one.append("INBOX", 4);
  one.create("Later");
  one.append("Later", 2);
  two.append("INBOX", 3);
  auto a = running({one.account, two.account});
  a->folder = "unified";
  a->folders.push_back({"Later", "Later", "folder", 0, "", "Later"});
  // The other account's list names a trash folder its server does not have yet.
  ASSERT_FALSE(app::cacheFolders(base::Context().withTimeout(kLimit), a->store.get(), two.account.ID,
                                 {{"trash", "废纸篓", "trash-2", 0, "trash", "Bin"}}));
  list(*a, one, "inbox", "INBOX");
  list(*a, one, "Later", "Later");
  list(*a, two, "inbox", "INBOX");
  for (const app::Message& m : a->messages) a->selectedIDs.insert(a->keyOf(m));
  const app::MessageKey kept = a->keyOf(a->messages[0]);
  a->selectedIDs.erase(kept);
  a->bulkMove("trash");
  EXPECT_EQ(a->messages.size(), 1u);
  settle();
  EXPECT_EQ(a->err, "");
  ASSERT_EQ(a->messages.size(), 1u);
  EXPECT_EQ(a->keyOf(a->messages[0]), kept);
  EXPECT_EQ(one.ids("INBOX").size(), 1u);
  EXPECT_TRUE(one.ids("Later").empty());
  EXPECT_EQ(one.ids("Trash").size(), 5u);
  EXPECT_TRUE(two.ids("INBOX").empty());
  EXPECT_EQ(two.ids("Bin").size(), 3u) << "the other account's trash was made";
  EXPECT_EQ(cached(*a, one.account.ID, "trash"), one.ids("Trash"));
  EXPECT_EQ(cached(*a, two.account.ID, "trash"), two.ids("Bin"));
  EXPECT_TRUE(cached(*a, one.account.ID, "Later").empty());
  EXPECT_LE(a->connectionPool()->openCount(one.account.ID), 4u);
}

TEST_P(AppMoveIntegrationTest, ARefusedBulkMoveShowsTheMessagesAgain) {
  Mailbox box("refused", GetParam());
  box.append("INBOX", 3);
  auto a = running({box.account});
  a->folders.push_back({"Missing", "Missing", "folder", 0, "", "Missing"});
  list(*a, box, "inbox", "INBOX");
  const auto before = a->messages;
  for (const app::Message& m : a->messages) a->selectedIDs.insert(a->keyOf(m));
  a->bulkMove("Missing");
  EXPECT_TRUE(a->messages.empty());
  settle();
  EXPECT_EQ(a->err.rfind("连接失败：", 0), 0u) << a->err;
  EXPECT_EQ(a->messages, before);
  EXPECT_EQ(box.ids("INBOX").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, AppMoveIntegrationTest, ::testing::Values(Profile::Full, Profile::Basic),
                         action_env::profileName);

}  // namespace
