// Where a response ends: "{n}" frames a literal only where the grammar allows a string, and the memory
// one response may take is bounded in total and follows the bytes that arrive, not the sizes announced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "mail/imap/imap_conn.h"
#include "mail/imap/imap_parser.h"

// Counts the bytes this thread asks of operator new while `gCounted` points somewhere. The replacement
// allocates with malloc, so the free below matches it (the compiler cannot see that once inlined).
namespace {
thread_local std::size_t* gCounted = nullptr;
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Every non-aligned form is replaced, so that no pair mixes ours with the library's (or a sanitizer's).
void* operator new(std::size_t n) {
  if (gCounted) *gCounted += n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (gCounted) *gCounted += n;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace mail::imap;

// One outcome per framed response: the parsed value, or the parser's error. A framer error ends the list.
struct Framed {
  std::vector<base::Result<Response>> responses;
  base::Error framerError;
};

Framed frameAll(const std::string& bytes, Framer::Limits limits = {}) {
  Framed out;
  Framer framer(limits);
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    auto framed = framer.step(bytes, offset);
    if (!framed) {
      out.framerError = framed.error();
      break;
    }
    if (!*framed) break;
    out.responses.push_back(parseResponse(std::move(**framed)));
  }
  return out;
}

FetchData fetchWithSection(std::uint32_t seq, std::string section, std::string data) {
  FetchData f;
  f.seq = seq;
  f.sections.push_back({std::move(section), std::nullopt, std::move(data), 0});
  return f;
}

