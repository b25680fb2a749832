// Writing outgoing messages: headers, body shapes, attachments, message IDs, and values that try to
// smuggle in header lines. Messages are read back with the client's own MIME reader.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <algorithm>

#include "base/text.h"
#include "mail/mime/mime.h"

namespace {

// Keeps the CRLF that ends the last header line, so every line in the block ends in CRLF;
// unfoldedHeaders relies on that to find each line's end.
std::string headerBlock(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

// The header lines with continuation lines joined to the line they continue.
std::vector<std::string> unfoldedHeaders(const std::string& raw) {
  std::vector<std::string> lines;
  const std::string block = headerBlock(raw);
  std::size_t start = 0;
  while (start < block.size()) {
    const std::size_t end = block.find("\r\n", start);
    const std::string line = block.substr(start, end - start);
    // A line that starts with a space or tab continues the previous line and keeps its leading
    // whitespace. A continuation with no line before it is kept as a line of its own.
    if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      lines.back() += line;
    } else if (!line.empty()) {
      lines.push_back(line);
    }
    start = end + 2;
  }
  return lines;
}

// Returns the trimmed value of the first header whose name matches exactly, case included, and is
// followed directly by a colon. "<absent>" tells a missing header apart from an empty one.
std::string header(const std::string& raw, std::string_view name) {
  for (const std::string& line : unfoldedHeaders(raw)) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      return std::string(base::trimSpace(std::string_view(line).substr(name.size() + 1)));
    }
  }
  return "<absent>";
}

// Text as written on the wire has CRLF line ends and a final line break.
std::string normalized(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly followed by LF is dropped; a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  // Trimming removes the final line break the writer adds, so wire text compares equal to the text
  // the caller gave.
  return std::string(base::trimSpace(out));
}

mail::Message readBack(const std::string& raw) {
  // The summary is empty, so every field read back comes from the written headers.
  auto parsed = mail::parseMessage(raw, nullptr, mail::MessageSummary{});
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().message());
  return parsed ? *parsed : mail::Message{};
}

mail::Outgoing basicMessage() {
  mail::Outgoing m;
  // The non-ASCII From name and Subject must be written as encoded words. The Bcc must appear only
  // in the envelope.
  m.From = {"李雷", "li.lei@example.com"};
  m.To = {{"Han Meimei", "han@example.com"}, {"", "plain@example.com"}};
  m.Cc = {{"Copy", "cc@example.com"}};
  m.Bcc = {{"Hidden", "hidden@example.com"}};
  m.Subject = "周报 – weekly report";
  // The second line is over 150 characters long and tests how the writer handles a long line.
  m.Text = "第一行\nsecond line with a long tail " + std::string(120, 'x') + "\n";
  return m;
}

