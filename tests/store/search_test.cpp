// Search: the trigram index for three or more characters, the LIKE scan for shorter queries, without an
// index, or when the index query fails; hostile queries are plain text.
#include <algorithm>

#include "store_fixture.h"

namespace {

using storetest::ScratchDir;
using storetest::StoreTest;
using storetest::summary;

mail::MessageSummary message(std::uint32_t uid, std::string subject, std::string fromName, std::string fromEmail,
                             std::string preview, std::int64_t date) {
  mail::MessageSummary s = summary(uid, std::move(subject), date);
  s.From = {std::move(fromName), std::move(fromEmail)};
  s.Preview = std::move(preview);
  return s;
}

class SearchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    save("a", "inbox",
         {
             message(1, "Quarterly report for Q3", "Alice Zhang", "alice@example.com", "numbers inside", 1000),
             message(2, "项目进度汇报", "王小明", "xiaoming@corp.cn", "本周项目进度如下", 2000),
             message(3, "Lunch", "Bob", "bob@example.com", "see the report tomorrow", 3000),
             message(4, "html only", "Carol", "carol@example.com", "", 4000),
         });
    save("a", "sent", {message(5, "项目预算", "Me", "me@example.com", "", 5000)});
    save("b", "inbox", {message(6, "Weekly report", "Dan", "dan@other.org", "", 6000)});
    ASSERT_FALSE(store_->SaveBody(ctx_, "a", "inbox", 1, "The attached spreadsheet has the numbers.", ""));
    ASSERT_FALSE(store_->SaveBody(ctx_, "a", "inbox", 4, "", "<p>secretword in markup</p>"));
  }

  // The UIDs found, in result order.
  std::vector<std::uint32_t> find(std::string_view query, std::string_view account = "", int limit = 0) {
    return uids(store_->Search(ctx_, account, query, limit));
  }
  // The UIDs found, sorted (for the relevance-ordered path, whose order is the index's business).
  std::vector<std::uint32_t> findSorted(std::string_view query) {
    auto found = find(query);
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(SearchTest, BlankQueriesFindNothing) {
  for (const char* query : {"", "   ", "\t\n ", "\u3000"}) {
    auto found = store_->Search(ctx_, "", query, 0);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty()) << query;
  }
}

