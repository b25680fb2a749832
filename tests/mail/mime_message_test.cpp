// parseMessage: header refresh rules, part classification and naming, and the size caps.
#include <gtest/gtest.h>

#include "mail/mime/mime.h"

namespace {

using mail::BodyStructure;

// Builds the shared header block: From, Subject, Message-ID and MIME-Version, each ending in CRLF.
// Any extra header lines the caller passes go after them. The blank line that ends the header
// section is not included, so each caller adds its own "\r\n" before the body.
std::string headers(std::string_view extra = "") {
  return std::string("From: A <a@x>\r\nSubject: hi\r\nMessage-ID: <m@x>\r\nMIME-Version: 1.0\r\n") + std::string(extra);
}

// Parses with the given body structure and envelope summary. A parse failure is recorded as a
// non-fatal failure carrying the parser's message, and a default Message comes back so the test
// can go on checking fields.
mail::Message parse(const std::string& raw, const BodyStructure* body = nullptr, mail::MessageSummary summary = {}) {
  auto m = mail::parseMessage(raw, body, summary);
  // error() is only read when there is no value; on success the streamed text is empty.
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
  return m ? *m : mail::Message{};
}

TEST(MimeMessage, MixedWithAlternativeAndPDF) {
  const std::string raw = headers("Content-Type: multipart/mixed; boundary=b1\r\n") +
                          "\r\n--b1\r\nContent-Type: multipart/alternative; boundary=b2\r\n\r\n"
                          "--b2\r\nContent-Type: text/plain; charset=gb2312\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                          "xOO6w6OsysC955UygjY=\r\n"
                          "--b2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>hi</p>\r\n--b2--\r\n"
                          "--b1\r\nContent-Type: Application/PDF; name=\"fallback.pdf\"\r\n"
                          "Content-Disposition: attachment; filename=\"=?utf-8?B?5oql5ZGKLnBkZg==?=\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n";
  // Mirrors the MIME tree of raw: mixed holds an alternative (plain, html) and a PDF. Part numbers
  // are taken from this tree, so the PDF, the root's second child, is numbered "2".
  const BodyStructure body{"multipart", "mixed", {}, "", "", "", 0, std::nullopt, {},
                           {BodyStructure{"multipart", "alternative", {}, "", "", "", 0, std::nullopt, {},
                                          {BodyStructure{"text", "plain"}, BodyStructure{"text", "html"}}},
                            BodyStructure{"application", "pdf"}}};
  const mail::Message m = parse(raw, &body);
  // The plain part is base64 text labelled gb2312; Text holds it converted to UTF-8.
  EXPECT_EQ(m.Text, "你好，世界𠀀");
  EXPECT_EQ(m.HTML, "<p>hi</p>");
  ASSERT_EQ(m.Attachments.size(), 1u);
  EXPECT_EQ(m.Attachments[0].Part, "2");
  // The encoded word in the Content-Disposition filename is used ahead of the Content-Type name
  // "fallback.pdf".
  EXPECT_EQ(m.Attachments[0].Filename, "报告.pdf");
  // The media type is lowercased from "Application/PDF".
  EXPECT_EQ(m.Attachments[0].ContentType, "application/pdf");
  EXPECT_EQ(m.Attachments[0].Data, "%PDF-1.4\n");
  // Size counts decoded bytes: "%PDF-1.4\n" is 9 bytes, not the 12 base64 characters.
  EXPECT_EQ(m.Attachments[0].Size, 9);
  EXPECT_FALSE(m.Attachments[0].Inline);
  EXPECT_TRUE(m.HasAttachments);
}

TEST(MimeMessage, PartClassificationAndNaming) {
  const std::string raw = headers("Content-Type: multipart/mixed; boundary=b\r\n") +
                          "\r\n--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
                          "--b\r\nContent-Type: text/plain\r\n\r\nsecond\r\n"
                          "--b\r\nContent-Type: image/png\r\nContent-ID:  <img1> \r\n\r\nPNG\r\n"
                          "--b\r\nContent-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR\r\n"
                          "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\nA\r\n"
                          "--b\r\nContent-Type: application/octet-stream\r\n\r\nB\r\n"
                          "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\" notes.txt \"\r\n\r\nN\r\n"
                          "--b--\r\n";
  // No body structure is passed, so no part numbers can be assigned.
  const mail::Message m = parse(raw);
  EXPECT_EQ(m.Text, "first");  // the second text/plain is read and dropped, not an attachment
  ASSERT_EQ(m.Attachments.size(), 5u);
  // An image with a Content-ID and no filename is named after the ID, with the angle brackets and
  // the spaces around them removed, and is inline.
  EXPECT_EQ(m.Attachments[0].Filename, "img1");
  EXPECT_EQ(m.Attachments[0].ContentID, "img1");
  EXPECT_TRUE(m.Attachments[0].Inline);
  EXPECT_EQ(m.Attachments[1].ContentType, "text/calendar");
  // text/calendar without a disposition is kept as an inline attachment, not read as body text.
  EXPECT_TRUE(m.Attachments[1].Inline);
  // An unnamed part becomes "attachment-N", where N is its 1-based place in Attachments. Index 1
  // gives attachment-2, not its place among all seven parts.
  EXPECT_EQ(m.Attachments[1].Filename, "attachment-2");
  EXPECT_EQ(m.Attachments[2].Filename, "attachment-3");
  EXPECT_EQ(m.Attachments[3].Filename, "attachment-4");
  // A binary part with no disposition is still not inline, like the one marked attachment before
  // it.
  EXPECT_FALSE(m.Attachments[3].Inline);
  // A text/plain part marked attachment stays an attachment; the spaces inside the quoted filename
  // are trimmed.
  EXPECT_EQ(m.Attachments[4].Filename, "notes.txt");
  EXPECT_EQ(m.Attachments[4].Part, "");  // no body structure given
}

TEST(MimeMessage, HeaderRefreshRules) {
  // The summary holds the values known before the headers are read; the parser replaces or keeps
  // them field by field.
  mail::MessageSummary summary;
  summary.Subject = "envelope subject";
  summary.Date = base::Time::fromUnix(1000);
  summary.MessageID = "env@x";
  summary.InReplyTo = "env-parent@x";
  summary.From = {"Env", "env@x"};
  summary.Seen = true;
  summary.UID = 7;
  // No Subject, an unreadable Date, a bracket-less In-Reply-To, groups in To.
  const std::string raw =
      "From: =?utf-8?B?5byg5LiJ?= <zhang@x>\r\nDate: not a date\r\nIn-Reply-To: bare-id\r\n"
      "References: <r1@x> <r2@x> <r1@x>\r\nTo: team: a@x, B <b@x>;\r\nCc: \r\nMIME-Version: 1.0\r\n\r\nbody\r\n";
  const mail::Message m = parse(raw, nullptr, summary);
  // A missing Subject header clears the summary's subject instead of keeping it.
  EXPECT_EQ(m.Subject, "");
  // A Date that cannot be read keeps the summary's date, 1000.
  EXPECT_EQ(m.Date.unix(), 1000);
  EXPECT_EQ(m.MessageID, "");  // a missing Message-ID header empties it
  // An In-Reply-To without angle brackets does not count as an ID, so the envelope value survives.
  EXPECT_EQ(m.InReplyTo, "env-parent@x");
  // Brackets come off, and the repeated r1@x is dropped while first-seen order is kept.
  EXPECT_EQ(m.References, (std::vector<std::string>{"r1@x", "r2@x"}));
  EXPECT_EQ(m.From, (mail::Address{"张三", "zhang@x"}));
  // The group name "team" yields no address; only its members are listed.
  EXPECT_EQ(m.To, (std::vector<mail::Address>{{"", "a@x"}, {"B", "b@x"}}));
  EXPECT_TRUE(m.Cc.empty());
  // Seen and UID have no header source, so they always come from the summary.
  EXPECT_TRUE(m.Seen);
  EXPECT_EQ(m.UID, 7u);
  // With no Content-Type the body is plain text, kept with its trailing CRLF.
  EXPECT_EQ(m.Text, "body\r\n");
  EXPECT_FALSE(m.HasAttachments);
}

// A Content-Type that does not read as type/subtype is the RFC 2045 default, text/plain, so such a
// body is shown as text, never turned into an attachment; the same holds for a part of a multipart.
TEST(MimeMessage, UnreadableContentTypeMeansPlainText) {
  struct Case {
    const char* name;
    // When this is "", the nested form gives a part with no headers, and its "\r\n" is the blank
    // line.
    const char* contentType;  // the header line, or "" for none
    const char* text;         // expected Text ("" when the body is not text)
    const char* html;
    const char* attachmentType;  // expected media type of the single attachment, or "" for none
  };
  const Case cases[] = {
      {"missing", "", "body", "", ""},
      {"bare type", "Content-Type: text\r\n", "body", "", ""},
      {"type and slash", "Content-Type: text/\r\n", "body", "", ""},
      {"empty value", "Content-Type:\r\n", "body", "", ""},
      {"blank value", "Content-Type:   \r\n", "body", "", ""},
      {"only parameters", "Content-Type: ; charset=utf-8\r\n", "body", "", ""},
      {"no type", "Content-Type: /plain\r\n", "body", "", ""},
      {"other bare type", "Content-Type: image\r\n", "body", "", ""},
      {"other type and slash", "Content-Type: application/\r\n", "body", "", ""},
      {"punctuation", "Content-Type: @@@\r\n", "body", "", ""},
      {"text and slash with charset", "Content-Type: text/; charset=utf-8\r\n", "body", "", ""},
      {"plain", "Content-Type: text/plain; charset=utf-8\r\n", "body", "", ""},
      {"html in capitals", "Content-Type: TEXT/HTML\r\n", "", "body", ""},
      {"html with comments", "Content-Type: (c) text/html (a \\) (b)) ; charset=utf-8\r\n", "", "body", ""},
      {"folded", "Content-Type:\r\n text/html\r\n", "", "body", ""},
      {"binary", "Content-Type: application/pdf\r\n", "", "", "application/pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The single form ends the body without a line break, so Text is exactly "body".
    const std::string single = headers(c.contentType) + "\r\nbody";
    // In the nested form the CRLF before "--b--" belongs to the delimiter, so the part body is
    // also "body".
    const std::string nested = headers("Content-Type: multipart/mixed; boundary=b\r\n") + "\r\n--b\r\n" +
                               c.contentType + "\r\nbody\r\n--b--\r\n";
    for (const std::string& raw : {single, nested}) {
      const mail::Message m = parse(raw);
      EXPECT_EQ(m.Text, c.text) << raw;
      EXPECT_EQ(m.HTML, c.html) << raw;
      // A non-empty C string marks the case that expects one attachment.
      if (*c.attachmentType) {
        ASSERT_EQ(m.Attachments.size(), 1u) << raw;
        EXPECT_EQ(m.Attachments[0].ContentType, c.attachmentType);
        EXPECT_EQ(m.Attachments[0].Data, "body");
      } else {
        EXPECT_TRUE(m.Attachments.empty()) << raw << m.Attachments[0].ContentType;
        EXPECT_FALSE(m.HasAttachments) << raw;
      }
    }
  }
}

TEST(MimeMessage, RawHeaderBlock) {
  // The returned block stops before the line break that ends the last header.
  EXPECT_EQ(mail::rawHeaderBlock("A: 1\r\nB: 2\r\n\r\nbody\r\n\r\n"), "A: 1\r\nB: 2");
  // Bare LF line ends are accepted the same way.
  EXPECT_EQ(mail::rawHeaderBlock("A: 1\nB: 2\n\nbody"), "A: 1\nB: 2");
  // Without a blank line, the whole input counts as headers.
  EXPECT_EQ(mail::rawHeaderBlock("A: 1"), "A: 1");
  const std::string big = "X-Big: " + std::string(100'000, 'x') + "\r\n\r\nbody";
  // The block is capped at 65,536 bytes even though the one header runs past 100,000.
  EXPECT_EQ(mail::rawHeaderBlock(big).size(), 65'536u);
}

TEST(MimeMessage, SizeCaps) {
  // Three binary attachments of 25 MiB: the first two are kept whole, the third has no room left.
  const std::string part(26'214'400, 'z');
  std::string raw = headers("Content-Type: multipart/mixed; boundary=cap\r\n") + "\r\n";
  for (int i = 0; i < 3; ++i) {
    raw += "--cap\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\n" + part + "\r\n";
  }
  raw += "--cap--\r\n";
  const mail::Message m = parse(raw);
  ASSERT_EQ(m.Attachments.size(), 3u);
  EXPECT_EQ(m.Attachments[0].Size, 26'214'400);
  EXPECT_EQ(m.Attachments[1].Data.size(), 26'214'400u);
  // The third part stays listed with Size 0 and no data, instead of being dropped or cut.
  EXPECT_EQ(m.Attachments[2].Size, 0);
  EXPECT_TRUE(m.Attachments[2].Data.empty());

  // A text body over 10 MiB is cut at the cap.
  const std::string text = headers("Content-Type: text/plain; charset=utf-8\r\n") + "\r\n" + std::string(11 << 20, 'a');
  EXPECT_EQ(parse(text).Text.size(), 10'485'760u);
}

TEST(MimeMessage, BrokenInput) {
  auto empty = mail::parseMessage("  \r\n", nullptr, {});
  ASSERT_FALSE(empty.has_value());
  // Input that is only whitespace is an error, with this exact message.
  EXPECT_EQ(empty.error().message(), "mail: parse message: empty message");
  // An unknown charset and an unknown transfer encoding are tolerated.
  const mail::Message odd = parse(headers("Content-Type: text/plain; charset=x-martian\r\n"
                                          "Content-Transfer-Encoding: x-uuencode-ish\r\n") + "\r\nraw \xFF\r\n");
  // An unknown charset passes the bytes through unchanged, 0xFF included, and an unknown encoding
  // is treated as no encoding.
  EXPECT_EQ(odd.Text, "raw \xFF\r\n");
  // A multipart whose boundary never appears still yields a message.
  const mail::Message unterminated = parse(headers("Content-Type: multipart/mixed; boundary=zz\r\n") + "\r\njunk");
  // Parsing still succeeds; the body before a boundary that never appears yields no attachments.
  EXPECT_TRUE(unterminated.Attachments.empty());
}

// Address lists typed by a user or found in a header: mailboxes in order, group members included, names
// decoded; what does not read as a mailbox gives nothing rather than a half-parsed address.
TEST(MimeMessage, AddressLists) {
  using List = std::vector<mail::Address>;
  const struct Case {
    const char* name;
    std::string text;
    List want;
  } cases[] = {
      {"bare", "a@example.com", {{"", "a@example.com"}}},
      {"named and bare", "\"Li, Lei\" <li@example.com>, b@example.org",
       {{"Li, Lei", "li@example.com"}, {"", "b@example.org"}}},
      {"group members", "team: x@example.com, y@example.com;", {{"", "x@example.com"}, {"", "y@example.com"}}},
      {"encoded name", "=?UTF-8?B?5byg5LiJ?= <zhang@example.cn>", {{"张三", "zhang@example.cn"}}},
      {"gb2312 label read as gb18030", "=?gb2312?B?1cXI/Q==?= <z@example.cn>", {{"张三", "z@example.cn"}}},
      {"empty", "", {}},
      {"only separators", " , ;, ", {}},
      {"empty group", "undisclosed-recipients:;", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mail::parseAddressList(c.text), c.want) << c.name;
  }
  // Hostile text never breaks the reader, and no address comes out with a line break in it.
  for (const std::string& hostile : {std::string("a@b\r\nBcc: victim@example.com"), std::string(100'000, '<'),
                                    std::string("\"unterminated <a@b>"), std::string("a@b\0c@d", 7)}) {
    // Only the absence of CR and LF in the output is checked; how many addresses come out is not.
    for (const mail::Address& a : mail::parseAddressList(hostile)) {
      EXPECT_EQ(a.Email.find_first_of("\r\n"), std::string::npos) << a.Email;
      EXPECT_EQ(a.Name.find_first_of("\r\n"), std::string::npos) << a.Name;
    }
  }
}

}  // namespace