TEST(OutgoingMessage, HeadersEnvelopeAndGeneratedValues) {
  auto built = mail::buildOutgoingMessage(basicMessage());
  ASSERT_TRUE(built.has_value()) << built.error().message();
  const std::string& raw = built->bytes;

  // The envelope sender is the From address. Recipients are To, then Cc, then Bcc, each in the
  // order given.
  EXPECT_EQ(built->envelopeFrom, "li.lei@example.com");
  EXPECT_EQ(built->recipients,
            (std::vector<std::string>{"han@example.com", "plain@example.com", "cc@example.com", "hidden@example.com"}));
  EXPECT_EQ(header(raw, "Bcc"), "<absent>");
  // The Bcc address is absent from the bytes entirely, not just from a Bcc header.
  EXPECT_EQ(raw.find("hidden@example.com"), std::string::npos);
  EXPECT_EQ(header(raw, "MIME-Version"), "1.0");
  EXPECT_EQ(header(raw, "User-Agent"), "Ostra Mail/1.0");
  EXPECT_EQ(header(raw, "X-Mailer"), "Ostra Mail/1.0");
  EXPECT_EQ(header(raw, "In-Reply-To"), "<absent>");
  EXPECT_EQ(header(raw, "References"), "<absent>");
  // The generated ID is 22 letters or digits, then @ and a domain. messageID holds it without the
  // brackets.
  EXPECT_TRUE(RE2::FullMatch(header(raw, "Message-Id"), R"(<[A-Za-z0-9]{22}@[A-Za-z0-9.-]+>)")) << header(raw, "Message-Id");
  EXPECT_EQ(header(raw, "Message-Id"), "<" + built->messageID + ">");
  EXPECT_TRUE(RE2::FullMatch(header(raw, "Date"),
                             R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d [+-]\d{4})"))
      << header(raw, "Date");
  // The non-ASCII subject and name are encoded words, not raw 8-bit header text.
  for (const std::string& line : unfoldedHeaders(raw)) {
    // Checks the unfolded lines, so a continuation line cannot carry 8-bit bytes unseen.
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << line;
  }
  // Every line ends in CRLF.
  for (std::size_t i = raw.find('\n'); i != std::string::npos; i = raw.find('\n', i + 1)) {
    // Guards raw[i - 1] when the very first byte is a LF.
    ASSERT_GT(i, 0u);
    ASSERT_EQ(raw[i - 1], '\r') << "bare LF at " << i;
  }

  const mail::Message back = readBack(raw);
  EXPECT_EQ(back.Subject, "周报 – weekly report");
  EXPECT_EQ(back.From, (mail::Address{"李雷", "li.lei@example.com"}));
  EXPECT_EQ(back.To, (std::vector<mail::Address>{{"Han Meimei", "han@example.com"}, {"", "plain@example.com"}}));
  EXPECT_EQ(back.Cc, (std::vector<mail::Address>{{"Copy", "cc@example.com"}}));
  EXPECT_EQ(back.MessageID, built->messageID);

  // Two messages never share an ID.
  auto second = mail::buildOutgoingMessage(basicMessage());
  ASSERT_TRUE(second.has_value());
  // Two builds of the same input still get different IDs.
  EXPECT_NE(second->messageID, built->messageID);
}

TEST(OutgoingMessage, BodyShapes) {
  struct Case {
    std::string name, text, html;
    std::string contentType;  // of the top-level body
    std::string wantText, wantHTML;
  };
  const Case cases[] = {
      {"both", "plain ünïcode\n", "<p>rich</p>", "multipart/alternative", "plain ünïcode\n", "<p>rich</p>"},
      {"html of spaces", "just text", "   \n ", "text/plain; charset=utf-8", "just text", ""},
      {"only html", "  ", "<b>only</b>", "text/html; charset=utf-8", "", "<b>only</b>"},
      {"nothing", "", "", "text/plain; charset=utf-8", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mail::Outgoing m = basicMessage();
    m.Text = c.text;
    m.HTML = c.html;
    auto built = mail::buildOutgoingMessage(m);
    ASSERT_TRUE(built.has_value());
    EXPECT_TRUE(header(built->bytes, "Content-Type").starts_with(c.contentType)) << header(built->bytes, "Content-Type");
    if (c.contentType != "multipart/alternative") {
      // Single-part bodies are always quoted-printable here, even ASCII-only ones.
      EXPECT_EQ(header(built->bytes, "Content-Transfer-Encoding"), "quoted-printable");
    }
    const mail::Message back = readBack(built->bytes);
    EXPECT_EQ(normalized(back.Text), normalized(c.wantText));
    // wantHTML has no line ends, so only the read-back side needs normalizing.
    EXPECT_EQ(normalized(back.HTML), c.wantHTML);
  }
  // In the alternative, plain comes first.
  mail::Outgoing m = basicMessage();
  m.HTML = "<p>rich</p>";
  auto built = mail::buildOutgoingMessage(m);
  ASSERT_TRUE(built.has_value());
  // Readers favour the last alternative, so plain must come before HTML.
  EXPECT_LT(built->bytes.find("text/plain"), built->bytes.find("text/html"));
}

TEST(OutgoingMessage, Attachments) {
  mail::Outgoing m = basicMessage();
  std::string binary;
  // 7 shares no factor with 256, so i * 7 % 256 cycles through every byte value. 70,000 bytes span
  // many base64 lines.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 7 % 256);
  m.Attachments = {
      {.Filename = "", .Data = "first"},
      {.Filename = "  Report.PDF  ", .Data = binary},
      {.Filename = "", .ContentType = "", .Data = "second"},
      {.Filename = "notes.unknownext", .Data = "n"},
      {.Filename = "data.bin", .ContentType = " text/x-custom ", .Data = "c"},
      {.Filename = "照片.jpg", .Data = "\xff\xd8\xff"},
  };
  auto built = mail::buildOutgoingMessage(m);
  ASSERT_TRUE(built.has_value()) << built.error().message();
  EXPECT_TRUE(header(built->bytes, "Content-Type").starts_with("multipart/mixed"));
  const mail::Message back = readBack(built->bytes);
  ASSERT_EQ(back.Attachments.size(), 6u);
  struct Want {
    std::string filename, contentType;
  };
  // Empty filenames become attachment-N by 1-based position, so index 0 gives 1 and index 2 gives
  // 3. Filenames are trimmed. The extension picks the type regardless of case, and an unknown
  // extension gives octet-stream. An explicit type is trimmed and wins over the extension.
  const Want want[] = {
      {"attachment-1", "application/octet-stream"}, {"Report.PDF", "application/pdf"},
      {"attachment-3", "application/octet-stream"}, {"notes.unknownext", "application/octet-stream"},
      {"data.bin", "text/x-custom"},                {"照片.jpg", "image/jpeg"},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.Attachments[i].Filename, want[i].filename);
    EXPECT_EQ(back.Attachments[i].ContentType, want[i].contentType);
    // Each attachment's data comes back byte for byte, binary included.
    EXPECT_EQ(back.Attachments[i].Data, m.Attachments[i].Data);
  }
  EXPECT_NE(built->bytes.find("Content-Transfer-Encoding: base64"), std::string::npos);
  EXPECT_EQ(normalized(back.Text), normalized(basicMessage().Text));

  // One invalid explicit type fails the whole build; the error names both the file and the type.
  m.Attachments = {{.Filename = "x.txt", .ContentType = "not a type", .Data = "x"}};
  auto bad = mail::buildOutgoingMessage(m);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "mail: attach \"x.txt\": invalid content type \"not a type\"");
}

