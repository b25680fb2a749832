// The message model: summaries, cached rows and drafts as list entries, draft previews, address lists, and
// saving summaries in the cache.
#include <gtest/gtest.h>

#include "app/message_model.h"
#include "store/store_fixture.h"

namespace {

using app::Message;

// Builds a summary with every field set, so each copy can be checked. With an empty messageID the
// model falls back to an ID built from account and UID, as in "acc#2".
mail::MessageSummary summary(std::uint32_t uid, std::string messageID = "") {
  mail::MessageSummary s;
  s.UID = uid;
  s.MessageID = std::move(messageID);
  s.From = {"Alice", "alice@example.com"};
  s.To = {{"Bob", "bob@example.com"}, {"", "carol@example.com"}};
  s.Cc = {{"Dan", "dan@example.com"}};
  s.Subject = "Hello";
  s.Preview = "first words";
  s.InReplyTo = "parent@example.com";
  s.References = {"root@example.com", "parent@example.com"};
  s.Date = base::Time::fromUnix(1'700'000'000);
  // Seen false is expected to come back as Unread true, and Flagged as Starred.
  s.Seen = false;
  s.Flagged = true;
  s.HasAttachments = true;
  return s;
}

TEST(FromMailSummary, CopiesTheFields) {
  const Message m = app::fromMailSummary("a1", summary(42, "m42@example.com"));
  EXPECT_EQ(m.ID, "m42@example.com");
  EXPECT_EQ(m.AccountID, "a1");
  EXPECT_EQ(m.UID, 42u);
  EXPECT_EQ(m.FromName, "Alice");
  EXPECT_EQ(m.FromEmail, "alice@example.com");
  // Only the addresses of To and Cc are kept, so the display names Bob and Dan are dropped.
  EXPECT_EQ(m.To, (std::vector<std::string>{"bob@example.com", "carol@example.com"}));
  EXPECT_EQ(m.Cc, (std::vector<std::string>{"dan@example.com"}));
  EXPECT_EQ(m.Subject, "Hello");
  EXPECT_EQ(m.Preview, "first words");
  EXPECT_EQ(m.InReplyTo, "parent@example.com");
  EXPECT_EQ(m.References, (std::vector<std::string>{"root@example.com", "parent@example.com"}));
  EXPECT_EQ(m.Date, base::Time::fromUnix(1'700'000'000));
  EXPECT_TRUE(m.Unread);
  EXPECT_TRUE(m.Starred);
  EXPECT_TRUE(m.HasFiles);
  // A summary has no body and no thread count, so both stay at their defaults.
  EXPECT_TRUE(m.Body.empty());
  EXPECT_EQ(m.ThreadCount, 0);
}

TEST(FromMailSummary, IdentityAndSenderOfHostileSummaries) {
  struct Case {
    const char* why;
    std::string messageID;
    std::string fromName;
    std::string fromEmail;
    std::string id;
    std::string shownFrom;
  };
  // A Message-ID that is blank or begins with "draft:" falls back to account#UID, here "a1#42", so
  // a server message never takes a local draft's ID. Any other Message-ID is kept byte for byte,
  // spaces included. A blank name shows the address, and with neither, a fixed placeholder is
  // shown.
  const std::vector<Case> cases = {
      {"no Message-ID", "", "Alice", "alice@example.com", "a1#42", "Alice"},
      {"blank Message-ID", " \t ", "Alice", "alice@example.com", "a1#42", "Alice"},
      {"Message-ID kept untrimmed", " m@x ", "Alice", "a@x", " m@x ", "Alice"},
      {"a forged local draft", "draft:../..", "Alice", "a@x", "a1#42", "Alice"},
      {"a forged local draft ID", "draft:d-1", "Alice", "a@x", "a1#42", "Alice"},
      {"blank name shows the address", "m@x", "  ", "alice@example.com", "m@x", "alice@example.com"},
      {"neither name nor address", "m@x", "", "", "m@x", "未知发件人"},
      {"invalid UTF-8 kept as bytes", "\xff@x", "\xc3", "", "\xff@x", "\xc3"},
  };
  for (const Case& c : cases) {
    mail::MessageSummary s = summary(42, c.messageID);
    // Only the sender and the Message-ID change per case; every other field comes from summary().
    s.From = {c.fromName, c.fromEmail};
    const Message m = app::fromMailSummary("a1", s);
    EXPECT_EQ(m.ID, c.id) << c.why;
    EXPECT_EQ(m.FromName, c.shownFrom) << c.why;
    EXPECT_EQ(m.FromEmail, c.fromEmail) << c.why;
  }
}

TEST(FromMailSummary, HugeFieldsAreCarriedWhole) {
  // Sizes far past normal headers check that nothing is truncated on the way.
  mail::MessageSummary s = summary(7, std::string(10'000, 'i'));
  s.Subject = std::string(1'000'000, 's');
  // assign replaces the two recipients with 5,000 copies of one address.
  s.To.assign(5'000, mail::Address{"", "x@example.com"});
  const Message m = app::fromMailSummary("a", s);
  EXPECT_EQ(m.ID.size(), 10'000u);
  EXPECT_EQ(m.Subject.size(), 1'000'000u);
  EXPECT_EQ(m.To.size(), 5'000u);
}

TEST(MessagesFromSummaries, EveryRowKnowsItsFolder) {
  const std::vector<mail::MessageSummary> summaries = {summary(1, "a@x"), summary(2)};
  // The listings "unified" and "" both map to folder "inbox". Any other name, including one like
  // "Receipts", is used as the folder itself.
  for (const auto& [listing, folder] : std::vector<std::pair<std::string, std::string>>{
           {"inbox", "inbox"}, {"unified", "inbox"}, {"", "inbox"}, {"Receipts", "Receipts"}, {"sent", "sent"}}) {
    const std::vector<Message> list = app::messagesFromSummaries("acc", listing, summaries);
    ASSERT_EQ(list.size(), 2u);
    for (const Message& m : list) EXPECT_EQ(m.Folder, folder) << listing;
    EXPECT_EQ(list[1].ID, "acc#2");
    // The expected row is fromMailSummary plus only the folder, so messagesFromSummaries must
    // change nothing else.
    EXPECT_EQ(list[0], [&] {
      Message expected = app::fromMailSummary("acc", summaries[0]);
      expected.Folder = folder;
      return expected;
    }());
  }
}

TEST(FromCachedMessage, TakesAccountAndFolderOfTheRow) {
  store::CachedMessage row;
  // CachedMessage derives from MessageSummary. Assigning through the base reference fills the
  // summary part and leaves AccountID and Folder to the next lines.
  static_cast<mail::MessageSummary&>(row) = summary(9);
  row.AccountID = "b";
  row.Folder = "sent";
  const Message m = app::fromCachedMessage(row);
  EXPECT_EQ(m.AccountID, "b");
  EXPECT_EQ(m.Folder, "sent");
  // The ID is built from the row's own account and UID, giving "b#9".
  EXPECT_EQ(m.ID, "b#9");
}

store::Draft draft(std::string id, std::string subject = "Plan", std::string body = "Hi\nmore") {
  store::Draft d;
  d.ID = std::move(id);
  d.AccountID = "a";
  // The empty entry between commas and the padded Cc address exercise the address splitting inside
  // the draft conversion.
  d.To = "bob@example.com, , carol@example.com";
  d.Cc = " dan@example.com ";
  d.Subject = std::move(subject);
  d.Body = std::move(body);
  d.UpdatedAt = base::Time::fromUnix(1'700'000'500);
  return d;
}

TEST(MessagesFromDrafts, ListEntriesInTheGivenOrder) {
  const std::vector<Message> list = app::messagesFromDrafts({draft("d-2"), draft("d-1", "   ", "\r\nfirst\r\nsecond")});
  ASSERT_EQ(list.size(), 2u);
  Message first;
  // A draft's ID is its store ID with a "draft:" prefix. UID stays 0, Unread stays false, and
  // Preview is the body's first line.
  first.ID = "draft:d-2";
  first.AccountID = "a";
  first.Folder = "drafts";
  first.To = {"bob@example.com", "carol@example.com"};
  first.Cc = {"dan@example.com"};
  first.Subject = "Plan";
  first.Preview = "Hi";
  first.Body = "Hi\nmore";
  first.Date = base::Time::fromUnix(1'700'000'500);
  EXPECT_EQ(list[0], first);
  EXPECT_EQ(list[1].ID, "draft:d-1");
  // A subject made only of spaces is replaced by a fixed placeholder.
  EXPECT_EQ(list[1].Subject, "(无主题)");
  EXPECT_EQ(list[1].Preview, "first");
  EXPECT_FALSE(list[1].Unread);
  EXPECT_EQ(list[1].UID, 0u);
}

// Opening, sending or deleting a draft acts on "drafts/<ID>": an ID that names another place never becomes
// a list entry, so nothing can act on it.
TEST(MessagesFromDrafts, DraftsWhoseIDCouldNameAnotherPlaceAreLeftOut) {
  std::vector<store::Draft> drafts;
  // Only "d-1" and "d-2" are expected to survive, in input order. Separators, dot names, an empty
  // ID, a colon and a wildcard are all left out.
  for (const char* id : {"../..", "..", ".", "", "a/b", "a\\b", "c:", "d-1", "x*y", "d-2"}) drafts.push_back(draft(id));
  // The explicit length keeps the NUL byte inside the ID, which must be rejected too.
  drafts.push_back(draft(std::string("d\0x", 3)));
  std::vector<std::string> ids;
  for (const Message& m : app::messagesFromDrafts(drafts)) ids.push_back(m.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"draft:d-1", "draft:d-2"}));
}

TEST(DraftPreview, Table) {
  const std::string hundred(100, 'x');
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "字";
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "字";
  // The whole text is trimmed first, then cut at the first '\n'. A '\r' just before that '\n' is
  // dropped, but a lone '\r' stays. The cut is 80 characters, not bytes: 79 'y' plus two CJK
  // characters keeps one of them, and each invalid byte counts as one character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \r\n \t", ""},
      {"\r\nfirst line\r\nsecond line", "first line"},
      {"one\rtwo\nthree", "one\rtwo"},
      {"  padded  \nnext", "padded  "},  // the text is trimmed, not its first line
      {hundred, std::string(80, 'x')},
      {chinese + "\nrest", eighty},
      {std::string(79, 'y') + "字字", std::string(79, 'y') + "字"},
      {"\xff\xfe bytes", "\xff\xfe bytes"},
      {std::string(200, '\xff'), std::string(80, '\xff')},
  };
  for (const auto& [body, preview] : cases) EXPECT_EQ(app::draftPreview(body), preview) << body;
}

TEST(SplitAddressList, Table) {
  // Pieces are split at commas and trimmed of spaces and tabs, and empty pieces are dropped.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {" , ,", {}},
      {"a@x", {"a@x"}},
      {"a@x,,b@x", {"a@x", "b@x"}},
      {"  a@x ,\tb@x  , ", {"a@x", "b@x"}},
      {"Bob <b@x>, c@x", {"Bob <b@x>", "c@x"}},
      {",a@x", {"a@x"}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(app::splitAddressList(text), pieces) << text;
}

class CacheSummariesTest : public storetest::StoreTest {
 protected:
  std::vector<std::string> foldersOf(const std::string& account) {
    // Folder "all" with limit 0 is expected to return every row of the account. On error the check
    // fails and an empty list keeps the caller's comparison running.
    auto rows = store_->Messages(ctx_, account, "all", 0);
    EXPECT_TRUE(rows) << rows.error();
    std::vector<std::string> out;
    for (const auto& r : rows ? *rows : std::vector<store::CachedMessage>{}) out.push_back(r.Folder);
    return out;
  }
};

// cacheSummaries returns an error value, so false means success. The expected order shows the
// store's order, not the insertion order.
TEST_F(CacheSummariesTest, SavesUnderTheFolderAndReadsTheUnifiedInboxAsTheInbox) {
  ASSERT_FALSE(app::cacheSummaries(ctx_, store_.get(), "a", "sent", {summary(1)}));
  ASSERT_FALSE(app::cacheSummaries(ctx_, store_.get(), "a", "unified", {summary(2)}));
  ASSERT_FALSE(app::cacheSummaries(ctx_, store_.get(), "a", "", {summary(3)}));
  EXPECT_EQ(foldersOf("a"), (std::vector<std::string>{"inbox", "inbox", "sent"}));
}

// Each call reports no error, yet the empty account is checked to hold no rows.
TEST_F(CacheSummariesTest, NothingWithoutAStoreAnAccountOrForTheDemo) {
  EXPECT_FALSE(app::cacheSummaries(ctx_, nullptr, "a", "inbox", {summary(1)}));
  EXPECT_FALSE(app::cacheSummaries(ctx_, store_.get(), "", "inbox", {summary(1)}));
  EXPECT_FALSE(app::cacheSummaries(ctx_, store_.get(), "demo", "inbox", {summary(1)}));
  EXPECT_TRUE(foldersOf("").empty());
}

TEST_F(CacheSummariesTest, AForgedDraftIDStaysAServerMessageAfterTheRoundTrip) {
  // A summary whose Message-ID begins with "draft:" is cached and then read back. The row must
  // still become account#UID with its UID, not a draft entry.
  ASSERT_FALSE(app::cacheSummaries(ctx_, store_.get(), "a", "inbox", {summary(5, "draft:../..")}));
  auto rows = store_->Messages(ctx_, "a", "inbox", 0);
  ASSERT_TRUE(rows && rows->size() == 1);
  const Message m = app::fromCachedMessage(rows->front());
  EXPECT_EQ(m.ID, "a#5");
  EXPECT_EQ(m.UID, 5u);
}

}  // namespace
