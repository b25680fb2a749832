// Accounts, servers and addresses: normalisation, dial addresses, IDs, display names and domains.
#include <gtest/gtest.h>

#include "mail/types.h"

namespace {

// Each sentinel has a fixed message. invalidAccount appends its detail after ": " to the sentinel
// text, and base::is matches the wrapped error against that sentinel but not against an unrelated
// one.
TEST(MailTypes, SentinelTexts) {
  EXPECT_EQ(mail::ErrInvalidAccount().message(), "mail: invalid account");
  EXPECT_EQ(mail::ErrNotConnected().message(), "mail: not connected");
  EXPECT_EQ(mail::ErrMessageNotFound().message(), "mail: message not found");
  EXPECT_EQ(mail::ErrMessageTooLarge().message(), "mail: message exceeds the size limit");
  EXPECT_EQ(mail::ErrNoAutomaticConfig().message(), "mail: no automatic server configuration found");
  const base::Error e = mail::invalidAccount("IMAP host is empty");
  EXPECT_EQ(e.message(), "mail: invalid account: IMAP host is empty");
  EXPECT_TRUE(base::is(e, mail::ErrInvalidAccount()));
  EXPECT_FALSE(base::is(e, mail::ErrNotConnected()));
}

// An explicit security word wins over the port. It is trimmed and matched case-insensitively:
// "TLS", "implicit" and "SSL" give ssl, "insecure" and "plain" give none, and "Start-TLS" and
// "STARTTLS" give starttls, so "TLS" on port 25 is still ssl. An empty or unknown word falls back
// on the port: 993 and 465 give ssl, while 25, 143 and 587 give starttls. Any other port,
// including 0, falls back on the direction: ssl for incoming and starttls for outgoing, so "bogus"
// on port 0 incoming gives ssl.
TEST(MailTypes, NormalizeTLS) {
  struct Case {
    const char* security;
    int port;
    bool incoming;
    const char* expected;
  };
  const Case cases[] = {
      {"TLS", 25, false, "ssl"},         {"  Implicit ", 143, true, "ssl"},  {"SSL", 587, false, "ssl"},
      {"insecure", 993, true, "none"},   {"plain", 0, false, "none"},        {"Start-TLS", 465, false, "starttls"},
      {"STARTTLS", 993, true, "starttls"}, {"", 2525, false, "starttls"},    {"", 2525, true, "ssl"},
      {"", 993, false, "ssl"},           {"", 993, true, "ssl"},             {"", 465, false, "ssl"},
      {"", 25, false, "starttls"},       {"", 143, true, "starttls"},        {"", 587, true, "starttls"},
      {"", 0, true, "ssl"},              {"", 0, false, "starttls"},         {"bogus", 0, true, "ssl"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mail::normalizeTLS(c.security, c.port, c.incoming), c.expected)
        << c.security << " port " << c.port << (c.incoming ? " in" : " out");
  }
}

// The host is trimmed, tabs included. Only port 0 is replaced, and the replacement follows the
// resolved security and direction: incoming ssl gives 993, incoming none or starttls gives 143,
// outgoing ssl gives 465, and outgoing starttls or none gives 587. A negative port such as -5 is
// kept as it is.
TEST(MailTypes, NormalizedServer) {
  struct Case {
    const char* host;
    int port;
    const char* security;
    bool incoming;
    mail::Server expected;
  };
  const Case cases[] = {
      {"  imap.example.com \t", 0, "", true, {"imap.example.com", 993, "ssl"}},
      {" smtp.example.com ", 0, "", false, {"smtp.example.com", 587, "starttls"}},
      {"h", 0, "none", true, {"h", 143, "none"}},
      {"h", 0, "none", false, {"h", 587, "none"}},
      {"h", 0, "ssl", false, {"h", 465, "ssl"}},
      {"h", 0, "starttls", true, {"h", 143, "starttls"}},
      {"h", -5, "", true, {"h", -5, "ssl"}},
      {"h", 2525, "", false, {"h", 2525, "starttls"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mail::normalizedServer(c.host, c.port, c.security, c.incoming), c.expected) << c.host << c.port;
  }
}

// A host containing a colon is treated as IPv6 and put in brackets before ":port". Port 0 is
// printed as given, not replaced.
TEST(MailTypes, ServerAddress) {
  EXPECT_EQ((mail::Server{"imap.example.com", 993, "ssl"}).Address(), "imap.example.com:993");
  EXPECT_EQ((mail::Server{"::1", 993, "ssl"}).Address(), "[::1]:993");
  EXPECT_EQ((mail::Server{"2001:db8::5", 143, "none"}).Address(), "[2001:db8::5]:143");
  EXPECT_EQ((mail::Server{"127.0.0.1", 0, "ssl"}).Address(), "127.0.0.1:0");
}

// With only a name or only an address, that part is returned bare, and with both empty the result
// is empty. With both, the name is quoted and the address is put in angle brackets.
TEST(MailTypes, AddressString) {
  EXPECT_EQ((mail::Address{"Li Lei", ""}).String(), "Li Lei");
  EXPECT_EQ((mail::Address{"", "li@example.com"}).String(), "li@example.com");
  EXPECT_EQ((mail::Address{"", ""}).String(), "");
  EXPECT_EQ((mail::Address{"Li Lei", "li@example.com"}).String(), "\"Li Lei\" <li@example.com>");
  // Every double quote and backslash in the name is escaped with a backslash inside the quotes.
  EXPECT_EQ((mail::Address{"Say \"hi\"\\", "a@b.c"}).String(), R"("Say \"hi\"\\" <a@b.c>)");
  // "李雷" in UTF-8 is E6 9D 8E E9 9B B7.
  EXPECT_EQ((mail::Address{"李雷", "li@example.com"}).String(), "=?utf-8?b?5p2O6Zu3?= <li@example.com>");
  // A line break in a name can never start a new header line.
  const std::string injected = (mail::Address{"x\r\nBcc: evil@example.com", "a@b.c"}).String();
  // Only the absence of CR and LF is checked, so a name with a line break cannot add a header
  // whatever else the encoding does with it.
  EXPECT_EQ(injected.find('\r'), std::string::npos);
  EXPECT_EQ(injected.find('\n'), std::string::npos);
}

TEST(MailTypes, EncodedWordsSplitOnCharacterBoundaries) {
  // This gives 40 ASCII bytes plus 8 three-byte characters, 64 bytes in all. Base64 makes that 88
  // characters, and with the 12 characters of "=?utf-8?b?" and "?=" one word would be 100, over
  // 75, so it must split.
  const std::string name(40, 'x');
  const std::string longName = name + "张三李四王五赵六";
  const std::string encoded = mail::encodeWordUTF8(longName);
  // Two words, each within 75 characters.
  const auto space = encoded.find(' ');
  ASSERT_NE(space, std::string::npos);
  EXPECT_LE(space, 75u);
  EXPECT_LE(encoded.size() - space - 1, 75u);
  EXPECT_EQ(encoded.find(' ', space + 1), std::string::npos);
}

TEST(MailTypes, AccountID) {
  EXPECT_EQ(mail::newAccountID("  John.Doe @Example.COM "), "john.doe@example.com");
  EXPECT_EQ(mail::AccountID("A B C@X.Y"), "abc@x.y");
  EXPECT_EQ(mail::AccountID(""), "");
}

// The name is built from the text before "@", with a "+tag" dropped. It is split on "." and "_"
// with empty pieces skipped, so "a..b" gives "A B", and only an ASCII first letter is upper-cased,
// so "élan" stays lower-case. When nothing is left ("__" or empty) a fixed fallback text is used.
// When the tag or an empty local part would leave nothing, the text is kept instead, which gives
// "+tag" and "@example Com".
TEST(MailTypes, DisplayNameFromEmail) {
  struct Case {
    const char* email;
    const char* expected;
  };
  const Case cases[] = {
      {"john.doe+news@example.com", "John Doe"},
      {"li_lei@example.com", "Li Lei"},
      {"2024.report@example.com", "2024 Report"},
      {"张伟@example.cn", "张伟"},
      {"__@example.com", "邮箱账户"},
      {"@example.com", "@example Com"},
      {"+tag@example.com", "+tag"},
      {"alice", "Alice"},
      {"", "邮箱账户"},
      {"élan.vital@x.fr", "élan Vital"},
      {"a..b@x", "A B"},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::DisplayName(c.email), c.expected) << c.email;
}

TEST(MailTypes, DomainOfEmail) {
  EXPECT_EQ(mail::domainOfEmail("no-at-sign"), "");
  EXPECT_EQ(mail::domainOfEmail(" user@Mail.Example.COM. "), "mail.example.com");
  EXPECT_EQ(mail::domainOfEmail("a@b@QQ.com"), "qq.com");
  EXPECT_EQ(mail::domainOfEmail("user@"), "");
  EXPECT_EQ(mail::domainOfEmail("user@ example.org "), "example.org");
}

// Addresses typed by strangers: everything that is not one plain mailbox is refused, never cut down to one.
TEST(EmailAddress, RefusesAnythingButOneMailbox) {
  struct Case {
    const char* name;
    std::string input;
    const char* says;  // part of the error text
  };
  const Case cases[] = {
      {"empty", "", "empty address"},
      {"blank", " \t ", "empty address"},
      {"no at sign", "li.example.com", "missing \"@\""},
      {"second at sign", "a@qq.com@evil.example", "more than one \"@\""},
      {"at sign in the local part", "a@b@qq.com", "more than one \"@\""},
      {"trailing semicolon", "a@qq.com;", "unexpected character \";\""},
      {"trailing comma", "a@qq.com,", "unexpected character \",\""},
      {"list", "a@qq.com,b@evil.example", "more than one \"@\""},
      {"leading semicolon", ";a@qq.com", "unexpected character \";\""},
      {"no local part", "@qq.com", "no local part"},
      {"empty label", "a@qq..com", "empty label"},
      {"leading dot in the domain", "a@.qq.com", "empty label"},
      {"two final dots", "a@qq.com..", "empty label"},
      {"label starts with a hyphen", "a@-qq.com", "starts or ends with \"-\""},
      {"label ends with a hyphen", "a@qq-.com", "starts or ends with \"-\""},
      {"leading dot", ".a@qq.com", "misplaced \".\""},
      {"trailing dot", "a.@qq.com", "misplaced \".\""},
      {"two dots", "a..b@qq.com", "misplaced \".\""},
      {"space in the local part", "a b@qq.com", "unexpected character \" \""},
      {"space in the domain", "a@qq .com", "unexpected character \" \""},
      {"tab", "a\t@qq.com", "unexpected character \"\\t\""},
      {"line break inside", "a@qq.com\r\nBcc: evil", "unexpected character \"\\r\""},
      {"NUL", std::string("a\0b@qq.com", 10), "unexpected character \"\\x00\""},
      {"NUL in the domain", std::string("a@qq\0.com", 9), "unexpected character \"\\x00\""},
      {"DEL", "a\x7f@qq.com", "unexpected character"},
      {"C1 control", "a\xc2\x85@qq.com", "unexpected character"},
      {"invalid UTF-8", "a\xff@qq.com", "invalid UTF-8 byte"},
      {"ideographic full stop", "a@qq\xe3\x80\x82" "com", "unexpected character"},
      {"ideographic space", "a@qq\xe3\x80\x80" "com", "unexpected character"},
      {"zero-width space", "a@q\xe2\x80\x8bq.com", "unexpected character"},
      {"right-to-left override", "a\xe2\x80\xae@qq.com", "unexpected character"},
      {"percent route", "a%evil.example@qq.com", "unexpected character \"%\""},
      {"bang route", "evil!a@qq.com", "unexpected character \"!\""},
      {"path in the local part", "../../etc/passwd@qq.com", "unexpected character \"/\""},
      {"slash in the local part", "a/b@qq.com", "unexpected character \"/\""},
      {"backslash in the local part", "a\\b@qq.com", "unexpected character \"\\\\\""},
      {"path after the domain", "a@qq.com/evil", "unexpected character \"/\""},
      {"backslash in the domain", "a@qq\\com", "unexpected character \"\\\\\""},
      {"percent in the domain", "a@evil.example%2fqq.com", "unexpected character \"%\""},
      {"port", "a@qq.com:443", "unexpected character \":\""},
      {"query", "a@qq.com?x=1", "unexpected character \"?\""},
      {"fragment", "a@qq.com#x", "unexpected character \"#\""},
      {"domain literal", "a@[127.0.0.1]", "unexpected character \"[\""},
      {"quoted local part", "\"a b\"@qq.com", "unexpected character \"\\\"\""},
      {"quote", "a\"@qq.com", "unexpected character \"\\\"\""},
      {"comment", "(x)a@qq.com", "unexpected character \"(\""},
      {"angle brackets", "<a@qq.com>", "unexpected character \"<\""},
      {"angle bracket inside", "a<b@qq.com", "unexpected character \"<\""},
      {"local part of 65 bytes", std::string(65, 'a') + "@qq.com", "longer than 64 bytes"},
      {"label of 64 bytes", "a@" + std::string(64, 'b') + ".com", "longer than 63 bytes"},
      {"255 bytes", std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                        std::string(63, 'd'),
       "longer than 254 bytes"},
      {"a megabyte", std::string(1 << 20, 'a') + "@qq.com", "longer than 254 bytes"},
  };
  // SCOPED_TRACE labels any failure with the case name, since the inputs include NULs and control
  // bytes that print badly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = mail::EmailAddress::parse(c.input);
    ASSERT_FALSE(parsed.has_value()) << parsed->text();
    EXPECT_NE(parsed.error().message().find(c.says), std::string::npos) << parsed.error().message();
    // Malformed input must never be reported as a missing domain, because that sentinel is kept
    // for the cases below.
    EXPECT_FALSE(base::is(parsed.error(), mail::ErrMissingEmailDomain()));
  }
  for (const char* input : {"a@", "a@.", " a@ "}) {
    auto parsed = mail::EmailAddress::parse(input);
    ASSERT_FALSE(parsed.has_value()) << input;
    EXPECT_TRUE(base::is(parsed.error(), mail::ErrMissingEmailDomain())) << input;
  }
}

TEST(EmailAddress, ReadsOnePlainMailbox) {
  struct Case {
    std::string input, local, domain, mailDomain, id, name;
  };
  // The parts are 64 + 1 + 63 + 1 + 63 + 1 + 57 + 4 = 254 bytes, exactly the longest accepted
  // address, and the assertion below pins that sum.
  const std::string longest = std::string(64, 'l') + "@" + std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                              std::string(57, 'c') + ".com";
  // localPart and domain keep the input's case. text() rejoins them without the trailing dot and
  // spaces. mailDomain lower-cases the domain, non-ASCII letters included ("Bücher.DE" gives
  // "bücher.de"). accountID lower-cases the whole address, and displayName follows the DisplayName
  // rules.
  const Case cases[] = {
      {" Li.Lei+news@QQ.COM. ", "Li.Lei+news", "QQ.COM", "qq.com", "li.lei+news@qq.com", "Li Lei"},
      {"o'brien@example.ie", "o'brien", "example.ie", "example.ie", "o'brien@example.ie", "O'brien"},
      {"张伟@例子.中国", "张伟", "例子.中国", "例子.中国", "张伟@例子.中国", "张伟"},
      {"Élan@Bücher.DE", "Élan", "Bücher.DE", "bücher.de", "élan@bücher.de", "Élan"},
      {"zs@xn--fsqu00a.xn--fiqs8s", "zs", "xn--fsqu00a.xn--fiqs8s", "xn--fsqu00a.xn--fiqs8s", "zs@xn--fsqu00a.xn--fiqs8s",
       "Zs"},
      {"a-b_c=d?e^f`g{h|i}j~k#l$m&n*o@a-1.b2.c", "a-b_c=d?e^f`g{h|i}j~k#l$m&n*o", "a-1.b2.c", "a-1.b2.c",
       "a-b_c=d?e^f`g{h|i}j~k#l$m&n*o@a-1.b2.c", "A-b C=d?e^f`g{h|i}j~k#l$m&n*o"},
      {"root@localhost", "root", "localhost", "localhost", "root@localhost", "Root"},
      {longest, std::string(64, 'l'), longest.substr(65), longest.substr(65), longest, std::string(1, 'L') + std::string(63, 'l')},
  };
  ASSERT_EQ(longest.size(), 254u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = mail::EmailAddress::parse(c.input);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->localPart(), c.local);
    EXPECT_EQ(parsed->domain(), c.domain);
    EXPECT_EQ(parsed->text(), c.local + "@" + c.domain);
    EXPECT_EQ(parsed->mailDomain(), c.mailDomain);
    EXPECT_EQ(parsed->accountID(), c.id);
    EXPECT_EQ(parsed->displayName(), c.name);
  }
}

