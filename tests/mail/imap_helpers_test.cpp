// The pure helpers of the IMAP layer: time-outs, ID, SASL strings, flags, special uses, folder order,
// message IDs, envelope addresses and sizes.
#include <gtest/gtest.h>

#include "base/text.h"
#include "mail/imap/imap.h"
#include "mail/imap/imap_summary.h"
#include "mail/mime/mime.h"

namespace {

using namespace std::chrono_literals;

// A context deadline under 30s caps the dial time; no deadline, a longer one (60s) or a negative
// one (-1s) all give 30s.
TEST(ImapHelpers, DialTimeoutForContext) {
  // The time left is measured when the call runs, so a 10s deadline comes back a little under 10s;
  // the bounds leave room for that.
  const auto tenSeconds = mail::dialTimeoutForContext(base::Context().withTimeout(10s));
  EXPECT_LE(tenSeconds, 10s);
  EXPECT_GT(tenSeconds, 9s);
  EXPECT_EQ(mail::dialTimeoutForContext(base::Context()), 30s);
  EXPECT_EQ(mail::dialTimeoutForContext(base::Context().withTimeout(60s)), 30s);
  EXPECT_EQ(mail::dialTimeoutForContext(base::Context().withTimeout(-1s)), 30s);
}

TEST(ImapHelpers, ShouldSendIMAPID) {
  struct Case {
    const char* provider;
    const char* email;
    bool expected;
  };
  // The provider is trimmed (" 163 ") and decides first: "gmail" stays false even with a qq.com
  // address. "custom" and an empty provider fall to the address's domain, compared without case,
  // and an address with no "@" gives false.
  const Case cases[] = {
      {"custom", "me@QQ.com", true}, {"", "me@foxmail.com", true}, {" 163 ", "me@x.com", true},
      {"yeah", "", true},            {"126", "", true},            {"gmail", "me@qq.com", false},
      {"custom", "me@gmail.com", false}, {"", "no-at-sign", false},
  };
  for (const Case& c : cases) {
    mail::Account a;
    a.Provider = c.provider;
    a.Email = c.email;
    EXPECT_EQ(mail::shouldSendIMAPID(a), c.expected) << c.provider << " " << c.email;
  }
}

TEST(ImapHelpers, OAuthMechanismsAndInitialResponses) {
  mail::Account a;
  a.Username = "me@x";
  a.IMAP = {"imap.x", 993, "ssl"};
  // With both mechanisms advertised XOAUTH2 wins; OAUTHBEARER is chosen only when it stands alone,
  // and an empty capability list still gives XOAUTH2.
  auto mechanism = [&](std::vector<std::string> caps) { return mail::oauthSASLClient(caps, "tok", a)->Start().first; };
  EXPECT_EQ(mechanism({"AUTH=XOAUTH2", "AUTH=OAUTHBEARER"}), "XOAUTH2");
  EXPECT_EQ(mechanism({"AUTH=OAUTHBEARER"}), "OAUTHBEARER");
  EXPECT_EQ(mechanism({}), "XOAUTH2");

  // The literal is split after "\x01" because "\x01a" would otherwise be read as one longer hex
  // escape.
  EXPECT_EQ(mail::xoauth2SASLClient("me@x", "tok").Start().second, std::string("user=me@x\x01" "auth=Bearer tok\x01\x01"));
  EXPECT_EQ(mail::oauthBearerSASLClient("me@x", "tok", "imap.x", 993).Start().second,
            std::string("n,a=me@x,\x01host=imap.x\x01port=993\x01" "auth=Bearer tok\x01\x01"));
  // An empty user name leaves the a= field out, so the header shrinks to "n,,".
  EXPECT_EQ(mail::oauthBearerSASLClient("", "tok", "h", 1).Start().second,
            std::string("n,,\x01host=h\x01port=1\x01" "auth=Bearer tok\x01\x01"));
  // The server's challenge is trimmed of surrounding whitespace and returned inside the error, not
  // as a next response.
  auto next = mail::oauthBearerSASLClient("", "tok", "h", 1).Next("  {\"status\":\"invalid_token\"}\n");
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().message(), "mail: OAUTHBEARER authentication failed: {\"status\":\"invalid_token\"}");
}