TEST_F(SearchTest, IndexFindsAnySubstringOfThreeOrMoreCharacters) {
  ASSERT_TRUE(store_->FTS());
  struct Case {
    const char* query;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"report", {1, 3, 6}},          // subject and preview
      {"REPORT", {1, 3, 6}},          // letter case does not matter
      {"  report  ", {1, 3, 6}},      // surrounding space is trimmed
      {"项目进", {2}},                // Chinese, no word breaking needed
      {"项目进度汇报", {2}},
      {"xiaoming@corp.cn", {2}},      // sender address
      {"ice Zhang alice@", {1}},      // sender is name, space, address
      {"spreadsheet", {1}},           // plain-text body
      {"secretword", {}},             // HTML bodies are not indexed
      {"html only", {4}},             // but that message's subject is
      {"no such text", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(findSorted(c.query), c.expected) << c.query;
}

TEST_F(SearchTest, IndexResultsComeByRelevance) {
  mail::MessageSummary strong = message(10, "budget budget budget", "Eve", "eve@example.com", "budget", 100);
  mail::MessageSummary weak = message(11, "misc", "Eve", "eve@example.com", "", 9000);  // newer
  save("c", "inbox", {strong, weak});
  std::string longBody(4000, 'x');
  longBody += " budget ";
  longBody += std::string(4000, 'y');
  ASSERT_FALSE(store_->SaveBody(ctx_, "c", "inbox", 11, longBody, ""));
  EXPECT_EQ(find("budget", "c"), (std::vector<std::uint32_t>{10, 11}));
}

TEST_F(SearchTest, ShortQueriesScanNewestFirst) {
  // Two characters are too short for trigrams even though the index exists.
  EXPECT_EQ(find("项目"), (std::vector<std::uint32_t>{5, 2}));
  EXPECT_EQ(find("Q3"), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(find("q3"), (std::vector<std::uint32_t>{1}));  // LIKE ignores ASCII letter case
  EXPECT_EQ(find("@"), (std::vector<std::uint32_t>{6, 5, 4, 3, 2, 1}));
}

TEST_F(SearchTest, AccountAndLimit) {
  EXPECT_EQ(findSorted("report"), (std::vector<std::uint32_t>{1, 3, 6}));
  EXPECT_EQ(find("report", "b"), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(find("项目", "a"), (std::vector<std::uint32_t>{5, 2}));  // every folder of the account
  EXPECT_EQ(find("项目", "b"), (std::vector<std::uint32_t>{}));

  std::vector<mail::MessageSummary> many;
  for (std::uint32_t uid = 100; uid < 250; ++uid) many.push_back(summary(uid, "invoice"));
  save("d", "inbox", many);
  EXPECT_EQ(find("invoice").size(), 100u);
  EXPECT_EQ(find("invoice", "", -1).size(), 100u);
  EXPECT_EQ(find("invoice", "", 7).size(), 7u);
  EXPECT_EQ(find("in", "d", 500).size(), 150u);
}

TEST_F(SearchTest, HostileQueriesAreSearchedAsTyped) {
  const std::vector<std::string> subjects{
      R"(say "hello" world)", "cats OR dogs", "NEAR(alpha beta)", "wild*card", "subject:colon", "a_b literal",
      "100% sure",           "it's mine",    "{x y} ^start",      "-minus +plus", "cats", "dogs",
      "alpha then beta",     "wildly",       "axb",
  };
  std::vector<mail::MessageSummary> rows;
  for (std::uint32_t i = 0; i < subjects.size(); ++i) {
    rows.push_back(message(100 + i, subjects[i], "Nobody", "nobody@example.com", "", 10'000 + i));
  }
  save("h", "inbox", rows);

  struct Case {
    std::string query;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {R"("hello")", {100}},       // quotes are text, not phrase syntax
      {R"(say "hel)", {100}},      // an unbalanced quote is no syntax error
      {"cats OR dogs", {101}},     // one phrase, not an alternative
      {"NEAR(alpha beta)", {102}},
      {"wild*", {103}},            // no prefix query
      {"subject:colon", {104}},    // no column filter
      {"a_b", {105}},              // three characters: the index matches the underscore literally
      {"it's", {107}},
      {"{x y} ^st", {108}},
      {"-minus +plus", {109}},
      {"% s", {106}},
  };
  for (const Case& c : cases) {
    auto found = store_->Search(ctx_, "h", c.query, 0);
    ASSERT_TRUE(found) << c.query << ": " << found.error();
    std::vector<std::uint32_t> got;
    for (const auto& m : *found) got.push_back(m.UID);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.query;
  }
  // Shorter queries go to LIKE, where % and _ are wildcards as the user may mean them.
  EXPECT_EQ(find("\"", "h"), (std::vector<std::uint32_t>{100}));
  EXPECT_EQ(find("%", "h").size(), subjects.size());
}

TEST_F(SearchTest, IndexFollowsInsertsUpdatesAndDeletes) {
  save("a", "inbox", {message(20, "plain", "Z", "z@example.com", "", 100)});
  EXPECT_EQ(find("afterwards"), (std::vector<std::uint32_t>{}));
  ASSERT_FALSE(store_->SaveBody(ctx_, "a", "inbox", 20, "a body that arrived afterwards", ""));
  EXPECT_EQ(find("afterwards"), (std::vector<std::uint32_t>{20}));

  save("a", "inbox", {message(20, "renamed subject", "Z", "z@example.com", "", 100)});
  EXPECT_EQ(find("plain"), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(find("renamed"), (std::vector<std::uint32_t>{20}));
  EXPECT_EQ(find("afterwards"), (std::vector<std::uint32_t>{20}));  // the kept body stays indexed

  // Changes of columns outside the index keep the message findable.
  ASSERT_FALSE(store_->SetSeen(ctx_, "a", "inbox", 20, true));
  ASSERT_FALSE(store_->SetFlagged(ctx_, "a", "inbox", 20, true));
  ASSERT_FALSE(store_->MoveMessage(ctx_, "a", "inbox", 20, "archive"));
  EXPECT_EQ(find("renamed"), (std::vector<std::uint32_t>{20}));
  EXPECT_EQ(find("afterwards"), (std::vector<std::uint32_t>{20}));
  // A new sender address or preview replaces the old one in the index.
  save("a", "archive", {message(20, "renamed subject", "Z", "new-address@example.com", "fresh preview", 100)});
  EXPECT_EQ(find("z@example.com"), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(find("new-address"), (std::vector<std::uint32_t>{20}));
  EXPECT_EQ(find("fresh prev"), (std::vector<std::uint32_t>{20}));

  ASSERT_FALSE(store_->DeleteAccount(ctx_, "a"));
  EXPECT_EQ(find("renamed"), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(count("SELECT count(*) FROM messages_fts"), count("SELECT count(*) FROM messages"));
}

TEST_F(SearchTest, DamagedIndexFallsBackToTheScan) {
  auto db = raw();
  ASSERT_FALSE(db->execute(ctx_, "DROP TABLE messages_fts_data"));
  ASSERT_FALSE(db->query(ctx_, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH '\"report\"'"));
  // Same matches, now newest first.
  EXPECT_EQ(find("report"), (std::vector<std::uint32_t>{6, 3, 1}));
}

TEST(SearchWithoutIndex, ScansWhenTheIndexCannotBeCreated) {
  // An index that already uses the name makes the virtual table impossible, as a build without FTS5 would.
  ScratchDir scratch;
  {
    auto db = store::Database::open(scratch.sub("ostra-mail.db"));
    ASSERT_TRUE(db);
    ASSERT_FALSE((*db)->execute(base::Context(), "CREATE TABLE other (x)"));
    ASSERT_FALSE((*db)->execute(base::Context(), "CREATE INDEX messages_fts ON other (x)"));
  }
  const base::Context ctx;
  auto opened = store::Store::Open(ctx, scratch.path().string());
  ASSERT_TRUE(opened) << opened.error();
  store::Store& s = **opened;
  EXPECT_FALSE(s.FTS());

  ASSERT_FALSE(s.SaveSummaries(ctx, "acc", "inbox", {summary(1, "Quarterly REPORT"), summary(2, "lunch")}));
  ASSERT_FALSE(s.SaveBody(ctx, "acc", "inbox", 2, "the report is attached", ""));
  auto found = s.Search(ctx, "", "Report", 0);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);  // ASCII letter case is ignored; newest first
  EXPECT_EQ((*found)[0].UID, 2u);
  EXPECT_EQ((*found)[1].UID, 1u);
}

}  // namespace

// The statements as first written, run on a second connection: the store's faster forms must return the
// same rows in the same order. The rows repeat texts and dates so that ties in relevance and in date abound.
class SearchShapeTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const std::vector<std::string> subjects{"会议纪要 weekly", "Invoice 会议", "invoice", "报告",
                                            "Weekly REPORT"};
    for (const std::string account : {"a", "b"}) {
      std::vector<mail::MessageSummary> batch;
      for (std::uint32_t uid = 1; uid <= 300; ++uid) {
        mail::MessageSummary s = summary(uid, subjects[uid % subjects.size()], 1'600'000'000 + uid / 7);
        s.Preview = uid % 3 == 0 ? "关于会议的通知" : "nothing here";
        s.From = {uid % 4 == 0 ? "Zhang Invoice" : "王芳", "wf@corp.example.cn"};
        batch.push_back(std::move(s));
      }
      save(account, folderOf(account), batch);
    }
    for (std::uint32_t uid = 1; uid <= 300; uid += 5) {
      ASSERT_FALSE(store_->SaveBody(ctx_, "a", "inbox", uid, uid % 2 ? "The INVOICE is attached. 会议" : "", ""));
    }
  }
  static std::string folderOf(const std::string& account) { return account == "a" ? "inbox" : "sent"; }

  // (account, folder, uid) of each result, in order.
  static std::vector<std::string> keys(const std::vector<store::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
      out.push_back(store::asText(row[0]) + "/" + store::asText(row[1]) + "/" + store::asText(row[2]));
    }
    return out;
  }
  static std::vector<std::string> keys(const std::vector<store::CachedMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.AccountID + "/" + m.Folder + "/" + std::to_string(m.UID));
    return out;
  }
};

TEST_F(SearchShapeTest, IndexOrderIsFts5RankOrderTiesIncluded) {
  ASSERT_TRUE(store_->FTS());
  auto db = raw();
  for (const std::string query : {"invoice", "会议纪要", "weekly", "wf@corp", "关于会议"}) {
    for (const std::string account : {"", "a"}) {
      for (int limit : {7, 100, 1000}) {
        SCOPED_TRACE(query + " account '" + account + "' limit " + std::to_string(limit));
        auto expected = db->query(ctx_,
                                  "SELECT m.account_id, m.folder, m.uid FROM messages_fts JOIN messages AS m "
                                  "ON m.rowid = messages_fts.rowid WHERE messages_fts MATCH ? "
                                  "AND (? = '' OR m.account_id = ?) ORDER BY rank LIMIT ?",
                                  {"\"" + query + "\"", account, account, limit});
        ASSERT_TRUE(expected) << expected.error();
        ASSERT_FALSE(expected->empty());
        auto found = store_->Search(ctx_, account, query, limit);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(keys(*found), keys(*expected));
      }
    }
  }
}

TEST_F(SearchShapeTest, ScanMatchesLikeNewestFirstTiesIncluded) {
  auto db = raw();
  // Queries of one or two characters take the scan; their % and _ stay wildcards.
  for (const std::string query : {"会议", "IN", "re", "王", "会%", "%议", "_n", "zz"}) {
    for (const std::string account : {"", "b"}) {
      SCOPED_TRACE(query + " account '" + account + "'");
      const std::string pattern = "%" + query + "%";
      auto expected = db->query(ctx_,
                                "SELECT m.account_id, m.folder, m.uid FROM messages AS m WHERE (? = '' OR "
                                "m.account_id = ?) AND (m.subject LIKE ? OR m.from_name LIKE ? OR m.from_email LIKE ? "
                                "OR m.preview LIKE ? OR m.body_text LIKE ?) ORDER BY m.date DESC LIMIT ?",
                                {account, account, pattern, pattern, pattern, pattern, pattern, 150});
      ASSERT_TRUE(expected) << expected.error();
      auto found = store_->Search(ctx_, account, query, 150);
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(keys(*found), keys(*expected));
    }
  }
}

namespace {

// Every ranked search of the shape fixture, as (account, folder, uid) keys in result order.
std::vector<std::vector<std::string>> rankedResults(store::Store& s, const base::Context& ctx) {
  std::vector<std::vector<std::string>> out;
  for (const std::string query : {"invoice", "会议纪要", "weekly", "wf@corp", "关于会议", "attached. 会议"}) {
    for (const std::string account : {"", "a", "b"}) {
      for (int limit : {7, 1000}) {
        auto found = s.Search(ctx, account, query, limit);
        if (!found) ADD_FAILURE() << found.error();
        std::vector<std::string> keys;
        for (const auto& m : found ? *found : std::vector<store::CachedMessage>{}) {
          keys.push_back(m.AccountID + "/" + m.Folder + "/" + std::to_string(m.UID));
        }
        out.push_back(std::move(keys));
      }
    }
  }
  return out;
}

}  // namespace

// The fixture's bodies were saved one transaction each: a segment each, which the index leaves unmerged
// up to its merge threshold. Merging them must not change a single result or its place.
TEST_F(SearchShapeTest, MergingTheIndexKeepsEveryResultInPlace) {
  ASSERT_TRUE(store_->FTS());
  const std::string segments = "SELECT count(DISTINCT segid) FROM messages_fts_idx";
  const std::int64_t before = count(segments);
  const auto expected = rankedResults(*store_, ctx_);
  ASSERT_FALSE(expected.front().empty());

  ASSERT_FALSE(store_->MergeIndex(ctx_));
  EXPECT_LT(count(segments), before);
  EXPECT_EQ(rankedResults(*store_, ctx_), expected);
  // Nothing is left to merge the second time, and the index still follows writes.
  ASSERT_FALSE(store_->MergeIndex(ctx_));
  ASSERT_FALSE(store_->SaveBody(ctx_, "b", "sent", 2, "an unmistakable zebracorn", ""));
  auto found = store_->Search(ctx_, "", "zebracorn", 0);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].UID, 2u);
}

// A cache written before the index had merge settings (its config table holds only the version, or only
// the first setting) opens with the settings added, answers exactly as it did, and takes writes and merges.
TEST_F(SearchShapeTest, CacheWithoutMergeSettingsOpensAndAnswersAlike) {
  ASSERT_TRUE(store_->FTS());
  const std::string settings = "SELECT count(*) FROM messages_fts_config WHERE (k = 'automerge' AND v = 16) OR "
                               "(k = 'crisismerge' AND v = 64)";
  EXPECT_EQ(count(settings), 2);
  for (const char* older : {"DELETE FROM messages_fts_config WHERE k <> 'version'",
                            "DELETE FROM messages_fts_config WHERE k = 'crisismerge'"}) {
    store_.reset();
    {
      auto db = raw();
      ASSERT_FALSE(db->execute(ctx_, older));
    }
    EXPECT_LT(count(settings), 2) << older;
    reopen();
    ASSERT_TRUE(store_->FTS());
    EXPECT_EQ(count(settings), 2) << older;
  }
  const auto before = rankedResults(*store_, ctx_);
  ASSERT_FALSE(store_->MergeIndex(ctx_));
  EXPECT_EQ(rankedResults(*store_, ctx_), before);
  save("a", "inbox", {summary(900, "zebracorn minutes")});
  EXPECT_EQ(uids(store_->Search(ctx_, "a", "zebracorn", 0)), std::vector<std::uint32_t>{900});
}