// parseMailbox also accepts an optional display name before an address in angle brackets, or a
// bare address. A quoted name may hold a comma or an escaped quote, but control characters and
// line breaks are refused even inside quotes. An unquoted name may not hold a comma, "@" or ":".
// Anything around the brackets other than the name, and any nesting, list or empty pair, is
// refused.
TEST(EmailAddress, MailboxWithADisplayName) {
  struct Case {
    std::string input;
    const char* address;  // nullptr: refused
  };
  const Case cases[] = {
      {"韩梅梅 <han@outlook.com>", "han@outlook.com"},
      {"  \"Han, Meimei\" <Han@Outlook.com>  ", "Han@Outlook.com"},
      {"<han@outlook.com>", "han@outlook.com"},
      {"\"Han \\\" <x>\" <han@outlook.com>", "han@outlook.com"},
      {"Dr. Han <han@outlook.com>", "han@outlook.com"},
      {"han@outlook.com", "han@outlook.com"},
      {"Han, Meimei <han@outlook.com>", nullptr},
      {"evil@x.example <han@outlook.com>", nullptr},
      {"a@qq.com <b@evil.example>", nullptr},
      {"\"unterminated <han@outlook.com>", nullptr},
      {"\"Han\" junk <han@outlook.com>", nullptr},
      {"Han\x01 <han@outlook.com>", nullptr},
      {"\"Han\r\nBcc: b@evil.example\" <han@outlook.com>", nullptr},
      {"Han: <han@outlook.com>", nullptr},
      {"han@outlook.com>", nullptr},
      {"<han@outlook.com> extra", nullptr},
      {"<a@qq.com@evil.example>", nullptr},
      {"<<a@qq.com>>", nullptr},
      {"<a@qq.com>, <b@evil.example>", nullptr},
      {"Han <>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = mail::EmailAddress::parseMailbox(c.input);
    // A null expected address marks a case that must be refused.
    if (!c.address) {
      EXPECT_FALSE(parsed.has_value()) << parsed->text();
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->text(), c.address);
  }
}

}  // namespace
