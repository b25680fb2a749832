// Server responses as raw bytes → typed responses, through the framer and the parser; and the bad inputs
// that must give errors.
#include <gtest/gtest.h>

#include "mail/imap/imap_conn.h"
#include "mail/imap/imap_parser.h"

namespace {

using namespace mail::imap;

// Frames every response in bytes; an error of the framer or the parser ends the list with it.
std::vector<base::Result<Response>> parseAll(const std::string& bytes, Framer::Limits limits = {}) {
  std::vector<base::Result<Response>> out;
  Framer framer(limits);
  std::size_t offset = 0;
  // The framer advances `offset` past each complete response it returns, so the loop ends once
  // every byte is consumed or the remainder is incomplete.
  while (offset < bytes.size()) {
    // The step yields an error for a framing fault (over-long line, too many literals, unreadable
    // literal size) and an empty value when the buffered bytes hold no complete response yet.
    auto framed = framer.step(bytes, offset);
    if (!framed) {
      out.push_back(base::fail(framed.error()));
      return out;
    }
    // An incomplete tail adds no entry: it is neither a response nor an error, so a caller sees
    // only what could be framed.
    if (!*framed) break;
    // Each framed response is moved into parseResponse, and whatever it returns, value or error,
    // becomes the next entry.
    out.push_back(parseResponse(std::move(**framed)));
  }
  return out;
}

// Expects exactly one response. On a missing or failed parse it returns an OtherData placeholder
// instead of touching an empty vector or an error, so the caller's EXPECT_EQ still prints a
// comparable value.
Response parseOne(const std::string& bytes) {
  auto all = parseAll(bytes);
  EXPECT_EQ(all.size(), 1u) << bytes;
  if (all.empty()) return OtherData{"<none>"};
  EXPECT_TRUE(all[0].has_value()) << bytes << ": " << (all[0] ? "" : all[0].error().message());
  return all[0] ? *all[0] : OtherData{"<error>"};
}

TEST(ImapParser, StatusContinuationCapability) {
  struct Case {
    const char* name;
    std::string input;
    Response expected;
  };
  // Status words and capability names are matched without case ("no" gives Status::NO, "Move"
  // gives "MOVE"), while response code arguments and the trailing text are kept as sent. A bare LF
  // ends a line like CRLF, an empty continuation gives an empty string, and FLAGS data is reduced
  // to OtherData naming only its keyword.
  const Case cases[] = {
      {"greeting with capability code", "* OK [CAPABILITY IMAP4rev1 LITERAL+ ID] Dovecot ready.\r\n",
       StatusResponse{"*", Status::OK, ResponseCode{"CAPABILITY", "IMAP4rev1 LITERAL+ ID"}, "Dovecot ready."}},
      {"tagged NO, mixed case", "a7 no [AUTHENTICATIONFAILED] Authentication failed.\r\n",
       StatusResponse{"a7", Status::NO, ResponseCode{"AUTHENTICATIONFAILED", ""}, "Authentication failed."}},
      {"code without text", "a2 OK [READ-ONLY]\r\n",
       StatusResponse{"a2", Status::OK, ResponseCode{"READ-ONLY", ""}, ""}},
      {"COPYUID", "a5 OK [COPYUID 1700000000 12 401] Moved\r\n",
       StatusResponse{"a5", Status::OK, ResponseCode{"COPYUID", "1700000000 12 401"}, "Moved"}},
      {"BYE", "* BYE Server shutting down\r\n", StatusResponse{"*", Status::BYE, std::nullopt, "Server shutting down"}},
      {"bare LF line end", "a1 OK done\n", StatusResponse{"a1", Status::OK, std::nullopt, "done"}},
      {"continuation with base64", "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n", Continuation{"eyJzdGF0dXMiOiI0MDEifQ=="}},
      {"empty continuation", "+\r\n", Continuation{""}},
      {"capability response", "* CAPABILITY imap4rev1 Move SPECIAL-USE\r\n",
       CapabilityData{{"IMAP4REV1", "MOVE", "SPECIAL-USE"}}},
      {"exists", "* 172 EXISTS\r\n", NumberData{"EXISTS", 172}},
      {"flags are not used", "* FLAGS (\\Answered \\Flagged)\r\n", OtherData{"FLAGS"}},
  };
  // SCOPED_TRACE names the failing case, since every case shares one EXPECT_EQ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseOne(c.input), c.expected);
  }
}

