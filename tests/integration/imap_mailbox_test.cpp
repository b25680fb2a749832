// Listing, summary sync, fetch and changes against the real Dovecot, on both capability profiles.
#include <gtest/gtest.h>

#include <algorithm>

#include "integration/testenv.h"

namespace {

using namespace std::chrono_literals;
using testenv::Profile;

// Each mailbox test runs once per profile. Basic lacks MOVE and UIDPLUS, as the fallback test
// asserts.
const Profile kProfiles[] = {Profile::Full, Profile::Basic};
// Label for SCOPED_TRACE, so a failure names the profile it happened under.
const char* name(Profile p) { return p == Profile::Full ? "full" : "basic"; }

// Messages in several charsets and shapes; appended oldest first.
std::vector<std::string> corpus() {
  // The order matters: appended into a fresh folder these get UIDs 1 to 5, so a newest-first sync
  // lists mixed at index 0 and the GBK message at index 4.
  return {
      // GBK text in base64, subject as an RFC 2047 GB2312 word holding a GB18030-only character.
      testenv::message("=?gb2312?B?xOO6w6OsysC955UygjY=?=", "xOO6w6OsysC95w==\r\n",
                       "Content-Type: text/plain; charset=GBK\r\nContent-Transfer-Encoding: base64\r\n"),
      // Big5 in quoted-printable.
      testenv::message("big5", "=A7A=A6n=A1A=A5@=AC=C9\r\n",
                       "Content-Type: text/plain; charset=big5\r\nContent-Transfer-Encoding: quoted-printable\r\n"),
      // ISO-2022-JP, 7bit.
      testenv::message("jis", "\x1B$B$3$s$K$A$O@$3&\x1B(B\r\n", "Content-Type: text/plain; charset=ISO-2022-JP\r\n"),
      // HTML only, with a reply chain.
      testenv::message("html", "<html><style>p{}</style><p>Hello&nbsp;<b>world</b> &amp; more</p></html>\r\n",
                       "Content-Type: text/html; charset=utf-8\r\nIn-Reply-To: <a@x>\r\n"
                       "References: <root@x> <a@x>\r\n <root@x>\r\n"),
      // Alternative with an attachment: the plain part previews, the PDF marks an attachment.
      testenv::message("mixed",
                       "--b1\r\nContent-Type: multipart/alternative; boundary=b2\r\n\r\n"
                       "--b2\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain body\r\n"
                       "--b2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html body</p>\r\n--b2--\r\n"
                       "--b1\r\nContent-Type: application/pdf; name=report.pdf\r\n"
                       "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                       "JVBERi0xLjQK\r\n--b1--\r\n",
                       "Content-Type: multipart/mixed; boundary=b1\r\n"),
  };
}

// Returned by seed. client is null when the connection failed, and folder is then left empty.
struct Seeded {
  std::unique_ptr<mail::Client> client;
  std::string folder;
};

// The label feeds uniqueUser so each test works in its own account. EXPECT rather than ASSERT is
// used because the helper returns a value. The caller's ASSERT_TRUE on the client reports a failed
// connect.
Seeded seed(Profile profile, const base::Context& ctx, std::string_view label) {
  Seeded s;
  s.client = testenv::connect(testenv::account(testenv::uniqueUser(label), "ssl", profile), ctx);
  if (!s.client) return s;
  // The folder name mixes a hierarchy delimiter, non-ASCII text and "&", which IMAP mailbox-name
  // encoding treats specially, so it exercises name encoding on every call.
  s.folder = "Seed/已发送 & more";
  EXPECT_FALSE(s.client->CreateFolder(ctx, s.folder));
  for (const std::string& m : corpus()) EXPECT_FALSE(s.client->Append(ctx, s.folder, m, {}));
  return s;
}

TEST(ImapMailbox, ListFoldersWithSpecialUsesAndCounts) {
  for (Profile profile : kProfiles) {
    SCOPED_TRACE(name(profile));
    const base::Context ctx = base::Context().withTimeout(30s);
    auto client = testenv::connect(testenv::account(testenv::uniqueUser("list"), "ssl", profile), ctx);
    ASSERT_TRUE(client);
    // The expected list below shows the server gives this name the flagged use and "cabinet" the
    // trash use.
    ASSERT_FALSE(client->CreateFolder(ctx, "Projects/星标"));
    ASSERT_FALSE(client->CreateFolder(ctx, "cabinet"));
    // The short flag name "seen" is accepted. Unread of 1 below confirms it became \Seen on the
    // first message only.
    ASSERT_FALSE(client->Append(ctx, "INBOX", testenv::message("one", "x"), {"seen"}));
    ASSERT_FALSE(client->Append(ctx, "INBOX", testenv::message("two", "y"), {}));
    auto folders = client->ListFolders(ctx);
    ASSERT_TRUE(folders.has_value()) << folders.error().message();
    std::vector<std::pair<std::string, std::string>> got;
    for (const mail::Folder& f : *folders) got.emplace_back(f.Name, f.SpecialUse);
    // "Projects" exists only as the parent of a name; Dovecot lists it as not selectable, so it is left out.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"INBOX", "inbox"},  {"Projects/星标", "flagged"}, {"Drafts", "drafts"}, {"Sent", "sent"},
        {"Archive", "archive"}, {"Junk", "junk"},          {"cabinet", "trash"}, {"Trash", "trash"}};
    // Compared as an ordered list, so the order in which the server lists folders is part of the
    // expectation.
    EXPECT_EQ(got, expected);
    const mail::Folder& inbox = folders->front();
    EXPECT_EQ(inbox.Delimiter, "/");
    EXPECT_EQ(inbox.Total, 2);
    EXPECT_EQ(inbox.Unread, 1);
    // Two appends into a fresh account give UIDs 1 and 2, so LastUID is 2.
    EXPECT_EQ(inbox.LastUID, 2u);
    EXPECT_NE(inbox.UIDValidity, 0u);
  }
}