TEST(ImapHelpers, NormalizeFlag) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Names match without case and after trimming. Known words map to system flags or $ keywords,
  // while a token already starting with "$" or "\" that matches nothing is kept as written
  // ("$junk" stays lower case).
  const Case cases[] = {
      {"  \\Seen ", "\\Seen"}, {"SEEN", "\\Seen"},          {"STARRED", "\\Flagged"},  {"star", "\\Flagged"},
      {"\\deleted", "\\Deleted"}, {"answered", "\\Answered"}, {"Draft", "\\Draft"},      {"junk", "$Junk"},
      {"not-junk", "$NotJunk"}, {"NotJunk", "$NotJunk"},     {"forwarded", "$Forwarded"}, {"important", "$Important"},
      {"$junk", "$junk"},       {"$Label1", "$Label1"},       {"\\Custom", "\\Custom"},
  };
  for (const Case& c : cases) {
    auto got = mail::normalizeFlag(c.input);
    ASSERT_TRUE(got.has_value()) << c.input;
    EXPECT_EQ(*got, c.expected) << c.input;
  }
  // Anything that is not one flag atom would be read by the server as more syntax.
  const char* hostile[] = {
      "a b",          "$Label)",         "x) UID STORE 1:* +FLAGS (\\Deleted", "{5}",     "\"q\"",  "50%",
      "*",            "a]",              "ok\r\na2 LOGOUT",                      "tab\there", "\\",     "\\\\Seen",
      "\\Seen)",      "(\\Seen",         "caf\xc3\xa9",                         "nul\x01x",  "del\x7f",
  };
  // Each of these must fail as ErrInvalidAccount, with the trimmed input quoted in the message.
  for (const char* h : hostile) {
    auto got = mail::normalizeFlag(h);
    ASSERT_FALSE(got.has_value()) << base::quoted(h) << " gave " << base::quoted(*got);
    EXPECT_TRUE(base::is(got.error(), mail::ErrInvalidAccount())) << h;
    EXPECT_EQ(got.error().message(),
              "mail: invalid account: flag " + base::quoted(base::trimSpace(h)) + " is not a valid IMAP flag");
  }
  // Input that is only whitespace gets its own "flag is empty" message instead of the quoted-flag
  // one.
  auto blank = mail::normalizeFlag("   ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "mail: invalid account: flag is empty");
  EXPECT_TRUE(base::is(blank.error(), mail::ErrInvalidAccount()));
}

TEST(ImapHelpers, SpecialUses) {
  // Attributes are checked in order and matched without case, so "\sent" ahead of "\All" gives
  // "sent"; the result is lower case, and \HasNoChildren counts for nothing.
  EXPECT_EQ(mail::specialUseFromAttrs({"\\HasNoChildren", "\\sent", "\\All"}), "sent");
  EXPECT_EQ(mail::specialUseFromAttrs({"\\ALL"}), "all");
  EXPECT_EQ(mail::specialUseFromAttrs({"\\Important"}), "important");
  EXPECT_EQ(mail::specialUseFromAttrs({"\\HasChildren"}), "");
  struct Case {
    const char* name;
    const char* delimiter;
    const char* expected;
  };
  // With a delimiter the last segment decides: "Sent/Archive" gives archive and "Drafts/old" gives
  // nothing. INBOX counts only at the top level, in any case, after trimming.
  const Case cases[] = {
      {" inbox ", "/", "inbox"},      {"Work/INBOX", "/", ""},       {"Archive/INBOX", "/", ""},
      {"iNbOx", "", "inbox"},         {"INBOX.INBOX", ".", ""},  {"INBOX.Sent Items", ".", "sent"},
      {"Cabinet", "", "trash"},       {"垃圾桶", "/", "trash"},       {"垃圾邮件", "/", "junk"},
      {"[Gmail]/All Mail", "/", "all"}, {"Drafts/old", "/", ""},       {"a\\Deleted Items", "", "trash"},
      {"已发送", "", "sent"},          {"Starred", "/", "flagged"},   {"Projects", "/", ""},
      {"Sent/Archive", "/", "archive"}, {"INBOX.Spam", ".", "junk"},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::specialUseFromName(c.name, c.delimiter), c.expected) << c.name;
}

TEST(ImapHelpers, SortFoldersByRankThenName) {
  auto f = [](std::string name, std::string use) { return mail::Folder{name, "/", use, 0, 0, 0, 0}; };
  std::vector<mail::Folder> in = {f("zeta", ""),   f("Trash", "trash"), f("All", "all"),     f("b", ""),
                                  f("INBOX", "inbox"), f("Sent", "sent"), f("Alpha", ""),    f("Junk", "junk"),
                                  f("Archive", "archive"), f("Drafts", "drafts"), f("Star", "flagged"),
                                  f("Imp", "important"), f("B", "")};
  std::vector<std::string> names;
  for (const auto& folder : mail::sortFolders(in)) names.push_back(folder.Name);
  // Special uses come first, from inbox down to all. The rest follow by name with case ignored,
  // with "b" ahead of "B".
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Star", "Drafts", "Sent", "Archive", "Junk", "Trash", "All",
                                             "Alpha", "b", "B", "Imp", "zeta"}));
  // "important" shares rank 8 with folders that have no use, which is why "Imp" sorts among the
  // plain names.
  EXPECT_EQ(mail::folderRank("important"), 8);
  EXPECT_EQ(mail::folderRank(""), 8);
}

