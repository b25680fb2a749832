// The outbox's send states: claiming, the undo's conditional removal, failures that wait for the user or
// for new credentials, releasing network failures, and a cache made before the states existed.
#include "store_fixture.h"

namespace {

using storetest::StoreTest;

base::Time at(std::int64_t seconds) { return base::Time::fromUnix(seconds); }

class OutboxStateTest : public StoreTest {
 protected:
  void enqueue(const std::string& id, const std::string& account = "a", std::int64_t due = 1'700'000'000) {
    store::OutboxItem item{.ID = id, .AccountID = account, .Payload = "{}", .NextAttempt = at(due)};
    ASSERT_FALSE(store_->Enqueue(ctx_, item));
  }
  store::OutboxItem item(const std::string& id) {
    auto rows = store_->Outbox(ctx_);
    EXPECT_TRUE(rows) << rows.error();
    for (const store::OutboxItem& row : rows ? *rows : std::vector<store::OutboxItem>{}) {
      if (row.ID == id) return row;
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }
};

TEST_F(OutboxStateTest, OnlyOneClaimWinsAndAClaimedItemCannotBeTakenBack) {
  enqueue("q-1");
  auto first = store_->ClaimOutbox(ctx_, "q-1");
  auto second = store_->ClaimOutbox(ctx_, "q-1");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  EXPECT_EQ(item("q-1").State, "sending");

  // The undo's removal refuses a claimed item, also once it is recorded as sent.
  for (const char* stage : {"sending", "sent"}) {
    SCOPED_TRACE(stage);
    if (std::string_view(stage) == "sent") {
      ASSERT_FALSE(store_->MarkOutboxSent(ctx_, "q-1"));
    }
    auto removed = store_->RemoveUnclaimedOutbox(ctx_, "q-1");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_EQ(item("q-1").State, stage);
  }
  // A claim after the undo removed it finds nothing to send.
  enqueue("q-2");
  auto removed = store_->RemoveUnclaimedOutbox(ctx_, "q-2");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  auto late = store_->ClaimOutbox(ctx_, "q-2");
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
}

TEST_F(OutboxStateTest, FailuresReleasesAndRetriesMoveOnlyTheItemsTheyName) {
  enqueue("q-net", "a", 1'700'000'000);
  enqueue("q-4xx", "a", 1'700'000'000);
  enqueue("q-other-account", "b", 1'700'000'000);
  enqueue("q-refused", "a", 1'700'000'000);
  enqueue("q-auth", "a", 1'700'000'000);
  ASSERT_FALSE(store_->MarkOutboxFailure(ctx_, "q-net", 1, "EOF", at(1'700'000'060), "queued", "network"));
  ASSERT_FALSE(store_->MarkOutboxFailure(ctx_, "q-4xx", 1, "451", at(1'700'000'060), "queued", "server"));
  ASSERT_FALSE(store_->MarkOutboxFailure(ctx_, "q-other-account", 1, "EOF", at(1'700'000'060), "queued", "network"));
  ASSERT_FALSE(store_->MarkOutboxFailure(ctx_, "q-refused", 1, "554 DT:SPM", at(1'700'000'000), "failed", "refused"));
  ASSERT_FALSE(store_->MarkOutboxFailure(ctx_, "q-auth", 1, "535", at(1'700'000'000), "paused", "auth"));

  // Account a synchronised: its network failure is due now; the 4xx and the other account wait on.
  ASSERT_FALSE(store_->ReleaseOutbox(ctx_, "a", "network", at(1'700'000'010)));
  EXPECT_EQ(item("q-net").NextAttempt, at(1'700'000'010));
  EXPECT_EQ(item("q-4xx").NextAttempt, at(1'700'000'060));
  EXPECT_EQ(item("q-other-account").NextAttempt, at(1'700'000'060));
  EXPECT_EQ(item("q-refused").State, "failed");
  EXPECT_EQ(item("q-refused").LastError, "554 DT:SPM");
  EXPECT_EQ(item("q-refused").Attempts, 1);

  // New credentials resume the paused item only; the user's retry takes the refused one back.
  ASSERT_FALSE(store_->ResumePausedOutbox(ctx_, "a", at(1'700'000'020)));
  EXPECT_EQ(item("q-auth").State, "queued");
  EXPECT_EQ(item("q-refused").State, "failed");
  ASSERT_FALSE(store_->RequeueOutbox(ctx_, "q-refused", at(1'700'000'030)));
  EXPECT_EQ(item("q-refused").State, "queued");
  EXPECT_EQ(item("q-refused").NextAttempt, at(1'700'000'030));

  // A retry never takes back an item a pass is sending.
  auto claimed = store_->ClaimOutbox(ctx_, "q-4xx");
  ASSERT_TRUE(claimed && *claimed);
  ASSERT_FALSE(store_->RequeueOutbox(ctx_, "q-4xx", at(1'700'000'040)));
  EXPECT_EQ(item("q-4xx").State, "sending");
}

TEST_F(OutboxStateTest, ACacheFromBeforeTheStatesKeepsItsRowsAsQueued) {
  store_.reset();
  ASSERT_TRUE(std::filesystem::remove(databasePath()));
  {
    auto db = raw();
    ASSERT_FALSE(db->execute(ctx_, R"(CREATE TABLE outbox (id TEXT PRIMARY KEY, account_id TEXT NOT NULL DEFAULT '',
      payload TEXT NOT NULL DEFAULT '', attachments TEXT NOT NULL DEFAULT '', attempts INTEGER NOT NULL DEFAULT 0,
      last_error TEXT NOT NULL DEFAULT '', next_attempt INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL DEFAULT 0))"));
    ASSERT_FALSE(db->execute(ctx_, "INSERT INTO outbox VALUES ('q-old', 'a', '{\"x\":1}', '/p/01-a.txt', 3, 'EOF', 5, 4)"));
    ASSERT_FALSE(db->close());
  }
  reopen();
  const store::OutboxItem old = item("q-old");
  EXPECT_EQ(old.State, "queued");
  EXPECT_EQ(old.Failure, "");
  EXPECT_EQ(old.Payload, "{\"x\":1}");
  EXPECT_EQ(old.Attempts, 3);
  EXPECT_EQ(old.AttachmentPaths, std::vector<std::string>{"/p/01-a.txt"});
  auto claimed = store_->ClaimOutbox(ctx_, "q-old");
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(*claimed);
  // Opening again finds the columns there and changes nothing.
  reopen();
  EXPECT_EQ(item("q-old").State, "sending");
}

}  // namespace