TEST(ImapParser, ListAndStatus) {
  struct Case {
    const char* name;
    std::string input;
    Response expected;
  };
  // INBOX is upper-cased whatever case the server used, a NIL delimiter becomes an empty string,
  // and extended data after the name (CHILDINFO, OLDNAME) is dropped. A modified UTF-7 name comes
  // back as UTF-8, while "R&D" is kept as written. In STATUS, unknown items are skipped even when
  // their value needs 64 bits, and items not sent stay nullopt.
  const Case cases[] = {
      {"plain", "* LIST (\\HasNoChildren) \"/\" INBOX\r\n", ListData{{"\\HasNoChildren"}, "/", "INBOX"}},
      {"inbox in lower case, NIL delimiter", "* LIST () NIL inbox\r\n", ListData{{}, "", "INBOX"}},
      {"special use, quoted", "* LIST (\\HasNoChildren \\Sent) \".\" \"Sent Items\"\r\n",
       ListData{{"\\HasNoChildren", "\\Sent"}, ".", "Sent Items"}},
      {"modified UTF-7 name", "* LIST () \"/\" &XfJT0ZAB-\r\n", ListData{{}, "/", "已发送"}},
      {"literal name", "* LIST (\\Noselect) \"/\" {7}\r\nfoo/bar\r\n", ListData{{"\\Noselect"}, "/", "foo/bar"}},
      {"extended data: CHILDINFO", "* LIST (\\Subscribed) \"/\" Foo (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n",
       ListData{{"\\Subscribed"}, "/", "Foo"}},
      {"extended data: OLDNAME", "* LIST () \"/\" New (\"OLDNAME\" (\"Old\"))\r\n", ListData{{}, "/", "New"}},
      {"raw UTF-8 name kept", "* LIST () \"/\" \"R&D\"\r\n", ListData{{}, "/", "R&D"}},
      {"escaped delimiter", "* LIST () \"\\\\\" a\\b\r\n", ListData{{}, "\\", "a\\b"}},
      {"status", "* STATUS INBOX (MESSAGES 231 UIDNEXT 44292 UIDVALIDITY 1 UNSEEN 3)\r\n",
       StatusData{"INBOX", 231, 44292, 1, 3}},
      {"status with unknown 64-bit item", "* STATUS \"Sent\" (HIGHESTMODSEQ 18446744073709551615 MESSAGES 2)\r\n",
       StatusData{"Sent", 2, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseOne(c.input), c.expected);
  }
}

TEST(ImapParser, FetchSummaryItems) {
  // The subject arrives as an 18-byte literal inside the envelope and the References header as a
  // 21-byte literal, so the framer must splice both literals into one response before the parser
  // sees it.
  const std::string input =
      "* 12 FETCH (UID 4827 FLAGS (\\Seen $Junk) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 4286 "
      "ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 -0700 (PDT)\" {18}\r\n=?gbk?B?1tC5+g==?= "
      "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) NIL NIL "
      "((NIL NIL \"imap\" \"cac.washington.edu\")(NIL NIL \"list\" NIL)) NIL NIL \"<a@b>\" \"<B27397-0100000@cac>\") "
      "BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"gbk\") NIL NIL \"BASE64\" 1152 23 NIL NIL NIL NIL)"
      "(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") \"<id1>\" NIL \"base64\" 4554 NIL "
      "(\"attachment\" (\"FILENAME\" \"report.pdf\")) NIL NIL) \"MIXED\" (\"BOUNDARY\" \"xx\") NIL NIL NIL) "
      "BODY[HEADER.FIELDS (References)] {21}\r\nReferences: <r@x>\r\n\r\n"
      " BODY[1]<0> \"abc\")\r\n";
  FetchData expected;
  expected.seq = 12;
  expected.uid = 4827;
  expected.flags = std::vector<std::string>{"\\Seen", "$Junk"};
  expected.internalDate = "17-Jul-1996 02:44:25 -0700";
  expected.rfc822Size = 4286;
  Envelope env;
  env.date = "Wed, 17 Jul 1996 02:23:25 -0700 (PDT)";
  env.subject = "=?gbk?B?1tC5+g==?=";
  env.from = {{"Terry Gray", "gray", "cac.washington.edu"}};
  // A NIL personal name comes back as an empty string, while the NIL host of the second address
  // stays nullopt.
  env.to = {{"", "imap", "cac.washington.edu"}, {"", "list", std::nullopt}};
  env.inReplyTo = "<a@b>";
  env.messageID = "<B27397-0100000@cac>";
  expected.envelope = env;
  // Media types, subtypes and parameter names are lower-cased while parameter values and the
  // transfer encoding keep their case ("BASE64" here, "base64" for the PDF). NIL id and
  // description become empty strings.
  BodyStructure text{"text", "plain", {{"charset", "gbk"}}, "", "", "BASE64", 1152, std::nullopt, {}, {}};
  BodyStructure pdf{"application", "pdf", {{"name", "a.pdf"}}, "<id1>", "", "base64", 4554, "attachment",
                    {{"filename", "report.pdf"}}, {}};
  // The multipart itself carries no size or encoding, so those are 0 and empty; its parts are the
  // children in the order sent.
  expected.body = BodyStructure{"multipart", "mixed", {{"boundary", "xx"}}, "", "", "", 0, std::nullopt, {}, {text, pdf}};
  // `BODY[1]<0>` gives origin 0, while a section without `<n>` leaves it nullopt. The data is the
  // literal's bytes including the blank line that ends the header.
  expected.sections = {{"HEADER.FIELDS (References)", std::nullopt, "References: <r@x>\r\n\r\n", 0},
                       {"1", 0u, "abc", 0}};
  EXPECT_EQ(parseOne(input), Response(expected));
}