TEST(ImapMailbox, SyncGivesNewestFirstWithDecodedPreviews) {
  for (Profile profile : kProfiles) {
    SCOPED_TRACE(name(profile));
    const base::Context ctx = base::Context().withTimeout(30s);
    Seeded s = seed(profile, ctx, "sync");
    ASSERT_TRUE(s.client);
    // A limit of 100 is above the 5 seeded messages, so every message comes back.
    auto all = s.client->SyncFolder(ctx, s.folder, 100);
    ASSERT_TRUE(all.has_value()) << all.error().message();
    ASSERT_EQ(all->size(), 5u);
    std::vector<std::uint32_t> uids;
    for (const auto& m : *all) uids.push_back(m.UID);
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{5, 4, 3, 2, 1}));

    const mail::MessageSummary& mixed = (*all)[0];
    EXPECT_EQ(mixed.Subject, "mixed");
    // The preview comes from the plain part of the alternative, not the HTML part, while the PDF
    // sets HasAttachments.
    EXPECT_EQ(mixed.Preview, "plain body");
    EXPECT_TRUE(mixed.HasAttachments);
    EXPECT_EQ(mixed.From, (mail::Address{"Alice Example", "alice@example.test"}));
    EXPECT_EQ(mixed.To, (std::vector<mail::Address>{{"", "bob@example.test"}}));
    EXPECT_EQ(mixed.Date.unix(), 1136185445);
    EXPECT_FALSE(mixed.Seen);

    const mail::MessageSummary& html = (*all)[1];
    // The HTML preview drops tags and style contents and decodes entities: "&nbsp;" becomes a
    // space and "&amp;" becomes "&".
    EXPECT_EQ(html.Preview, "Hello world & more");
    EXPECT_EQ(html.InReplyTo, "a@x");
    // The folded References header lists root@x twice. The result keeps the first occurrence only,
    // and angle brackets are stripped as they are for InReplyTo.
    EXPECT_EQ(html.References, (std::vector<std::string>{"root@x", "a@x"}));
    EXPECT_FALSE(html.HasAttachments);

    // Indexes 2, 3 and 4 are the ISO-2022-JP, Big5 and GBK messages from the corpus, in reverse
    // order of appending.
    EXPECT_EQ((*all)[2].Preview, "こんにちは世界");
    EXPECT_EQ((*all)[3].Preview, "你好，世界");
    EXPECT_EQ((*all)[4].Preview, "你好，世界");
    EXPECT_EQ((*all)[4].Subject, "你好，世界𠀀");  // labelled gb2312, decoded as GB18030
    EXPECT_FALSE((*all)[4].MessageID.empty());
    // The Message-ID is kept without its angle brackets.
    EXPECT_EQ((*all)[4].MessageID.find('<'), std::string::npos);

    // Previews fetched one by one give exactly the same summaries.
    auto sequential = s.client->SyncFolder(ctx, s.folder, 100, mail::SyncOptions{false});
    ASSERT_TRUE(sequential.has_value());
    // Whole summaries are compared, previews included, so the two fetch strategies must agree
    // field for field.
    EXPECT_EQ(*sequential, *all);

    auto newest = s.client->SyncFolder(ctx, s.folder, 2);
    ASSERT_TRUE(newest.has_value());
    ASSERT_EQ(newest->size(), 2u);
    EXPECT_EQ((*newest)[0], (*all)[0]);
    // A limit of 2 keeps the two newest, which are exactly the head of the full list.
    EXPECT_EQ((*newest)[1], (*all)[1]);

    // Drafts is empty and the limit is 0, and the result is an empty list, not an error.
    auto empty = s.client->SyncFolder(ctx, "Drafts", 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    auto missing = s.client->SyncFolder(ctx, "Nope", 10);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message().starts_with("mail: select folder \"Nope\": imap: NO")) << missing.error().message();
    // A name of only spaces counts as empty and is rejected with an "invalid account" error before
    // any server command.
    auto blank = s.client->SyncFolder(ctx, "  ", 10);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().message(), "mail: invalid account: folder name is empty");
  }
}

