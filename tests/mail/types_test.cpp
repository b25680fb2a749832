// Accounts, servers and addresses: normalisation, dial addresses, IDs, display names and domains.
#include <gtest/gtest.h>

#include "mail/types.h"

namespace {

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

TEST(MailTypes, ServerAddress) {
  EXPECT_EQ((mail::Server{"imap.example.com", 993, "ssl"}).Address(), "imap.example.com:993");
  EXPECT_EQ((mail::Server{"::1", 993, "ssl"}).Address(), "[::1]:993");
  EXPECT_EQ((mail::Server{"2001:db8::5", 143, "none"}).Address(), "[2001:db8::5]:143");
  EXPECT_EQ((mail::Server{"127.0.0.1", 0, "ssl"}).Address(), "127.0.0.1:0");
}

TEST(MailTypes, AddressString) {
  EXPECT_EQ((mail::Address{"Li Lei", ""}).String(), "Li Lei");
  EXPECT_EQ((mail::Address{"", "li@example.com"}).String(), "li@example.com");
  EXPECT_EQ((mail::Address{"", ""}).String(), "");
  EXPECT_EQ((mail::Address{"Li Lei", "li@example.com"}).String(), "\"Li Lei\" <li@example.com>");
  EXPECT_EQ((mail::Address{"Say \"hi\"\\", "a@b.c"}).String(), R"("Say \"hi\"\\" <a@b.c>)");
  // "李雷" in UTF-8 is E6 9D 8E E9 9B B7.
  EXPECT_EQ((mail::Address{"李雷", "li@example.com"}).String(), "=?utf-8?b?5p2O6Zu3?= <li@example.com>");
  // A line break in a name can never start a new header line.
  const std::string injected = (mail::Address{"x\r\nBcc: evil@example.com", "a@b.c"}).String();
  EXPECT_EQ(injected.find('\r'), std::string::npos);
  EXPECT_EQ(injected.find('\n'), std::string::npos);
}

TEST(MailTypes, EncodedWordsSplitOnCharacterBoundaries) {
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

}  // namespace
