// Folder lists and cached messages: saving, listing, bodies, flags, moves, unread counts and account removal.
#include "store_fixture.h"

namespace {

using storetest::StoreTest;
using storetest::summary;

TEST_F(StoreTest, FoldersKeepTheirOrderAndAreReplacedWhole) {
  // Folders are saved per account as an ordered list. The list mixes CJK names with a
  // modified-UTF-7 style entry.
  const std::vector<store::Folder> first{
      {"inbox", "收件箱", "inbox", "INBOX", "inbox", 3, 10},
      {"sent", "已发送", "send", "Sent Messages", "sent", 0, 4},
      {"Work/项目", "项目", "folder", "Work/&mF52rg-", "", 1, 1},
  };
  ASSERT_FALSE(store_->SaveFolders(ctx_, "a", first));
  // Account b's single folder shows below that replacing or clearing a's list leaves b untouched.
  ASSERT_FALSE(store_->SaveFolders(ctx_, "b", {{"inbox", "Inbox", "inbox", "INBOX", "inbox", 0, 0}}));
  EXPECT_EQ(store_->Folders(ctx_, "a"), first);

  // Saving a shorter, reordered list replaces the old one entirely. The dropped "sent" entry does
  // not linger, and the new order is kept.
  const std::vector<store::Folder> reordered{first[2], first[0]};
  ASSERT_FALSE(store_->SaveFolders(ctx_, "a", reordered));
  EXPECT_EQ(store_->Folders(ctx_, "a"), reordered);

  // An empty list clears the account's folders and still succeeds.
  ASSERT_FALSE(store_->SaveFolders(ctx_, "a", {}));
  EXPECT_EQ(store_->Folders(ctx_, "a"), std::vector<store::Folder>{});
  EXPECT_EQ(store_->Folders(ctx_, "b")->size(), 1u);
}

TEST_F(StoreTest, SummariesReadBackFieldForField) {
  mail::MessageSummary s;
  // This UID is above INT32_MAX, and the Size below is UINT32_MAX, so both fields must survive
  // storage as unsigned 32-bit values.
  s.UID = 4'000'000'000u;
  s.MessageID = "abc@example.com";
  s.InReplyTo = "parent@example.com";
  s.References = {"root@example.com", "parent@example.com"};
  s.From = {"张三", "zhang@example.cn"};
  s.To = {{"", "a@x.org"}, {"B \"Bee\"", "b@x.org"}};
  s.Cc = {{"C", "c@x.org"}};
  s.Subject = "季度报告 Q3";
  s.Preview = "请查收附件…";
  // The message is dated at a +08:00 offset.
  s.Date = base::Time::fromUnix(1'690'000'000, 8 * 3600);
  s.Size = 4'294'967'295u;
  s.Seen = true;
  s.Flagged = true;
  s.HasAttachments = true;
  mail::MessageSummary undated = summary(7, "no date");
  undated.Date = base::Time();
  save("acc", "inbox", {s, undated});

  auto messages = store_->Messages(ctx_, "acc", "inbox", 0);
  ASSERT_TRUE(messages) << messages.error();
  ASSERT_EQ(messages->size(), 2u);
  const store::CachedMessage& m = (*messages)[0];
  EXPECT_EQ(m.AccountID, "acc");
  EXPECT_EQ(m.Folder, "inbox");
  EXPECT_FALSE(m.HasBody);
  // CachedAt comes from the fixture's clock, fixedNow.
  EXPECT_TRUE(m.CachedAt.equal(storetest::fixedNow()));
  // The date comes back as the same instant in the local zone.
  EXPECT_TRUE(m.Date.equal(s.Date));
  // The offset is not stored. It comes back as the local zone's offset at that instant.
  EXPECT_EQ(m.Date.offsetSeconds(), base::localOffsetAt(1'690'000'000));
  // Copying the cached row into a MessageSummary drops the cache-only fields. Once the date is
  // restored, every other field must equal the original.
  mail::MessageSummary back = m;
  back.Date = s.Date;
  EXPECT_EQ(back, s);

  // The undated message comes last: a zero date sorts after every real date.
  EXPECT_EQ((*messages)[1].UID, 7u);
  EXPECT_TRUE((*messages)[1].Date.isZero());  // 0 is no date, not 1 January 1970
}

TEST_F(StoreTest, ResavingKeepsTheBodyAndTakesTheServerFlags) {
  save("acc", "inbox", {summary(1, "old subject")});
  ASSERT_FALSE(store_->SaveBody(ctx_, "acc", "inbox", 1, "body text", "<p>body</p>"));
  // Body and flag are set locally before the server's copy is saved again.
  ASSERT_FALSE(store_->SetFlagged(ctx_, "acc", "inbox", 1, true));

  mail::MessageSummary fromServer = summary(1, "new subject");
  fromServer.Seen = false;  // another client marked it unread
  // The resave replaces subject, Seen and Flagged with the server's values, including clearing the
  // local flag. It keeps the cached body, as the checks below show.
  save("acc", "inbox", {fromServer});

  auto messages = store_->Messages(ctx_, "acc", "inbox", 0);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ((*messages)[0].Subject, "new subject");
  EXPECT_TRUE((*messages)[0].HasBody);
  EXPECT_FALSE((*messages)[0].Seen);
  EXPECT_FALSE((*messages)[0].Flagged);
  auto body = store_->Body(ctx_, "acc", "inbox", 1);
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->Found);
  EXPECT_EQ(body->Text, "body text");
  EXPECT_EQ(body->HTML, "<p>body</p>");
  // Saving an empty list is a no-op, not an error.
  EXPECT_FALSE(store_->SaveSummaries(ctx_, "acc", "inbox", {}));
}

TEST_F(StoreTest, ListsSelectFolderStarredAllAndUnifiedInbox) {
  auto flagged = [](mail::MessageSummary s) {
    s.Flagged = true;
    return s;
  };
  // The third argument is the date, and ties are deliberate. a2 and a3 share 300, so UID order
  // decides between them.
  save("a", "inbox", {summary(1, "a1", 100), flagged(summary(2, "a2", 300)), summary(3, "a3", 300)});
  save("a", "sent", {flagged(summary(4, "a4", 200)), summary(5, "a5", 500)});
  save("b", "inbox", {summary(6, "b6", 250), flagged(summary(7, "b7", 50))});
  save("b", "Archive/2023", {summary(8, "b8", 400)});

  struct Case {
    const char* account;
    const char* folder;
    std::vector<std::uint32_t> expected;
  };
  // Worked example for the unified inbox, which lists only inbox rows: a3 (300), a2 (300), b6
  // (250), a1 (100), b7 (50). This gives 3, 2, 6, 1, 7. "starred" takes flagged rows from any
  // folder. "all" takes every folder. An empty folder means the inbox.
  const Case cases[] = {
      {"a", "inbox", {3, 2, 1}},  // equal dates: the higher UID first
      {"a", "", {3, 2, 1}},
      {"", "", {3, 2, 6, 1, 7}},  // unified inbox
      {"a", "starred", {2, 4}},
      {"", "starred", {2, 4, 7}},
      {"a", "all", {5, 3, 2, 4, 1}},
      {"", "all", {5, 8, 3, 2, 6, 4, 1, 7}},
      {"b", "Archive/2023", {8}},
      {"a", "Archive/2023", {}},
      {"a", "no such folder", {}},
      {"nobody", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uids(store_->Messages(ctx_, c.account, c.folder, 0)), c.expected)
        << "account " << c.account << ", folder " << c.folder;
  }
}

TEST_F(StoreTest, ListLimit) {
  std::vector<mail::MessageSummary> many;
  for (std::uint32_t uid = 1; uid <= 250; ++uid) many.push_back(summary(uid, "m"));
  save("acc", "inbox", many);
  // A limit of 0 or a negative limit falls back to 200.
  EXPECT_EQ(store_->Messages(ctx_, "acc", "inbox", 0)->size(), 200u);
  EXPECT_EQ(store_->Messages(ctx_, "acc", "inbox", -5)->size(), 200u);
  // Larger limits are honored up to the row count.
  EXPECT_EQ(store_->Messages(ctx_, "acc", "inbox", 1000)->size(), 250u);
  // With equal dates, the highest UIDs come first.
  EXPECT_EQ(uids(store_->Messages(ctx_, "acc", "inbox", 3)), (std::vector<std::uint32_t>{250, 249, 248}));
}

TEST_F(StoreTest, Bodies) {
  save("acc", "inbox", {summary(1, "plain"), summary(2, "html only"), summary(3, "empty text"), summary(4, "none")});
  ASSERT_FALSE(store_->SaveBody(ctx_, "acc", "inbox", 1, "hello", ""));
  ASSERT_FALSE(store_->SaveBody(ctx_, "acc", "inbox", 2, "", "<b>hi</b>"));
  ASSERT_FALSE(store_->SaveBody(ctx_, "acc", "inbox", 3, "", ""));
  // A message that is not cached: success, and nothing appears.
  ASSERT_FALSE(store_->SaveBody(ctx_, "acc", "inbox", 99, "ghost", ""));
  ASSERT_FALSE(store_->SaveBody(ctx_, "acc", "sent", 1, "wrong folder", ""));
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 4);

  struct Case {
    std::uint32_t uid;
    store::CachedBody expected;
  };
  // Found tells an empty stored body apart from no body at all. UID 3 has empty strings and Found
  // true, while UID 4 has Found false.
  const Case cases[] = {
      {1, {"hello", "", true}},
      {2, {"", "<b>hi</b>", true}},
      {3, {"", "", true}},  // empty but not NULL is a body
      {4, {"", "", false}},
      {99, {"", "", false}},
  };
  for (const Case& c : cases) {
    auto body = store_->Body(ctx_, "acc", "inbox", c.uid);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->Text, c.expected.Text) << c.uid;
    EXPECT_EQ(body->HTML, c.expected.HTML) << c.uid;
    EXPECT_EQ(body->Found, c.expected.Found) << c.uid;
  }

  // Saving a body marks the message read in the cache.
  auto messages = store_->Messages(ctx_, "acc", "inbox", 0);
  ASSERT_TRUE(messages);
  // Only UID 4 never got a body, so it alone stays unseen and without HasBody. The empty body of
  // UID 3 still counts.
  for (const auto& m : *messages) {
    EXPECT_EQ(m.Seen, m.UID != 4) << m.UID;
    EXPECT_EQ(m.HasBody, m.UID != 4) << m.UID;
  }
}

TEST_F(StoreTest, SeenAndFlaggedChangeOneMessage) {
  save("acc", "inbox", {summary(1, "x"), summary(2, "y")});
  // The same UID in another folder shows that the updates are keyed by folder as well as UID.
  save("acc", "sent", {summary(1, "same uid elsewhere")});
  ASSERT_FALSE(store_->SetSeen(ctx_, "acc", "inbox", 1, true));
  ASSERT_FALSE(store_->SetFlagged(ctx_, "acc", "inbox", 1, true));
  // An absent UID is not an error.
  ASSERT_FALSE(store_->SetSeen(ctx_, "acc", "inbox", 77, true));  // absent: no error
  auto all = store_->Messages(ctx_, "acc", "all", 0);
  ASSERT_TRUE(all);
  for (const auto& m : *all) {
    const bool target = m.Folder == "inbox" && m.UID == 1;
    EXPECT_EQ(m.Seen, target) << m.Folder << m.UID;
    EXPECT_EQ(m.Flagged, target) << m.Folder << m.UID;
  }
  // Clearing both flags leaves no seen or flagged row anywhere.
  ASSERT_FALSE(store_->SetSeen(ctx_, "acc", "inbox", 1, false));
  ASSERT_FALSE(store_->SetFlagged(ctx_, "acc", "inbox", 1, false));
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE seen = 1 OR flagged = 1"), 0);
}

TEST_F(StoreTest, MoveMessage) {
  save("acc", "inbox", {summary(5, "moving"), summary(6, "staying")});
  // The archive already holds UID 6, which is used below to test a collision.
  save("acc", "archive", {summary(6, "replaced in archive")});
  ASSERT_FALSE(store_->SaveBody(ctx_, "acc", "inbox", 5, "body travels along", ""));

  // The moved row keeps its UID, and its body goes with it.
  ASSERT_FALSE(store_->MoveMessage(ctx_, "acc", "inbox", 5, "archive"));
  EXPECT_EQ(uids(store_->Messages(ctx_, "acc", "inbox", 0)), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(uids(store_->Messages(ctx_, "acc", "archive", 0)), (std::vector<std::uint32_t>{6, 5}));
  EXPECT_TRUE(store_->Body(ctx_, "acc", "archive", 5)->Found);

  // Onto a UID the target already holds: the moved row replaces it.
  ASSERT_FALSE(store_->MoveMessage(ctx_, "acc", "inbox", 6, "archive"));
  auto archive = store_->Messages(ctx_, "acc", "archive", 0);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->size(), 2u);
  EXPECT_EQ((*archive)[0].Subject, "staying");
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 2);
  // The replaced row's index entry went with it.
  EXPECT_EQ(count("SELECT count(*) FROM messages_fts"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH '\"replaced\"'"), 0);

  // Moving an absent UID is not an error and changes nothing.
  ASSERT_FALSE(store_->MoveMessage(ctx_, "acc", "inbox", 42, "archive"));  // absent: no error, no change
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 2);
}

TEST_F(StoreTest, CountUnreadCountsInboxes) {
  auto seen = [](mail::MessageSummary s) {
    s.Seen = true;
    return s;
  };
  save("a", "inbox", {summary(1, ""), summary(2, ""), summary(3, ""), seen(summary(4, ""))});
  save("a", "sent", {summary(5, ""), summary(6, "")});
  save("b", "inbox", {summary(1, ""), summary(2, "")});
  // Only unseen inbox rows count. Account a has 3, because UID 4 is seen and sent is ignored. The
  // empty account sums all inboxes (3 + 2 = 5), and an unknown account gives 0.
  EXPECT_EQ(store_->CountUnread(ctx_, "a"), 3);
  EXPECT_EQ(store_->CountUnread(ctx_, "b"), 2);
  EXPECT_EQ(store_->CountUnread(ctx_, ""), 5);
  EXPECT_EQ(store_->CountUnread(ctx_, "nobody"), 0);
}

TEST_F(StoreTest, DeleteAccountRemovesOnlyThatAccount) {
  for (const char* account : {"a", "b"}) {
    save(account, "inbox", {summary(1, std::string("subject of ") + account)});
    ASSERT_FALSE(store_->SaveFolders(ctx_, account, {{"inbox", "Inbox", "", "INBOX", "", 0, 1}}));
  }
  auto db = raw();
  for (const char* account : {"a", "b"}) {
    // The drafts and outbox rows are inserted directly, so the deletion is tested on every table
    // that has an account_id.
    ASSERT_FALSE(db->execute(ctx_, "INSERT INTO drafts (id, account_id) VALUES (?, ?)",
                             {std::string("d-") + account, account}));
    ASSERT_FALSE(db->execute(ctx_, "INSERT INTO outbox (id, account_id) VALUES (?, ?)",
                             {std::string("o-") + account, account}));
  }

  // An empty account ID deletes nothing and is not an error.
  ASSERT_FALSE(store_->DeleteAccount(ctx_, ""));  // nothing happens
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 2);

  ASSERT_FALSE(store_->DeleteAccount(ctx_, "a"));
  // In each table, every row of a is gone and b's single row remains.
  for (const char* table : {"messages", "folders", "drafts", "outbox"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE account_id = 'a'"), 0) << table;
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE account_id = 'b'"), 1) << table;
  }
  // Only b's message is left in the full-text index.
  EXPECT_EQ(count("SELECT count(*) FROM messages_fts"), 1);
}

TEST_F(StoreTest, ReopeningKeepsTheCache) {
  save("acc", "inbox", {summary(1, "kept")});
  ASSERT_FALSE(store_->SaveBody(ctx_, "acc", "inbox", 1, "body", ""));
  // Reopening twice must not add schema objects, and must keep the cached rows, the body and
  // full-text search.
  const std::int64_t schemaObjects = count("SELECT count(*) FROM sqlite_schema");
  reopen();
  reopen();
  EXPECT_TRUE(store_->FTS());
  EXPECT_EQ(uids(store_->Messages(ctx_, "acc", "inbox", 0)), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(store_->Body(ctx_, "acc", "inbox", 1)->Text, "body");
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema"), schemaObjects);
}

}  // namespace