TEST(ImapMailbox, WalkGivesTheWholeFolderNewestFirstInBatches) {
  for (Profile profile : kProfiles) {
    SCOPED_TRACE(name(profile));
    const base::Context ctx = base::Context().withTimeout(30s);
    Seeded s = seed(profile, ctx, "walk");
    ASSERT_TRUE(s.client);
    auto whole = s.client->SyncFolder(ctx, s.folder, 100);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();

    std::vector<std::vector<std::uint32_t>> batches;
    std::vector<mail::MessageSummary> walked;
    // Receives each batch by value and moves its summaries into walked. Returning an empty Error
    // lets the walk continue.
    auto collect = [&](std::vector<mail::MessageSummary> batch) -> base::Error {
      batches.emplace_back();
      for (auto& m : batch) batches.back().push_back(m.UID), walked.push_back(std::move(m));
      return {};
    };
    ASSERT_FALSE(s.client->WalkFolder(ctx, s.folder, 2, collect));
    // A batch size of 2 over five messages gives two full batches and a final batch holding the
    // single remainder.
    EXPECT_EQ(batches, (std::vector<std::vector<std::uint32_t>>{{5, 4}, {3, 2}, {1}}));
    EXPECT_EQ(walked, *whole);  // the same summaries and previews as one sync

    // The receiver's error ends the walk at once and comes back.
    batches.clear();
    const base::Error stop = base::errorf("enough");
    // The callback fails on its first batch. The walk makes no further calls and returns that same
    // error unchanged.
    const base::Error err = s.client->WalkFolder(ctx, s.folder, 2, [&](std::vector<mail::MessageSummary>) {
      batches.emplace_back();
      return stop;
    });
    EXPECT_EQ(err.message(), "enough");
    EXPECT_EQ(batches.size(), 1u);

    int calls = 0;
    // For an empty folder the callback is never called and the walk succeeds.
    EXPECT_FALSE(s.client->WalkFolder(ctx, "Drafts", 500, [&](std::vector<mail::MessageSummary>) {
      ++calls;
      return base::Error{};
    }));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(s.client->WalkFolder(ctx, "Nope", 500, collect).message().starts_with("mail: select folder \"Nope\""));
    EXPECT_EQ(s.client->WalkFolder(ctx, " ", 500, collect).message(), "mail: invalid account: folder name is empty");
  }
}