TEST(OutgoingMessage, MessageIDLists) {
  struct Case {
    std::vector<std::string> ids;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"", "  ", "<>"}, ""},
      {{"<a@x>"}, "<a@x>"},
      {{"a@x", "<b@y>", "a@x"}, "<a@x> <b@y> <a@x>"},
      {{"<<c@z>>"}, "<c@z>"},
      // Brackets come off before the spaces: the inner pair stays.
      {{" <d@w> "}, "<<d@w>>"},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::formatMessageIDs(c.ids), c.want);

  mail::Outgoing m = basicMessage();
  m.InReplyTo = {"<parent@example.com>"};
  auto onlyReply = mail::buildOutgoingMessage(m);
  ASSERT_TRUE(onlyReply.has_value());
  EXPECT_EQ(header(onlyReply->bytes, "In-Reply-To"), "<parent@example.com>");
  // With no References given, In-Reply-To alone is used for References.
  EXPECT_EQ(header(onlyReply->bytes, "References"), "<parent@example.com>");

  m.References = {"root@example.com", "parent@example.com"};
  auto both = mail::buildOutgoingMessage(m);
  ASSERT_TRUE(both.has_value());
  // Given References are written as they are, only bracketed; In-Reply-To is not appended to them.
  EXPECT_EQ(header(both->bytes, "References"), "<root@example.com> <parent@example.com>");
}

