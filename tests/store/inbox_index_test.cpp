// The unified inbox's list and unread count: the indexes that serve them, their upkeep through every write,
// and caches made before the indexes existed.
#include <algorithm>

#include "store/message_queries.h"
#include "store_fixture.h"

namespace {

using storetest::StoreTest;
using storetest::summary;

mail::MessageSummary unread(mail::MessageSummary s) {
  s.Seen = false;
  return s;
}
mail::MessageSummary read(mail::MessageSummary s) {
  s.Seen = true;
  return s;
}

// The query plan's detail lines for a statement.
std::vector<std::string> planOf(store::Database& db, const store::Statement& statement) {
  auto rows = db.query(base::Context(), "EXPLAIN QUERY PLAN " + statement.sql, statement.args);
  if (!rows) ADD_FAILURE() << statement.sql << ": " << rows.error();
  std::vector<std::string> out;
  for (const auto& row : rows ? *rows : std::vector<store::Row>{}) out.push_back(store::asText(row.back()));
  return out;
}

bool mentions(const std::vector<std::string>& plan, std::string_view text) {
  return std::any_of(plan.begin(), plan.end(), [&](const std::string& line) { return line.contains(text); });
}

// The unified inbox read every row of the table: the list to sort it, the count to test each row.
TEST_F(StoreTest, TheUnifiedInboxAndItsUnreadCountAreReadThroughIndexes) {
  auto db = raw();
  const std::vector<std::string> list = planOf(*db, store::listMessagesStatement("", "", 200));
  EXPECT_TRUE(mentions(list, "messages_inbox_date")) << testing::PrintToString(list);
  EXPECT_FALSE(mentions(list, "TEMP B-TREE")) << testing::PrintToString(list);
  for (const char* account : {"", "a"}) {
    const std::vector<std::string> count = planOf(*db, store::countUnreadStatement(account));
    EXPECT_TRUE(mentions(count, "messages_inbox_seen (seen=?")) << account << testing::PrintToString(count);
  }
  const std::vector<std::string> folder = planOf(*db, store::listMessagesStatement("a", "inbox", 200));
  EXPECT_TRUE(mentions(folder, "messages_folder_date (account_id=? AND folder=?)")) << testing::PrintToString(folder);
  EXPECT_FALSE(mentions(folder, "TEMP B-TREE")) << testing::PrintToString(folder);
}

TEST_F(StoreTest, UnreadCountFollowsEveryWrite) {
  save("a", "inbox", {unread(summary(1, "")), unread(summary(2, "")), read(summary(3, ""))});
  save("b", "inbox", {unread(summary(1, ""))});
  save("a", "sent", {unread(summary(9, ""))});
  auto counts = [&] {
    return std::vector<std::int64_t>{store_->CountUnread(ctx_, "").value_or(-1),
                                     store_->CountUnread(ctx_, "a").value_or(-1),
                                     store_->CountUnread(ctx_, "b").value_or(-1)};
  };
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{3, 2, 1}));
  ASSERT_FALSE(store_->SetSeen(ctx_, "a", "inbox", 1, true));
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{2, 1, 1}));
  ASSERT_FALSE(store_->SetSeen(ctx_, "a", "inbox", 3, false));
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{3, 2, 1}));
  save("a", "inbox", {read(summary(2, ""))});  // the server says it was read elsewhere
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{2, 1, 1}));
  ASSERT_FALSE(store_->MoveMessage(ctx_, "a", "inbox", 3, "archive"));
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{1, 0, 1}));
  ASSERT_FALSE(store_->MoveMessage(ctx_, "a", "sent", 9, "inbox"));
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{2, 1, 1}));
  ASSERT_FALSE(store_->SaveBody(ctx_, "b", "inbox", 1, "text", ""));  // reading a body marks it read
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{1, 1, 0}));
  ASSERT_FALSE(store_->DeleteAccount(ctx_, "a"));
  EXPECT_EQ(counts(), (std::vector<std::int64_t>{0, 0, 0}));
}

TEST_F(StoreTest, TheUnifiedInboxListsTheNewestInboxRowsOfEveryAccount) {
  save("a", "inbox", {summary(1, "", 100), summary(2, "", 300), summary(4, "", 300)});
  save("b", "inbox", {summary(3, "", 200), summary(5, "", 300)});
  save("a", "sent", {summary(6, "", 999)});
  EXPECT_EQ(uids(store_->Messages(ctx_, "", "", 4)), (std::vector<std::uint32_t>{5, 4, 2, 3}));
}

// A cache written before the inbox indexes existed: its rows read as before and the indexes are built at
// the next open, holding the rows that were already there.
TEST_F(StoreTest, ACacheFromBeforeTheInboxIndexesGainsThem) {
  save("a", "inbox", {unread(summary(1, "", 100)), read(summary(2, "", 200))});
  save("b", "inbox", {unread(summary(3, "", 300))});
  store_.reset();
  {
    auto db = raw();
    for (const char* index : {"messages_inbox_date", "messages_inbox_seen"}) {
      ASSERT_FALSE(db->execute(ctx_, std::string("DROP INDEX ") + index));
    }
  }
  ASSERT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'messages_inbox_%'"), 0);
  reopen();
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'messages_inbox_%'"), 2);
  EXPECT_EQ(uids(store_->Messages(ctx_, "", "", 0)), (std::vector<std::uint32_t>{3, 2, 1}));
  EXPECT_EQ(store_->CountUnread(ctx_, ""), 2);
  EXPECT_EQ(count("SELECT count(*) FROM messages INDEXED BY messages_inbox_seen WHERE folder = 'inbox' AND seen = 0"),
            2);
  auto db = raw();
  auto check = db->query(ctx_, "PRAGMA integrity_check");
  ASSERT_TRUE(check && !check->empty());
  EXPECT_EQ(store::asText(check->front().front()), "ok");
}

}  // namespace