TEST(ImapMailbox, FetchMessageWithAttachmentsAndInlineImage) {
  const base::Context ctx = base::Context().withTimeout(30s);
  auto client = testenv::connect(testenv::account(testenv::uniqueUser("fetch")), ctx);
  ASSERT_TRUE(client);
  // Part numbering: the related part is 1, with its HTML at 1.1 and the image at 1.2. The PDF is
  // part 2 and the octet-stream part is 3.
  const std::string raw = testenv::message(
      "=?utf-8?B?5pyI5bqm5oql5ZGK?=",
      "--m\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>see <img src=\"cid:img1\"></p>\r\n"
      "--r\r\nContent-Type: image/png\r\nContent-ID: <img1>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n"
      "--m\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
      "--m\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\nraw\r\n--m--\r\n",
      "Content-Type: multipart/mixed; boundary=m\r\nCc: =?utf-8?B?5byg5LiJ?= <zhang@example.test>\r\n");
  ASSERT_FALSE(client->Append(ctx, "INBOX", raw, {"\\Flagged"}));

  // false means peek: the fetch must not set \Seen. The summary checks below confirm this.
  auto peek = client->FetchMessage(ctx, "INBOX", 1, false);
  ASSERT_TRUE(peek.has_value()) << peek.error().message();
  EXPECT_EQ(peek->Subject, "月度报告");
  EXPECT_TRUE(peek->Flagged);
  EXPECT_FALSE(peek->Seen);
  EXPECT_TRUE(peek->HasAttachments);
  EXPECT_EQ(peek->Cc, (std::vector<mail::Address>{{"张三", "zhang@example.test"}}));
  // The HTML body comes back without the CRLF that ends the part.
  EXPECT_EQ(peek->HTML, "<p>see <img src=\"cid:img1\"></p>");
  EXPECT_TRUE(peek->Text.empty());
  EXPECT_TRUE(peek->Preview.empty());
  // RawHeaders is everything before the first blank line, with the separator excluded.
  EXPECT_EQ(peek->RawHeaders, raw.substr(0, raw.find("\r\n\r\n")));
  ASSERT_EQ(peek->Attachments.size(), 3u);
  const mail::Attachment& image = peek->Attachments[0];
  EXPECT_EQ(image.Part, "1.2");
  // With no filename given, the image is named from its Content-ID.
  EXPECT_EQ(image.Filename, "img1");
  EXPECT_EQ(image.ContentID, "img1");
  EXPECT_TRUE(image.Inline);
  EXPECT_EQ(image.ContentType, "image/png");
  EXPECT_EQ(image.Data, std::string("\x89PNG\r\n\x1a\n", 8));
  // Data holds the decoded bytes, and Size is their count, 8, not the length of the base64 text.
  EXPECT_EQ(image.Size, 8);
  EXPECT_EQ(peek->Attachments[1].Part, "2");
  // The RFC 2231 filename* parameter is percent-decoded as UTF-8.
  EXPECT_EQ(peek->Attachments[1].Filename, "报告.pdf");
  EXPECT_EQ(peek->Attachments[1].Data, "%PDF-1.4\n");
  EXPECT_FALSE(peek->Attachments[1].Inline);
  // The part with neither a filename nor a Content-ID gets a generated name ending in 3.
  EXPECT_EQ(peek->Attachments[2].Filename, "attachment-3");

  // The raw form is the stored message byte for byte, and reading it marks nothing read either.
  auto stored = client->FetchRawMessage(ctx, "INBOX", 1);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(*stored, raw);
  // UID 99 does not exist, and the result is the not-found sentinel rather than an empty message.
  auto missingRaw = client->FetchRawMessage(ctx, "INBOX", 99);
  ASSERT_FALSE(missingRaw.has_value());
  EXPECT_TRUE(base::is(missingRaw.error(), mail::ErrMessageNotFound()));

  // Peeking left the message unread; fetching with the switch on reads it.
  auto summary = client->SyncFolder(ctx, "INBOX", 10);
  ASSERT_TRUE(summary.has_value());
  EXPECT_FALSE(summary->front().Seen);
  // true marks the message read. The sync that follows confirms \Seen reached the server.
  auto read = client->FetchMessage(ctx, "INBOX", 1, true);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->Seen);
  summary = client->SyncFolder(ctx, "INBOX", 10);
  ASSERT_TRUE(summary.has_value());
  EXPECT_TRUE(summary->front().Seen);

  auto missing = client->FetchMessage(ctx, "INBOX", 99, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::is(missing.error(), mail::ErrMessageNotFound()));
}

