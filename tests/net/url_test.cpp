// Percent-encoding, form bodies, URL parsing and connection rules.
#include <gtest/gtest.h>

#include "net/connect_rules.h"
#include "net/url.h"

namespace {

// Each input goes through both escapers. Query escaping turns a space into '+' and also encodes
// '+', '@', '$', '&', ':' and '='. Path escaping writes a space as %20 and leaves those characters
// alone. Both encode '/', '?', '#', ';' and ','. For example, "a b+c" gives "a+b%2Bc" and
// "a%20b+c".
TEST(URLEscape, QueryAndPathComponents) {
  struct Case {
    std::string in, query, path;
  };
  const Case cases[] = {
      {"user@example.com", "user%40example.com", "user@example.com"},
      {"a b+c", "a+b%2Bc", "a%20b+c"},
      {"a/b?c#d;e,f", "a%2Fb%3Fc%23d%3Be%2Cf", "a%2Fb%3Fc%23d%3Be%2Cf"},
      {"-_.~AZaz09", "-_.~AZaz09", "-_.~AZaz09"},
      {"$&:=", "%24%26%3A%3D", "$&:="},
      {"例子.中国", "%E4%BE%8B%E5%AD%90.%E4%B8%AD%E5%9B%BD", "%E4%BE%8B%E5%AD%90.%E4%B8%AD%E5%9B%BD"},
      {std::string("\r\n\0", 3), "%0D%0A%00", "%0D%0A%00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(net::queryEscape(c.in), c.query);
    EXPECT_EQ(net::pathEscape(c.in), c.path);
  }
}

// Keys come out sorted whatever order they are given in. Values are query-escaped, so "a b"
// becomes "a+b" and "1//0g-x+y/z" gets %2F and %2B. An empty form gives an empty string with no
// stray '&'.
TEST(URLEscape, FormBodiesAreSortedByKey) {
  EXPECT_EQ(net::encodeForm({{"refresh_token", "1//0g-x+y/z"}, {"grant_type", "refresh_token"}, {"client_id", "a b"}}),
            "client_id=a+b&grant_type=refresh_token&refresh_token=1%2F%2F0g-x%2By%2Fz");
  EXPECT_EQ(net::encodeForm({}), "");
}

TEST(URLParse, SchemeAndHost) {
  // The scheme is lowercased, but the host keeps its case.
  auto https = net::parseURL("HTTPS://Autoconfig.Example.com:8443/mail/config-v1.1.xml?emailaddress=a%40b");
  ASSERT_TRUE(https.has_value()) << https.error().message();
  EXPECT_EQ(https->scheme, "https");
  EXPECT_EQ(https->host, "Autoconfig.Example.com");
  // An IPv6 literal host keeps its square brackets.
  auto v6 = net::parseURL("http://[::1]:80/");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host, "[::1]");
  for (const char* bad : {"", "not a url", "/relative/path", "https://"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(net::parseURL(bad).has_value());
  }
}

TEST(ConnectRules, FirstMatchingRuleWins) {
  const net::ConnectRules rules = {
      {"imap.example.test", 993, "127.0.0.1", 40001},
      {"smtp.example.test", 0, "127.0.0.1", 0},
      {"", 443, "127.0.0.1", 40443},
  };
  EXPECT_EQ(net::applyConnectRules(rules, "IMAP.Example.Test", 993), (net::HostPort{"127.0.0.1", 40001}));
  // Port 143 matches neither the first rule's 993 nor the catch-all's 443, so the address passes
  // through unchanged.
  EXPECT_EQ(net::applyConnectRules(rules, "imap.example.test", 143), (net::HostPort{"imap.example.test", 143}));
  EXPECT_EQ(net::applyConnectRules(rules, "smtp.example.test", 587), (net::HostPort{"127.0.0.1", 587}));
  EXPECT_EQ(net::applyConnectRules(rules, "anything.test", 443), (net::HostPort{"127.0.0.1", 40443}));
  EXPECT_EQ(net::applyConnectRules({}, "a.test", 25), (net::HostPort{"a.test", 25}));
}

}  // namespace