TEST(ImapHelpers, MessageIDsAndReferences) {
  // Duplicates are dropped, with first occurrence kept.
  EXPECT_EQ(mail::parseMessageIDs("<a@x> <b@x>\r\n <a@x>"), (std::vector<std::string>{"a@x", "b@x"}));
  // Bare IDs split on commas or semicolons, and a trailing "<" that never closes yields nothing.
  EXPECT_EQ(mail::parseMessageIDs("a@x, b@x; <"), (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_EQ(mail::parseMessageIDs("< spaced@x >"), (std::vector<std::string>{"spaced@x"}));
  EXPECT_TRUE(mail::parseMessageIDs("").empty());
  // Only the first References header counts, whatever its case, and its folded continuation line
  // is joined; the blank line ends the header block.
  EXPECT_EQ(mail::parseReferencesHeader("Subject: x\r\nreferences: <r1@x>\r\n\t<r2@x>\r\nReferences: <no@x>\r\n\r\n"),
            (std::vector<std::string>{"r1@x", "r2@x"}));
  EXPECT_TRUE(mail::parseReferencesHeader("Subject: x\r\n\r\n").empty());
  EXPECT_TRUE(mail::parseReferencesHeader("").empty());
}

TEST(ImapHelpers, EnvelopeConversion) {
  using mail::imap::EnvelopeAddress;
  // Entries with no host mark group starts and ends and are dropped, as is an entry with no name,
  // mailbox or host.
  const std::vector<EnvelopeAddress> list = {
      {"", "team", std::nullopt},                   // group start
      {"=?utf-8?B?5byg5LiJ?=", "zhang", "x.cn"},    // encoded name
      {"", "", std::nullopt},                       // group end
      {"", "", std::string()},                      // nothing at all: dropped
      {"Only Name", "", std::string("")},
  };
  EXPECT_EQ(mail::convertIMAPAddresses(list),
            (std::vector<mail::Address>{{"张三", "zhang@x.cn"}, {"Only Name", ""}}));

  mail::imap::Envelope env;
  env.date = "Mon, 02 Jan 2006 15:04:05 -0700";
  env.subject = "=?GBK?B?xOO6ww==?=";
  // A From list holding only a group marker converts to no address and clears the old From.
  env.from = {{"", "group", std::nullopt}};
  env.inReplyTo = "<p@x> <q@x>";
  env.messageID = "<id@x>";
  mail::MessageSummary s;
  s.From = {"old", "old@x"};
  mail::applyEnvelope(&env, s);
  EXPECT_EQ(s.Subject, "你好");
  EXPECT_EQ(s.From, mail::Address{});
  // In-Reply-To keeps only the first of the two IDs.
  EXPECT_EQ(s.InReplyTo, "p@x");
  EXPECT_EQ(s.MessageID, "id@x");
  EXPECT_EQ(s.Date.unix(), 1136239445);
  // The -0700 zone is kept as the offset, not folded into UTC.
  EXPECT_EQ(s.Date.offsetSeconds(), -7 * 3600);
}

TEST(ImapHelpers, SummaryFromFetch) {
  mail::imap::FetchData f;
  f.uid = 42;
  f.flags = std::vector<std::string>{"\\SEEN", "\\flagged"};
  f.internalDate = "17-Jul-1996 02:44:25 -0700";
  // A negative size comes out as 0 in the summary.
  f.rfc822Size = -5;
  // The "ATTACHMENT" disposition in upper case still marks the message as having attachments.
  mail::BodyStructure attachment{"application", "pdf", {}, "", "", "base64", 10, "ATTACHMENT", {}, {}};
  mail::BodyStructure text{"text", "plain", {}, "", "", "7bit", 10, std::nullopt, {}, {}};
  f.body = mail::BodyStructure{"multipart", "mixed", {}, "", "", "", 0, std::nullopt, {}, {text, attachment}};
  const mail::MessageSummary s = mail::summaryFromFetchBuffer(f);
  EXPECT_EQ(s.UID, 42u);
  // Flags match without case: "\SEEN" and "\flagged" both set their fields.
  EXPECT_TRUE(s.Seen);
  EXPECT_TRUE(s.Flagged);
  EXPECT_EQ(s.Size, 0u);
  EXPECT_EQ(s.Date.unix(), 837596665);
  EXPECT_TRUE(s.HasAttachments);

  EXPECT_EQ(mail::sizeToUint32(4294967295LL), 4294967295u);
  // Values past the 32-bit range saturate at 4294967295 rather than wrapping.
  EXPECT_EQ(mail::sizeToUint32(4294967296LL), 4294967295u);
  EXPECT_EQ(mail::sizeToUint32(123), 123u);
}

}  // namespace