// The limit of 10 is above every folder size used here. A failed sync records a failure and yields
// an empty list.
std::vector<std::uint32_t> uidsIn(mail::Client& client, const base::Context& ctx, std::string_view folder) {
  auto summaries = client.SyncFolder(ctx, folder, 10);
  EXPECT_TRUE(summaries.has_value()) << summaries.error().message();
  std::vector<std::uint32_t> uids;
  for (const auto& m : summaries ? *summaries : std::vector<mail::MessageSummary>{}) uids.push_back(m.UID);
  return uids;
}

// Without MOVE and UIDPLUS a move ends in a plain EXPUNGE, which erases every message flagged \Deleted.
// It is sent only when the moved message is the only one; otherwise the original stays, flagged and hidden.
TEST(ImapMailbox, MoveFallbackKeepsOtherDeletedMessages) {
  const base::Context ctx = base::Context().withTimeout(30s);
  auto client = testenv::connect(testenv::account(testenv::uniqueUser("expunge"), "ssl", Profile::Basic), ctx);
  ASSERT_TRUE(client);
  // Guards the premise: on the Basic profile neither extension is offered, so Move must use the
  // fallback.
  ASSERT_FALSE(client->hasCapability("MOVE"));
  ASSERT_FALSE(client->hasCapability("UIDPLUS"));
  for (const char* subject : {"a", "b", "c", "d"}) {
    ASSERT_FALSE(client->Append(ctx, "INBOX", testenv::message(subject, subject), {}));
  }
  // Alone: the original is expunged, so clearing its flag brings nothing back.
  ASSERT_FALSE(client->Move(ctx, "INBOX", 1, "Archive"));
  // UID 1 was expunged, so clearing its flag changes nothing, and the call on the missing UID
  // still succeeds.
  ASSERT_FALSE(client->SetFlag(ctx, "INBOX", 1, "deleted", false));
  EXPECT_EQ(uidsIn(*client, ctx, "INBOX"), (std::vector<std::uint32_t>{4, 3, 2}));

  // Another message waits, flagged, for the user's own expunge: both stay, hidden from the summaries.
  ASSERT_FALSE(client->SetFlag(ctx, "INBOX", 3, "\\Deleted", true));
  ASSERT_FALSE(client->Move(ctx, "INBOX", 2, "Archive"));
  // UIDs 2 and 3 both stay flagged \Deleted and are hidden, leaving only 4 visible.
  EXPECT_EQ(uidsIn(*client, ctx, "INBOX"), (std::vector<std::uint32_t>{4}));
  std::vector<std::string> archived;
  auto archive = client->SyncFolder(ctx, "Archive", 10);
  ASSERT_TRUE(archive.has_value()) << archive.error().message();
  for (const auto& m : *archive) archived.push_back(m.Subject);
  EXPECT_EQ(archived, (std::vector<std::string>{"b", "a"}));
  // Clearing both flags brings UIDs 3 and 2 back, which proves the second move expunged nothing.
  ASSERT_FALSE(client->SetFlag(ctx, "INBOX", 3, "deleted", false));
  ASSERT_FALSE(client->SetFlag(ctx, "INBOX", 2, "deleted", false));
  EXPECT_EQ(uidsIn(*client, ctx, "INBOX"), (std::vector<std::uint32_t>{4, 3, 2}));
}

