// Drafts and the outbox: saving, reading back, ordering, removal and each outbox item's directory.
#include <sys/stat.h>

#include <fstream>

#include "store_fixture.h"

namespace {

using storetest::StoreTest;
namespace fs = std::filesystem;

// Builds a time from Unix seconds alone, giving fixed values to compare.
base::Time at(std::int64_t seconds) { return base::Time::fromUnix(seconds); }

TEST_F(StoreTest, DraftRoundTrip) {
  // Non-ASCII text, several addresses, identifier lists and paths with spaces must all come back
  // equal, field by field.
  store::Draft draft{
      .ID = "d-1",
      .AccountID = "acc",
      .To = "张三 <z@x.cn>, b@y.org",
      .Cc = "c@y.org",
      .Bcc = "hidden@y.org",
      .Subject = "Re: 计划",
      .Body = "line one\nline two",
      .InReplyTo = {"parent@x"},
      .References = {"root@x", "parent@x"},
      .AttachmentPaths = {"/home/u/a b.pdf", "/home/u/图.png"},
      .UpdatedAt = at(1'650'000'000),
  };
  ASSERT_FALSE(store_->SaveDraft(ctx_, draft));
  store::Draft loaded;
  auto found = store_->Draft(ctx_, "d-1", loaded);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(*found);
  EXPECT_EQ(loaded.ID, draft.ID);
  EXPECT_EQ(loaded.AccountID, draft.AccountID);
  EXPECT_EQ(loaded.To, draft.To);
  EXPECT_EQ(loaded.Cc, draft.Cc);
  EXPECT_EQ(loaded.Bcc, draft.Bcc);
  EXPECT_EQ(loaded.Subject, draft.Subject);
  EXPECT_EQ(loaded.Body, draft.Body);
  EXPECT_EQ(loaded.InReplyTo, draft.InReplyTo);
  EXPECT_EQ(loaded.References, draft.References);
  EXPECT_EQ(loaded.AttachmentPaths, draft.AttachmentPaths);
  EXPECT_TRUE(loaded.UpdatedAt.equal(draft.UpdatedAt));

  // An absent draft: not found, no error, and the record is emptied.
  found = store_->Draft(ctx_, "d-404", loaded);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  // The lookup clears the caller's record even when nothing is found, so no field of d-1 is left
  // in it.
  EXPECT_EQ(loaded.ID, "");
  EXPECT_TRUE(loaded.AttachmentPaths.empty());
  EXPECT_TRUE(loaded.UpdatedAt.isZero());
}

TEST_F(StoreTest, DraftEncodingsOnTheWayBack) {
  // raw gives direct database access, bypassing SaveDraft, so column values with stray whitespace
  // can be written as they stand.
  auto db = raw();
  ASSERT_FALSE(db->execute(ctx_,
                           "INSERT INTO drafts (id, in_reply_to, refs, attachments) VALUES ('d-raw', '  a@x \t b@y ', "
                           "'   ', '  /tmp/one.txt  \n\n \n/tmp/two.txt\r\n')"));
  store::Draft loaded;
  ASSERT_TRUE(store_->Draft(ctx_, "d-raw", loaded));
  // in_reply_to is split on whitespace, refs made of spaces only gives an empty list, attachments
  // are split into lines with each path trimmed and blank lines and the CRLF ending dropped, and
  // the absent update time reads as zero.
  EXPECT_EQ(loaded.InReplyTo, (std::vector<std::string>{"a@x", "b@y"}));
  EXPECT_TRUE(loaded.References.empty());
  EXPECT_EQ(loaded.AttachmentPaths, (std::vector<std::string>{"/tmp/one.txt", "/tmp/two.txt"}));
  EXPECT_TRUE(loaded.UpdatedAt.isZero());
}

TEST_F(StoreTest, SavingADraftAgainReplacesItAndReordersTheList) {
  store::Draft first{.ID = "d-1", .AccountID = "a", .Subject = "first", .UpdatedAt = at(100)};
  store::Draft second{.ID = "d-2", .AccountID = "a", .Subject = "second", .UpdatedAt = at(200)};
  store::Draft other{.ID = "d-3", .AccountID = "b", .Subject = "other account", .UpdatedAt = at(150)};
  for (store::Draft* d : {&first, &second, &other}) ASSERT_FALSE(store_->SaveDraft(ctx_, *d));

  auto ids = [&](std::string_view account) {
    std::vector<std::string> out;
    auto drafts = store_->Drafts(ctx_, account);
    if (!drafts) ADD_FAILURE() << drafts.error();
    for (const auto& d : drafts.value_or(std::vector<store::Draft>{})) out.push_back(d.ID + ":" + d.Subject);
    return out;
  };
  // Lists run newest UpdatedAt first: d-2 at 200 before d-1 at 100. The empty account lists every
  // account, which puts d-3 at 150 between them.
  EXPECT_EQ(ids("a"), (std::vector<std::string>{"d-2:second", "d-1:first"}));
  EXPECT_EQ(ids(""), (std::vector<std::string>{"d-2:second", "d-3:other account", "d-1:first"}));

  first.Subject = "first, edited";
  first.AttachmentPaths = {};
  first.UpdatedAt = at(300);
  // Saving d-1 again at 300 replaces its row rather than adding one (the count stays 3) and moves
  // it to the front.
  ASSERT_FALSE(store_->SaveDraft(ctx_, first));
  EXPECT_EQ(ids("a"), (std::vector<std::string>{"d-1:first, edited", "d-2:second"}));
  EXPECT_EQ(count("SELECT count(*) FROM drafts"), 3);

  ASSERT_FALSE(store_->DeleteDraft(ctx_, "d-1"));
  // Deleting a draft that is already gone is not an error.
  ASSERT_FALSE(store_->DeleteDraft(ctx_, "d-1"));  // already gone: still fine
  EXPECT_EQ(ids("a"), (std::vector<std::string>{"d-2:second"}));
}

TEST_F(StoreTest, DraftWithoutTimeGetsTheCurrentTime) {
  // Saving fills the caller's UpdatedAt from the store's clock, the fixture's fixed time here, and
  // the same value is stored.
  store::Draft draft{.ID = "d-now"};
  ASSERT_FALSE(store_->SaveDraft(ctx_, draft));
  EXPECT_TRUE(draft.UpdatedAt.equal(storetest::fixedNow()));
  store::Draft loaded;
  ASSERT_TRUE(store_->Draft(ctx_, "d-now", loaded));
  EXPECT_TRUE(loaded.UpdatedAt.equal(storetest::fixedNow()));
}

TEST_F(StoreTest, ItemsNeedAnID) {
  // Empty and whitespace-only IDs are refused for drafts and outbox items alike, and nothing is
  // written.
  for (const char* id : {"", "   ", "\t\n"}) {
    store::Draft draft{.ID = id, .Subject = "x"};
    EXPECT_EQ(store_->SaveDraft(ctx_, draft).message(), "store: draft has no ID");
    store::OutboxItem item{.ID = id, .Payload = "{}"};
    EXPECT_EQ(store_->Enqueue(ctx_, item).message(), "store: outbox item has no ID");
  }
  EXPECT_EQ(count("SELECT (SELECT count(*) FROM drafts) + (SELECT count(*) FROM outbox)"), 0);
}

TEST_F(StoreTest, OutboxRoundTripAndOrder) {
  store::OutboxItem later{.ID = "o-later", .AccountID = "a", .Payload = R"({"to":["x@y"]})",
                          .AttachmentPaths = {" /o/later/01-a.txt "}, .NextAttempt = at(2'000'000'000),
                          .CreatedAt = at(1'000)};
  store::OutboxItem now{.ID = "o-now", .AccountID = "a", .Payload = "payload", .CreatedAt = at(1'500)};
  store::OutboxItem sameTimeOlder{.ID = "o-older", .AccountID = "b", .NextAttempt = at(1'500), .CreatedAt = at(900)};
  for (store::OutboxItem* item : {&later, &now, &sameTimeOlder}) ASSERT_FALSE(store_->Enqueue(ctx_, *item));
  // A zero NextAttempt is filled from CreatedAt, so o-now is due at 1'500; fresh below has neither
  // time set, so both come from the clock.
  EXPECT_TRUE(now.NextAttempt.equal(at(1'500)));  // due at once: next attempt = creation

  store::OutboxItem fresh{.ID = "o-fresh"};
  ASSERT_FALSE(store_->Enqueue(ctx_, fresh));
  EXPECT_TRUE(fresh.CreatedAt.equal(storetest::fixedNow()));
  EXPECT_TRUE(fresh.NextAttempt.equal(storetest::fixedNow()));

  auto items = store_->Outbox(ctx_);
  ASSERT_TRUE(items) << items.error();
  std::vector<std::string> order;
  for (const auto& item : *items) order.push_back(item.ID);
  // Ordered by NextAttempt, then CreatedAt: o-older and o-now are both due at 1'500, and o-older
  // was created at 900, before 1'500; o-fresh, due at the fixture's clock, comes next, and o-later
  // last.
  EXPECT_EQ(order, (std::vector<std::string>{"o-older", "o-now", "o-fresh", "o-later"}));
  const store::OutboxItem& back = items->back();
  EXPECT_EQ(back.AccountID, "a");
  EXPECT_EQ(back.Payload, later.Payload);
  // The path was enqueued with spaces around it and comes back trimmed.
  EXPECT_EQ(back.AttachmentPaths, (std::vector<std::string>{"/o/later/01-a.txt"}));
  EXPECT_EQ(back.Attempts, 0);
  EXPECT_TRUE(back.NextAttempt.equal(later.NextAttempt));
  EXPECT_TRUE(back.CreatedAt.equal(later.CreatedAt));
}

TEST_F(StoreTest, RequeuingKeepsTheFirstCreationTime) {
  store::OutboxItem item{.ID = "o-1", .AccountID = "a", .Payload = "v1", .CreatedAt = at(1'000)};
  ASSERT_FALSE(store_->Enqueue(ctx_, item));
  // Enqueueing the same ID again replaces every field except CreatedAt, which keeps the first
  // value, 1'000, rather than 4'000.
  store::OutboxItem again{.ID = "o-1", .AccountID = "a2", .Payload = "v2", .AttachmentPaths = {"/p"}, .Attempts = 2,
                          .LastError = "timeout", .NextAttempt = at(5'000), .CreatedAt = at(4'000)};
  ASSERT_FALSE(store_->Enqueue(ctx_, again));
  auto items = store_->Outbox(ctx_);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  const store::OutboxItem& stored = items->front();
  EXPECT_EQ(stored.AccountID, "a2");
  EXPECT_EQ(stored.Payload, "v2");
  EXPECT_EQ(stored.AttachmentPaths, (std::vector<std::string>{"/p"}));
  EXPECT_EQ(stored.Attempts, 2);
  EXPECT_EQ(stored.LastError, "timeout");
  EXPECT_TRUE(stored.NextAttempt.equal(at(5'000)));
  EXPECT_TRUE(stored.CreatedAt.equal(at(1'000)));
}

TEST_F(StoreTest, AttemptsAndRemoval) {
  store::OutboxItem item{.ID = "o-1", .CreatedAt = at(1'000)};
  ASSERT_FALSE(store_->Enqueue(ctx_, item));
  // The call sets the attempt count, the last error and the next due time, and leaves the creation
  // time as it was.
  ASSERT_FALSE(store_->MarkOutboxAttempt(ctx_, "o-1", 3, "535 authentication failed", at(9'000)));
  auto items = store_->Outbox(ctx_);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->front().Attempts, 3);
  EXPECT_EQ(items->front().LastError, "535 authentication failed");
  EXPECT_TRUE(items->front().NextAttempt.equal(at(9'000)));
  EXPECT_TRUE(items->front().CreatedAt.equal(at(1'000)));

  auto dir = store_->OutboxDir("o-1");
  ASSERT_TRUE(dir) << dir.error();
  ASSERT_FALSE(store_->RemoveOutbox(ctx_, "o-1"));
  // Removing an item that is already gone is not an error.
  ASSERT_FALSE(store_->RemoveOutbox(ctx_, "o-1"));
  EXPECT_TRUE(store_->Outbox(ctx_)->empty());
  EXPECT_TRUE(fs::is_directory(*dir));  // the files are the caller's to remove
}

TEST_F(StoreTest, OutboxDirForSafeIDs) {
  // Dots-only names other than "." and "..", a leading dot, non-ASCII text and spaces are all
  // accepted; each gets its own directory under Dir()/outbox with mode 0700.
  for (const std::string id : {"o-1700000000-1", "...", ".hidden", "草稿 1", "a b"}) {
    auto dir = store_->OutboxDir(id);
    ASSERT_TRUE(dir) << id << ": " << dir.error();
    EXPECT_EQ(*dir, store_->Dir() + "/outbox/" + id);
    struct stat st{};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << id;
  }
  EXPECT_TRUE(store_->OutboxDir("o-1700000000-1"));  // exists already: fine
}

TEST_F(StoreTest, OutboxDirRefusesUnsafeIDsAndCreatesNothing) {
  // Refused: the empty ID, "." and "..", either kind of path separator, drive-style colons, the
  // characters * ? " < > | and an embedded NUL; isSafeItemID refuses each of them too.
  const std::string unsafe[] = {
      "",    ".",    "..",  "../escape", "a/b", "/abs", "a\\b", "..\\x", "c:", "C:\\x",
      "a*b", "a?b",  "a\"b", "<x>",      "a>b", "a|b",  std::string("a\0b", 3),
  };
  for (const std::string& id : unsafe) {
    auto dir = store_->OutboxDir(id);
    ASSERT_FALSE(dir) << id;
    EXPECT_EQ(dir.error().message(), "store: outbox ID has unsafe characters") << id;
    EXPECT_FALSE(store::isSafeItemID(id)) << id;
  }
  // A refused ID creates nothing, not even the parent outbox directory.
  EXPECT_FALSE(fs::exists(store_->Dir() + "/outbox"));
  EXPECT_FALSE(fs::exists(dir_.sub("escape")));
}

TEST_F(StoreTest, OutboxDirThatCannotBeCreated) {
  // A regular file at the outbox path makes mkdir fail, and the error names the path and the
  // system's reason.
  std::ofstream(store_->Dir() + "/outbox") << "a file where the directory belongs";
  auto dir = store_->OutboxDir("o-1");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "store: create outbox directory: mkdir " + store_->Dir() + "/outbox: Not a directory");
}

}  // namespace