TEST(ImapFraming, LiteralsOnlyWhereTheGrammarHasStrings) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Response> expected;  // a default OtherData{"<error>"} stands for a parse error
  };
  const Response parseError = OtherData{"<error>"};
  const Case cases[] = {
      {"alert text ending in a marker", "* OK [ALERT] see {5}\r\n* 1 EXISTS\r\n",
       {StatusResponse{"*", Status::OK, ResponseCode{"ALERT", ""}, "see {5}"}, NumberData{"EXISTS", 1}}},
      {"tagged NO ending in a marker", "a1 NO over quota {3}\r\na2 OK done\r\n",
       {StatusResponse{"a1", Status::NO, std::nullopt, "over quota {3}"},
        StatusResponse{"a2", Status::OK, std::nullopt, "done"}}},
      {"marker inside a response code", "a1 NO [BADCHARSET {2}\r\n* 2 EXISTS\r\n",
       {parseError, NumberData{"EXISTS", 2}}},
      {"lower-case status", "* bye closing {0}\r\n* 3 EXISTS\r\n",
       {StatusResponse{"*", Status::BYE, std::nullopt, "closing {0}"}, NumberData{"EXISTS", 3}}},
      {"greeting", "* PREAUTH hello {9}\r\n* 4 EXISTS\r\n",
       {StatusResponse{"*", Status::PREAUTH, std::nullopt, "hello {9}"}, NumberData{"EXISTS", 4}}},
      {"continuation", "+ send {10}\r\na1 OK x\r\n",
       {Continuation{"send {10}"}, StatusResponse{"a1", Status::OK, std::nullopt, "x"}}},
      {"capabilities", "* CAPABILITY IMAP4rev1 X-{3}\r\n* 5 EXISTS\r\n",
       {CapabilityData{{"IMAP4REV1", "X-{3}"}}, NumberData{"EXISTS", 5}}},
      {"message number data", "* 6 EXPUNGE {4}\r\n* 7 EXISTS\r\n", {NumberData{"EXPUNGE", 6}, NumberData{"EXISTS", 7}}},
      {"search results", "* SEARCH 3 {4}\r\n* 8 EXISTS\r\n", {parseError, NumberData{"EXISTS", 8}}},
      {"marker inside a quoted string", "* 1 FETCH (BODY[1] \"a {3}\r\n* 9 EXISTS\r\n",
       {parseError, NumberData{"EXISTS", 9}}},
      // Where strings stand, literals are framed as before.
      {"FETCH body literal, lower case", "* 2 fetch (BODY[] {5}\r\nhello)\r\n", {fetchWithSection(2, "", "hello")}},
      {"FETCH literal after an escaped quote", "* 3 FETCH (BODY[1] \"a\\\"b\" BODY[2] {3}\r\nxyz)\r\n",
       {[] {
         FetchData f = fetchWithSection(3, "1", "a\"b");
         f.sections.push_back({"2", std::nullopt, "xyz", 0});
         return Response(f);
       }()}},
      {"LIST with a quoted quote as delimiter", "* LIST () \"\\\"\" {3}\r\nabc\r\n", {ListData{{}, "\"", "abc"}}},
      {"STATUS of a literal name", "* STATUS {5}\r\nInbox (MESSAGES 1)\r\n",
       {StatusData{"INBOX", 1, std::nullopt, std::nullopt, std::nullopt}}},
      {"ID with a literal value", "* ID (\"name\" {4}\r\nDove)\r\n* 1 EXISTS\r\n",
       {OtherData{"ID"}, NumberData{"EXISTS", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Framed got = frameAll(c.input);
    ASSERT_FALSE(got.framerError) << got.framerError.message();
    ASSERT_EQ(got.responses.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      if (c.expected[i] == parseError) {
        EXPECT_FALSE(got.responses[i].has_value()) << i;
      } else {
        ASSERT_TRUE(got.responses[i].has_value()) << i << ": " << got.responses[i].error().message();
        EXPECT_EQ(*got.responses[i], c.expected[i]) << i;
      }
    }
  }
}

TEST(ImapFraming, SearchResults) {
  const Framed got = frameAll("* SEARCH 2 84 882\r\n* SEARCH\r\n* SEARCH 7 (MODSEQ 917162500)\r\n* SEARCH 1 x\r\n");
  ASSERT_EQ(got.responses.size(), 4u);
  EXPECT_EQ(*got.responses[0], Response(SearchData{{2, 84, 882}}));
  EXPECT_EQ(*got.responses[1], Response(SearchData{}));
  EXPECT_EQ(*got.responses[2], Response(SearchData{{7}}));
  EXPECT_FALSE(got.responses[3].has_value());
}

TEST(ImapFraming, TotalOfOneResponseIsCapped) {
  Framer::Limits limits;
  limits.literal = 100;
  limits.total = 250;
  const std::string literal100 = "{100}\r\n" + std::string(100, 'x');
  struct Case {
    const char* name;
    std::string input;
    bool fits;
  };
  const Case cases[] = {
      {"two literals under the total", "* 1 FETCH (BODY[1] " + literal100 + " BODY[2] " + literal100 + ")\r\n", true},
      {"three literals, each under its own cap",
       "* 1 FETCH (BODY[1] " + literal100 + " BODY[2] " + literal100 + " BODY[3] " + literal100 + ")\r\n", false},
      // Skipped literals (over the per-literal cap) keep nothing, so they do not count.
      {"skipped literals",
       "* 1 FETCH (BODY[1] {1000}\r\n" + std::string(1000, 'y') + " BODY[2] {1000}\r\n" + std::string(1000, 'y') +
           " BODY[3] " + literal100 + ")\r\n",
       true},
      {"long text after a literal", "* 1 FETCH (BODY[1] " + literal100 + " X " + std::string(200, 'z') + ")\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Framed got = frameAll(c.input, limits);
    if (c.fits) {
      ASSERT_FALSE(got.framerError) << got.framerError.message();
      ASSERT_EQ(got.responses.size(), 1u);
      EXPECT_TRUE(got.responses[0].has_value());
    } else {
      EXPECT_EQ(got.framerError.message(), "imap: response exceeds 250 bytes");
      EXPECT_TRUE(got.responses.empty());
    }
  }
}

// A big body is held once: the parsed value takes over the literal's buffer.
TEST(ImapFraming, LiteralBytesAreMovedIntoTheParsedValue) {
  const std::string body(1 << 20, 'b');
  const std::string input = "* 1 FETCH (UID 3 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
  Framer framer;
  std::size_t offset = 0;
  auto framed = framer.step(input, offset);
  ASSERT_TRUE(framed.has_value() && framed->has_value());
  const char* kept = (**framed).literals.at(0).data.data();
  auto parsed = parseResponse(std::move(**framed));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  const auto& fetch = std::get<FetchData>(*parsed);
  ASSERT_EQ(fetch.sections.size(), 1u);
  EXPECT_EQ(fetch.sections[0].data, body);
  EXPECT_EQ(fetch.sections[0].data->data(), kept);
}

// Memory for a literal follows the bytes that arrived, never the size the server announced.
TEST(ImapFraming, AnnouncedSizeIsNotAllocatedUpFront) {
  Framer framer;  // keeps literals of up to 8 MiB
  std::string input = "* 1 FETCH (UID 3 BODY[] {8000000}\r\n" + std::string(1000, 'a');
  std::size_t offset = 0;
  std::size_t allocated = 0;
  gCounted = &allocated;
  auto framed = framer.step(input, offset);
  gCounted = nullptr;
  ASSERT_TRUE(framed.has_value());
  EXPECT_FALSE(framed->has_value());
  EXPECT_EQ(offset, input.size());
  EXPECT_LT(allocated, 64u << 10) << allocated << " bytes for 1000 bytes of a literal";

  // As the rest arrives, read by read, the buffer grows to the announced size and no further.
  const std::string rest = std::string(8000000 - 1000, 'a') + ")\r\n";
  base::Result<std::optional<RawResponse>> done = std::optional<RawResponse>();
  for (std::size_t at = 0; at < rest.size() && done && !*done; at += 65536) {
    input += rest.substr(at, 65536);
    done = framer.step(input, offset);
  }
  ASSERT_TRUE(done.has_value() && done->has_value());
  const std::string& data = (**done).literals.at(0).data;
  EXPECT_EQ(data.size(), 8000000u);
  EXPECT_EQ(data.capacity(), 8000000u);
}

}  // namespace