TEST(ImapMailbox, FlagsMovesAppendsAndCreates) {
  for (Profile profile : kProfiles) {
    SCOPED_TRACE(name(profile));
    const base::Context ctx = base::Context().withTimeout(30s);
    auto client = testenv::connect(testenv::account(testenv::uniqueUser("change"), "ssl", profile), ctx);
    ASSERT_TRUE(client);
    for (const char* subject : {"a", "b", "c"}) {
      ASSERT_FALSE(client->Append(ctx, "INBOX", testenv::message(subject, subject), {}));
    }
    // "star" sets \Flagged. list->back() is UID 1 because the list is newest first.
    ASSERT_FALSE(client->SetFlag(ctx, "INBOX", 1, "star", true));
    // Flag names match regardless of case and backslash: "\\SEEN" sets the flag and "seen" clears
    // it, so the message ends up unread.
    ASSERT_FALSE(client->SetFlag(ctx, "INBOX", 1, "\\SEEN", true));
    ASSERT_FALSE(client->SetFlag(ctx, "INBOX", 1, "seen", false));
    auto list = client->SyncFolder(ctx, "INBOX", 10);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->back().Flagged);
    EXPECT_FALSE(list->back().Seen);

    // Message 3 is marked deleted but not expunged: the move must not erase it, and the sync hides it.
    ASSERT_FALSE(client->SetFlag(ctx, "INBOX", 3, "deleted", true));
    auto moved = client->MoveReportingUID(ctx, "INBOX", 2, "Archive");
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    // The Archive folder is fresh, so the moved message is its UID 1.
    EXPECT_EQ(*moved, std::optional<std::uint32_t>(1));  // Dovecot reports COPYUID on both profiles
    // UID 2 has moved and UID 3 is hidden as deleted, so only UID 1 shows.
    EXPECT_EQ(uidsIn(*client, ctx, "INBOX"), (std::vector<std::uint32_t>{1}));
    ASSERT_FALSE(client->SetFlag(ctx, "INBOX", 3, "deleted", false));
    EXPECT_EQ(uidsIn(*client, ctx, "INBOX"), (std::vector<std::uint32_t>{3, 1}));
    auto archive = client->SyncFolder(ctx, "Archive", 10);
    ASSERT_TRUE(archive.has_value());
    ASSERT_EQ(archive->size(), 1u);
    EXPECT_EQ(archive->front().Subject, "b");

    // An Error converts to true when it holds a failure. The message carries the server's NO.
    auto badMove = client->Move(ctx, "INBOX", 1, "Nowhere");
    ASSERT_TRUE(badMove);
    EXPECT_TRUE(badMove.message().starts_with("mail: move message 1 from \"INBOX\" to \"Nowhere\": imap: NO"))
        << badMove.message();
    EXPECT_EQ(client->Move(ctx, "INBOX", 1, " ").message(), "mail: invalid account: destination folder is empty");

    const base::Error exists = client->CreateFolder(ctx, "Archive");
    EXPECT_TRUE(exists.message().starts_with("mail: create folder \"Archive\": imap: NO")) << exists.message();
    // An empty message is rejected locally with the "invalid account" form, like the blank folder
    // and flag below.
    EXPECT_EQ(client->Append(ctx, "Sent", "", {"\\Seen"}).message(), "mail: invalid account: message is empty");
    EXPECT_EQ(client->Append(ctx, " ", "x", {}).message(), "mail: invalid account: folder name is empty");
    EXPECT_EQ(client->SetFlag(ctx, "INBOX", 1, "   ", true).message(), "mail: invalid account: flag is empty");
    const base::Error badAppend = client->Append(ctx, "Missing", testenv::message("x", "y"), {});
    EXPECT_TRUE(badAppend.message().starts_with("mail: append message to \"Missing\": imap: NO")) << badAppend.message();
    // A system flag and a keyword can be set together at append time.
    ASSERT_FALSE(client->Append(ctx, "Sent", testenv::message("sent copy", "z"), {"\\Seen", "$Label1"}));
    auto sent = client->SyncFolder(ctx, "Sent", 10);
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_TRUE(sent->front().Seen);
  }
}

}  // namespace
