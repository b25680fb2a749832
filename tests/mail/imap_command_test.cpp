// Command rendering (atoms, quoting, literals, LITERAL+/-) and modified UTF-7 mailbox names.
#include <gtest/gtest.h>

#include "mail/imap/imap_command.h"
#include "mail/imap/imap_utf7.h"

namespace {

using namespace mail::imap;

TEST(ImapCommand, StringForms) {
  struct Case {
    std::string text;
    StringForm form;
  };
  // Plain text, even with "@", stays an atom. Empty text, "nil", spaces, quotes, backslashes, "]"
  // and "%" force quoting. Non-ASCII bytes, CR/LF, NUL or more than 1024 bytes force a literal,
  // even where quoting would otherwise do.
  const Case cases[] = {
      {"user@example.com", StringForm::Atom}, {"", StringForm::Quoted},         {"nil", StringForm::Quoted},
      {"two words", StringForm::Quoted},      {"a\"b\\c", StringForm::Quoted},  {"x]", StringForm::Quoted},
      {"50%", StringForm::Quoted},            {"密码", StringForm::Literal},   {"a\r\nb", StringForm::Literal},
      {std::string(1, '\0'), StringForm::Literal}, {std::string(1025, 'a') + " ", StringForm::Literal},
  };
  for (const Case& c : cases) EXPECT_EQ(stringForm(c.text), c.form) << c.text;
}

TEST(ImapCommand, Render) {
  // Inside a quoted string the quote is escaped with a backslash.
  const std::vector<std::string> login = Command("LOGIN").string("me").string("p\"w d").render("a1", Command::NonSync::None);
  EXPECT_EQ(login, std::vector<std::string>{"a1 LOGIN me \"p\\\"w d\"\r\n"});

  // A synchronising literal splits the command; the second chunk goes after the server's "+".
  const Command withLiteral = Command("LOGIN").string("me").string("密码");
  // The literal size counts bytes: "密码" is 6 bytes in UTF-8.
  EXPECT_EQ(withLiteral.render("a2", Command::NonSync::None),
            (std::vector<std::string>{"a2 LOGIN me {6}\r\n", "密码\r\n"}));
  // With LITERAL+ or LITERAL-, the {6+} form keeps the whole command in one chunk.
  EXPECT_EQ(withLiteral.render("a2", Command::NonSync::Plus), std::vector<std::string>{"a2 LOGIN me {6+}\r\n密码\r\n"});
  EXPECT_EQ(withLiteral.render("a2", Command::NonSync::Minus), std::vector<std::string>{"a2 LOGIN me {6+}\r\n密码\r\n"});

  // LITERAL- allows non-synchronising literals only up to 4096 bytes.
  const std::string big(5000, 'x');
  const auto append = Command("APPEND").mailbox("Sent").raw("(\\Seen)").literal(big).render("a3", Command::NonSync::Minus);
  ASSERT_EQ(append.size(), 2u);
  EXPECT_EQ(append[0], "a3 APPEND Sent (\\Seen) {5000}\r\n");
  EXPECT_EQ(append[1], big + "\r\n");

  // "inbox" is sent as INBOX in any case. Other names are encoded to modified UTF-7, and "R&D
  // Team" is quoted because of its space.
  EXPECT_EQ(Command("SELECT").mailbox("inbox").render("a4", Command::NonSync::None)[0], "a4 SELECT INBOX\r\n");
  EXPECT_EQ(Command("SELECT").mailbox("已发送").render("a5", Command::NonSync::None)[0], "a5 SELECT &XfJT0ZAB-\r\n");
  EXPECT_EQ(Command("CREATE").mailbox("R&D Team").render("a6", Command::NonSync::None)[0],
            "a6 CREATE \"R&-D Team\"\r\n");
}

TEST(ImapCommand, BorrowedLiteralGoesOutFromTheCallersBytes) {
  // At 70,000 bytes the message is over the LITERAL- limit, so the Minus render is also split.
  const std::string message = "Subject: x\r\n\r\n" + std::string(70000, 'm');
  const Command owned = Command("APPEND").mailbox("Sent").raw("(\\Seen)").literal(message);
  const Command borrowed = Command("APPEND").mailbox("Sent").raw("(\\Seen)").borrowedLiteral(message);
  for (const auto nonSync : {Command::NonSync::None, Command::NonSync::Plus, Command::NonSync::Minus}) {
    EXPECT_EQ(borrowed.render("a7", nonSync), owned.render("a7", nonSync));
    const Command::Wire wire = borrowed.renderWire("a7", nonSync);
    // The literal is the caller's buffer itself, not a copy of it.
    int views = 0;
    for (const auto& chunk : wire.chunks) {
      // Counts the parts that point at the caller's own buffer with its full length. Exactly one
      // is expected in every mode.
      for (std::string_view part : chunk) views += part.data() == message.data() && part.size() == message.size();
    }
    EXPECT_EQ(views, 1);
  }
  // A copied command still reads its own text: only borrowed literals point outside it.
  const Command copy = owned;
  EXPECT_EQ(copy.render("a8", Command::NonSync::Plus), owned.render("a8", Command::NonSync::Plus));
}

TEST(ImapUtf7, RoundTripsAndKnownForms) {
  struct Case {
    std::string utf8;
    std::string wire;
  };
  // Each pair is checked both ways: encoding gives the wire form, and decoding gives back the
  // UTF-8.
  const Case cases[] = {
      {"INBOX", "INBOX"},
      {"&", "&-"},
      {"R&D", "R&-D"},
      {"已发送", "&XfJT0ZAB-"},
      {"Entwürfe", "Entw&APw-rfe"},
      {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"😀 emoji", "&2D3eAA- emoji"},
      {"Ünïcödé", "&ANw-n&AO8-c&APY-d&AOk-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeMailboxName(c.utf8), c.wire) << c.utf8;
    auto decoded = decodeMailboxName(c.wire);
    ASSERT_TRUE(decoded.has_value()) << c.wire;
    EXPECT_EQ(*decoded, c.utf8);
  }
}

TEST(ImapUtf7, MalformedIsAnError) {
  // Besides the marked cases: "&" and "&Jjo" are never closed by "-", "!" is not in the alphabet,
  // and a raw UTF-8 byte is not allowed on the wire.
  for (const char* bad : {"&", "&Jjo", "&Jjo!-", "&AGE-" /* 'a' shifted */, "&2D0-" /* lone high surrogate */,
                          "&3gA-" /* lone low surrogate */, "&AP-" /* non-zero padding */, "caf\xc3\xa9"}) {
    EXPECT_FALSE(decodeMailboxName(bad).has_value()) << bad;
  }
}

}  // namespace