TEST(ImapParser, BodyStructureShapes) {
  auto body = [](const std::string& structure) -> std::optional<BodyStructure> {
    auto r = parseOne("* 1 FETCH (BODYSTRUCTURE " + structure + ")\r\n");
    const auto* f = std::get_if<FetchData>(&r);
    // Any response that is not a FetchData gives nullopt, so the ASSERTs below catch a parse into
    // the wrong kind.
    return f ? f->body : std::nullopt;
  };
  // Single part: TEXT counts lines after the size, so the extension data (md5, disposition) moves by one.
  auto single = body("(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 300 8 NIL (\"inline\" NIL) NIL)");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->disposition, "inline");
  EXPECT_EQ(single->encoding, "quoted-printable");
  // An image has no line count; its disposition is the second extension field.
  auto image = body("(\"image\" \"png\" NIL \"<img1>\" NIL \"base64\" 1000 NIL (\"INLINE\" (\"filename\" \"a.png\")))");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->disposition, "INLINE");
  EXPECT_EQ(BodyStructure::param(image->dispositionParams, "filename"), "a.png");
  // message/rfc822 carries an envelope, the inner body and lines before its extension data.
  auto message = body(
      "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 500 (NIL \"inner\" NIL NIL NIL NIL NIL NIL NIL NIL) "
      "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 10 1) 12 NIL (\"attachment\" NIL) NIL)");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, "message");
  EXPECT_EQ(message->disposition, "attachment");
  // The inner envelope and body of a message/rfc822 part are not turned into children.
  EXPECT_TRUE(message->children.empty());
  // A size beyond 32 bits is clamped rather than wrapped.
  auto huge = body("(\"application\" \"octet-stream\" NIL NIL NIL \"base64\" 99999999999)");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->size, 4294967295u);
  // Non-extended form (BODY) and a nested multipart.
  auto nested = body("(((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)(\"text\" \"html\" NIL NIL NIL \"7bit\" 1 1) "
                     "\"alternative\")(\"image\" \"gif\" NIL NIL NIL \"base64\" 9) \"related\")");
  ASSERT_TRUE(nested);
  // The outer multipart has two children: the inner "alternative" multipart and the GIF, the inner
  // one holding plain then html.
  ASSERT_EQ(nested->children.size(), 2u);
  EXPECT_EQ(nested->children[0].subtype, "alternative");
  EXPECT_EQ(nested->children[0].children[1].subtype, "html");
}