TEST(OutgoingMessage, OnlyBccWritesNoRecipientHeaders) {
  mail::Outgoing m = basicMessage();
  m.To.clear();
  m.Cc.clear();
  // A recipient whose address is only spaces is dropped, so no To header is written.
  m.To = {{"Blank", "  "}};
  auto built = mail::buildOutgoingMessage(m);
  ASSERT_TRUE(built.has_value());
  for (const char* name : {"To", "Cc", "Bcc"}) EXPECT_EQ(header(built->bytes, name), "<absent>") << name;
  // Only the Bcc address is left for the envelope, and no recipient header of any kind appears.
  EXPECT_EQ(built->recipients, (std::vector<std::string>{"hidden@example.com"}));
}

TEST(OutgoingMessage, LineBreaksInValuesNeverStartAHeader) {
  mail::Outgoing m;
  m.From = {"Eve\r\nX-Injected-Name: 1", "eve@example.com"};
  m.To = {{"Bob\nBcc: victim@example.com", "bob@example.com\r\nX-Injected-Addr: 2"}};
  m.Subject = "Hello\r\nX-Injected-Subject: 3\r\n\r\nbody takeover";
  m.Text = "body";
  m.InReplyTo = {"<a@b>\r\nX-Injected-ID: 4"};
  m.References = {"r@b\nX-Injected-Ref: 5"};
  m.Attachments = {{.Filename = "evil.txt\r\nX-Injected-File: 6", .Data = "x"}};
  auto built = mail::buildOutgoingMessage(m);
  ASSERT_TRUE(built.has_value()) << built.error().message();
  // No line anywhere in the message (headers of parts included) starts a header the caller typed.
  std::size_t start = 0;
  const std::string& raw = built->bytes;
  while (start < raw.size()) {
    // The last line may have no CRLF; npos is clamped to the size so substr and the step to the
    // next line stop there.
    const std::size_t end = std::min(raw.find("\r\n", start), raw.size());
    const std::string line = raw.substr(start, end - start);
    EXPECT_FALSE(line.starts_with("X-Injected")) << line;
    EXPECT_FALSE(line.starts_with("Bcc")) << line;
    EXPECT_FALSE(line.starts_with("body takeover")) << line;
    start = end + 2;
  }
  const mail::Message back = readBack(raw);
  // Each run of line breaks in the subject becomes a single space, so "\r\n\r\n" gives one space,
  // not two.
  EXPECT_EQ(back.Subject, "Hello X-Injected-Subject: 3 body takeover");
  EXPECT_EQ(normalized(back.Text), "body");
  // The writer keeps what reads as a message ID; the rest stays inside the header or is dropped.
  EXPECT_TRUE(header(raw, "In-Reply-To").starts_with("<a@b>")) << header(raw, "In-Reply-To");
  ASSERT_EQ(back.Attachments.size(), 1u);
  // Line breaks in the filename also become a space, and the filename stays inside its part's
  // headers.
  EXPECT_EQ(back.Attachments[0].Filename, "evil.txt X-Injected-File: 6");

  // A content type with a line break in it is not a content type.
  m.Attachments = {{.Filename = "a.txt", .ContentType = "text/plain\r\nX-Injected-Type: 7", .Data = "x"}};
  auto refused = mail::buildOutgoingMessage(m);
  ASSERT_FALSE(refused.has_value());
  // The error message shows the line break as a space.
  EXPECT_EQ(refused.error().message(), "mail: attach \"a.txt\": invalid content type \"text/plain X-Injected-Type: 7\"");
}

TEST(OutgoingMessage, MediaTypesByExtension) {
  EXPECT_EQ(mail::mediaTypeForFilename("a.PNG"), "image/png");
  // Only the last extension counts: .gz, not .tar.gz.
  EXPECT_EQ(mail::mediaTypeForFilename("archive.tar.gz"), "application/gzip");
  EXPECT_EQ(mail::mediaTypeForFilename("x.docx"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  // No extension, or nothing after the final dot, gives an empty type instead of a default.
  EXPECT_EQ(mail::mediaTypeForFilename("README"), "");
  EXPECT_EQ(mail::mediaTypeForFilename("trailing."), "");
}

}  // namespace
