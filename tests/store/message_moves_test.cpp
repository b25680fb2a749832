// Cached rows following a server move: under the UID the server gave, never over another message that
// has the old UID in the target, and out of the cache when the server gave none.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

using storetest::StoreTest;
using storetest::summary;
using UIDs = std::vector<std::uint32_t>;

TEST_F(StoreTest, MovedRowsTakeTheServersUIDsAndSpareTheTargetsMessages) {
  save("acc", "inbox", {summary(5, "moving"), summary(6, "unreported"), summary(7, "staying")});
  save("acc", "archive", {summary(5, "archived long ago")});
  ASSERT_FALSE(store_->SaveBody(ctx_, "acc", "inbox", 5, "body travels along", ""));

  ASSERT_FALSE(store_->MoveMessagesAs(ctx_, "acc", "inbox", "archive", {{5, 40}, {6, std::nullopt}, {42, 43}}));
  EXPECT_EQ(uids(store_->Messages(ctx_, "acc", "inbox", 0)), (UIDs{7}));
  auto archive = store_->Messages(ctx_, "acc", "archive", 0);
  ASSERT_TRUE(archive);
  ASSERT_EQ(uids(archive), (UIDs{40, 5}));
  EXPECT_EQ((*archive)[0].Subject, "moving");
  EXPECT_EQ((*archive)[1].Subject, "archived long ago") << "the old UID in the target names another message";
  auto body = store_->Body(ctx_, "acc", "archive", 40);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->Text, "body travels along");
  // The unreported one left the cache; its index entry went with it.
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH '\"unreported\"'"), 0);

  // A target row already holding the new UID is the same message, brought by a sync first.
  save("acc", "archive", {summary(41, "synced first")});
  ASSERT_FALSE(store_->MoveMessagesAs(ctx_, "acc", "inbox", "archive", {{7, 41}}));
  archive = store_->Messages(ctx_, "acc", "archive", 0);
  ASSERT_TRUE(archive);
  EXPECT_EQ(uids(archive), (UIDs{41, 40, 5}));
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE subject = 'staying' AND folder = 'archive' AND uid = 41"), 1);
}

TEST_F(StoreTest, MovedRowsOfARemovedAccountChangeNothing) {
  save("acc", "inbox", {summary(5, "a"), summary(6, "b")});
  ASSERT_FALSE(store_->RetireAccount(ctx_, "acc"));
  const base::Error err = store_->MoveMessagesAs(ctx_, "acc", "inbox", "archive", {{5, 40}, {6, std::nullopt}});
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::is(err, store::ErrAccountRemoved())) << err;
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE folder = 'inbox'"), 2) << "all or nothing";
}

}  // namespace