TEST(ImapParser, OversizeLiteralIsSkippedNotKept) {
  Framer::Limits limits;
  limits.literal = 10;
  // The 20-byte literal is over the 10-byte limit. The framer must still consume all 20 bytes, or
  // the ")" and the following OK line would be misread.
  const std::string input = "* 1 FETCH (UID 7 BODY[] {20}\r\n01234567890123456789)\r\na1 OK done\r\n";
  auto all = parseAll(input, limits);
  ASSERT_EQ(all.size(), 2u);
  ASSERT_TRUE(all[0].has_value());
  const auto& f = std::get<FetchData>(*all[0]);
  ASSERT_EQ(f.sections.size(), 1u);
  // Only the size of the dropped literal is kept, and the data stays empty.
  EXPECT_EQ(f.sections[0].skippedSize, 20u);
  EXPECT_EQ(f.sections[0].data, "");
  ASSERT_TRUE(all[1].has_value());
  EXPECT_EQ(std::get<StatusResponse>(*all[1]).tag, "a1");
}

TEST(ImapParser, InputSplitAnywhereFramesTheSame) {
  const std::string input = "* 3 FETCH (UID 9 BODY[TEXT] {5}\r\nhello)\r\n* LIST () \"/\" {3}\r\nabc\r\na9 OK x\r\n";
  const auto whole = parseAll(input);
  ASSERT_EQ(whole.size(), 3u);
  // Every cut from 1 to size-1 is tried, including inside "{5}", inside literal bytes and between
  // CR and LF.
  for (std::size_t cut = 1; cut < input.size(); ++cut) {
    Framer framer;
    std::string buffer;
    // `buffer` and `offset` persist across both pieces, so the same framer must resume a response
    // it saw only part of rather than restart it.
    std::size_t offset = 0;
    std::vector<Response> got;
    for (std::string_view piece : {std::string_view(input).substr(0, cut), std::string_view(input).substr(cut)}) {
      buffer += piece;
      for (;;) {
        auto framed = framer.step(buffer, offset);
        ASSERT_TRUE(framed.has_value());
        // Nothing more can be framed until the next piece arrives.
        if (!*framed) break;
        auto parsed = parseResponse(std::move(**framed));
        ASSERT_TRUE(parsed.has_value());
        got.push_back(*parsed);
      }
    }
    ASSERT_EQ(got.size(), 3u) << "cut at " << cut;
    // Each response must equal the one framed from the whole input in one pass.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i], *whole[i]) << "cut at " << cut;
  }
}

TEST(ImapParser, MalformedInputIsAnError) {
  const char* cases[] = {
      "* 1 FETCH (UID 4294967296)\r\n",           // UID overflow
      "* 99999999999 EXISTS\r\n",                  // message number overflow
      "* 1 FETCH (UID 1\r\n",                      // unterminated list
      "* 1 FETCH UID 1\r\n",                       // not a list
      "* 1 FETCH (ENVELOPE (\"d\" \"s\"))\r\n",    // short envelope
      "* 1 FETCH (FLAGS \\Seen)\r\n",              // FLAGS not a list
      "* 1 FETCH (BODY[1 \"x\")\r\n",              // unterminated section
      "* 1 FETCH (BODY[1]<x> \"x\")\r\n",          // bad origin
      "* 1 FETCH (BODYSTRUCTURE (\"text\" \"plain\" NIL))\r\n",  // short body
      "* 1 FETCH (UID 1 BODY[] \"abc)\r\n",        // unterminated quoted
      "* LIST (\\Noselect) \"//\" foo\r\n",        // two-character delimiter
      "* LIST \\Noselect \"/\" foo\r\n",           // attributes not a list
      "* STATUS INBOX (MESSAGES)\r\n",             // odd item list
      "* STATUS INBOX (MESSAGES -1)\r\n",          // negative count
      "a1 BYE nope\r\n",                           // tagged BYE
      "a1 MAYBE\r\n",                              // unknown status
      "*\r\n",                                     // nothing after "*"
      "\r\n",                                      // empty line
  };
  // Every case is a single line, so exactly one entry, an error, is expected.
  for (const char* c : cases) {
    auto all = parseAll(c);
    ASSERT_EQ(all.size(), 1u) << c;
    EXPECT_FALSE(all[0].has_value()) << c;
  }
  // Nesting deeper than any real body structure is refused instead of recursing without bound.
  std::string deep = "* 1 FETCH (BODYSTRUCTURE " + std::string(10000, '(') + std::string(10000, ')') + ")\r\n";
  auto all = parseAll(deep);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].has_value());
}

TEST(ImapParser, FramerBoundsLinesAndLiteralCounts) {
  Framer::Limits limits;
  limits.text = 1000;
  limits.literalCount = 3;
  // The line has no CRLF but already exceeds the 1000-byte text limit, so the framer fails at once
  // instead of waiting for more input.
  auto longLine = parseAll("* OK " + std::string(2000, 'x'), limits);
  ASSERT_EQ(longLine.size(), 1u);
  EXPECT_FALSE(longLine[0].has_value());
  // Four literals exceed the limit of 3 per response.
  auto manyLiterals = parseAll("* LIST () {0}\r\n{0}\r\n{0}\r\n{0}\r\n\r\n", limits);
  ASSERT_EQ(manyLiterals.size(), 1u);
  EXPECT_FALSE(manyLiterals[0].has_value());
  // A 23-digit literal size is an error rather than a wrapped or truncated count.
  auto hugeSize = parseAll("* 1 FETCH (BODY[] {99999999999999999999999}\r\n", limits);
  ASSERT_EQ(hugeSize.size(), 1u);
  EXPECT_FALSE(hugeSize[0].has_value());
}

// Table failures print the values field by field instead of as raw bytes.
TEST(ImapParser, ResponsesPrintReadably) {
  FetchData fetch;
  fetch.seq = 2;
  fetch.uid = 9;
  fetch.flags = std::vector<std::string>{"\\Seen"};
  // Section fields print in order: name, origin, data, skippedSize.
  fetch.sections = {{"1", 0u, "hi\r\n", 0}};
  EXPECT_EQ(testing::PrintToString(fetch),
            "FetchData{seq 2 uid 9 flags [\"\\\\Seen\"] internalDate none rfc822Size none envelope none body none "
            "sections [Section{\"1\" origin 0 data \"hi\\r\\n\" skippedSize 0}]}");
  const Response status = StatusResponse{"a1", Status::NO, ResponseCode{"ALERT", ""}, "see {5}"};
  // Matched with find, so only the StatusResponse part must appear in whatever surrounds it when
  // printed through Response.
  EXPECT_NE(testing::PrintToString(status).find(
                "StatusResponse{tag \"a1\" NO code [ALERT \"\"] text \"see {5}\"}"),
            std::string::npos)
      << testing::PrintToString(status);
  // Non-ASCII mailbox names print as UTF-8 text, not escaped bytes.
  EXPECT_EQ(testing::PrintToString(ListData{{"\\Sent"}, "/", "已发送"}),
            "ListData{attributes [\"\\\\Sent\"] delimiter \"/\" mailbox \"已发送\"}");
}

TEST(ImapParser, InternalDate) {
  auto d = parseInternalDate("17-Jul-1996 02:44:25 -0700");
  ASSERT_TRUE(d.has_value());
  // 02:44:25 at -0700 is 09:44:25 UTC; 9694 days from 1970 to 17 July 1996 give 837561600, plus
  // 35065 seconds gives 837596665.
  EXPECT_EQ(d->unix, 837596665);
  EXPECT_EQ(d->offsetSeconds, -7 * 3600);
  auto padded = parseInternalDate(" 1-Jan-2024 00:00:00 +0800");
  ASSERT_TRUE(padded.has_value());
  // A day padded with a space is accepted; midnight at +0800 is 16:00 UTC on 31 December 2023,
  // 28800 seconds before 1704067200.
  EXPECT_EQ(padded->unix, 1704038400);
  // The rejects: empty input, an unknown month, hour 25, no zone, a zone without its sign, and
  // text that is no date at all.
  for (const char* bad : {"", "17-Jux-1996 02:44:25 -0700", "17-Jul-1996 25:44:25 -0700", "17-Jul-1996 02:44:25",
                          "17-Jul-1996 02:44:25 0700", "x"}) {
    EXPECT_FALSE(parseInternalDate(bad).has_value()) << bad;
  }
}

}  // namespace
