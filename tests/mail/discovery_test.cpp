// Discovery without the network: address checks, presets, the cache, login-name templates, and the
// order in which TCP probes are judged.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mail/discovery/discovery.h"

namespace {

using namespace std::chrono_literals;

// Options under which any network access fails at once: every connection goes to a port nobody
// listens on, and the resolver is a closed local port.
mail::DiscoveryOptions offline(mail::DiscoveryCache* cache) {
  mail::DiscoveryOptions options;
  options.connectTo = {{"", 0, "127.0.0.1", 1}};
  options.resolver.servers = "127.0.0.1:1";
  // The .invalid name cannot resolve, so the ISPDB lookup fails too. The cache pointer stays owned
  // by the caller.
  options.ispdbHost = "ispdb.invalid";
  options.cache = cache;
  return options;
}

// Calls .value() without a check, so it is only for addresses known to parse.
mail::EmailAddress address(const std::string& text) { return mail::EmailAddress::parse(text).value(); }

// A listening socket on an ephemeral loopback port; connections complete in the kernel's backlog.
class Listener final {
 public:
  // The zeroed address leaves the port at 0, so bind takes a free port chosen by the kernel, and
  // getsockname reads it back. The backlog of 16 lets probe connects finish without any accept.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd_); }
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port with nothing listening (bound once, then released).
int closedPort() {
  int port = 0;
  {
    Listener l;
    port = l.port();
  }
  return port;
}

TEST(Discover, PresetDomainsAnswerWithoutNetwork) {
  mail::DiscoveryCache cache;
  const base::Context ctx = base::Context().withTimeout(10s);
  // Surrounding spaces, a +tag, an upper-case domain and a final dot are all accepted. The offline
  // options prove the answer needed no network.
  auto found = mail::Discover(ctx, "  Li.Lei+news@QQ.COM.  ", offline(&cache));
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->Source, "provider preset");
  EXPECT_TRUE(found->Note.starts_with("QQ 邮箱需要先在网页版")) << found->Note;
  const mail::Account& a = found->Account;
  // The parsed addr-spec is used from here on; the address parser drops the domain's final dot.
  EXPECT_EQ(a.ID, "li.lei+news@qq.com");
  // Name drops the +tag and turns dots into spaces: "Li.Lei+news" becomes "Li Lei".
  EXPECT_EQ(a.Name, "Li Lei");
  EXPECT_EQ(a.Email, "Li.Lei+news@QQ.COM");
  EXPECT_EQ(a.Username, a.Email);
  EXPECT_EQ(a.Auth, "password");
  EXPECT_EQ(a.Provider, "qq");
  EXPECT_EQ(a.IMAP, (mail::Server{"imap.qq.com", 993, "ssl"}));
  EXPECT_EQ(a.SMTP, (mail::Server{"smtp.qq.com", 465, "ssl"}));

  // For a display-name form only the angle address is used. The name before it does not reach
  // Email.
  auto named = mail::Discover(ctx, "韩梅梅 <han@outlook.com>", offline(&cache));
  ASSERT_TRUE(named.has_value()) << named.error().message();
  EXPECT_EQ(named->Account.Email, "han@outlook.com");
  EXPECT_EQ(named->Account.Provider, "outlook");
  EXPECT_EQ(named->Account.SMTP, (mail::Server{"smtp.office365.com", 587, "starttls"}));
}

// Nine providers (counted by providerPresets) cover the fifteen domains listed. Every IMAP server
// here is 993 ssl, and each SMTP TLS mode follows its port: 465 gives ssl, 587 gives starttls.
TEST(Discover, EveryPresetHasItsHostsAndNote) {
  struct Want {
    std::string domain, provider, imapHost, smtpHost;
    int smtpPort;
  };
  const Want wants[] = {
      {"gmail.com", "gmail", "imap.gmail.com", "smtp.gmail.com", 465},
      {"googlemail.com", "gmail", "imap.gmail.com", "smtp.gmail.com", 465},
      {"hotmail.com", "outlook", "outlook.office365.com", "smtp.office365.com", 587},
      {"live.com", "outlook", "outlook.office365.com", "smtp.office365.com", 587},
      {"msn.com", "outlook", "outlook.office365.com", "smtp.office365.com", 587},
      {"foxmail.com", "qq", "imap.qq.com", "smtp.qq.com", 465},
      {"vip.qq.com", "qq", "imap.qq.com", "smtp.qq.com", 465},
      {"163.com", "163", "imap.163.com", "smtp.163.com", 465},
      {"126.com", "126", "imap.126.com", "smtp.126.com", 465},
      {"yeah.net", "yeah", "imap.yeah.net", "smtp.yeah.net", 465},
      {"me.com", "icloud", "imap.mail.me.com", "smtp.mail.me.com", 587},
      {"mac.com", "icloud", "imap.mail.me.com", "smtp.mail.me.com", 587},
      {"yahoo.co.jp", "yahoo", "imap.mail.yahoo.com", "smtp.mail.yahoo.com", 465},
      {"rocketmail.com", "yahoo", "imap.mail.yahoo.com", "smtp.mail.yahoo.com", 465},
      {"fastmail.fm", "fastmail", "imap.fastmail.com", "smtp.fastmail.com", 465},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.domain);
    const mail::providerPreset* preset = mail::presetForDomain(w.domain);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->Provider, w.provider);
    EXPECT_EQ(preset->IMAP, (mail::Server{w.imapHost, 993, "ssl"}));
    EXPECT_EQ(preset->SMTP.Host, w.smtpHost);
    EXPECT_EQ(preset->SMTP.Port, w.smtpPort);
    EXPECT_EQ(preset->SMTP.TLS, w.smtpPort == 465 ? "ssl" : "starttls");
    EXPECT_FALSE(preset->Note.empty());
  }
  EXPECT_EQ(mail::presetForDomain("yeah.net")->Note, "yeah.net 邮箱需要开启 IMAP/SMTP 并使用“客户端授权码”。");
  // Domain matching ignores spaces, case and one final dot. Two dots, or a subdomain such as
  // mail.qq.com, find no preset.
  for (const char* spelling : {" GMAIL.com", "GMAIL.com.", " gmail.COM."}) {
    SCOPED_TRACE(spelling);
    const mail::providerPreset* preset = mail::presetForDomain(spelling);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->Provider, "gmail");
  }
  EXPECT_EQ(mail::presetForDomain("gmail.com.."), nullptr);
  EXPECT_EQ(mail::presetForDomain("mail.qq.com"), nullptr);
  // providerForDomain gives a provider name even for a domain not in the table above, and "custom"
  // when nothing matches.
  EXPECT_EQ(mail::providerForDomain("iCloud.com"), "icloud");
  EXPECT_EQ(mail::providerForDomain("example.org"), "custom");
  EXPECT_EQ(mail::providerPresets().size(), 9u);
}

TEST(Discover, BadInputHasItsErrors) {
  mail::DiscoveryCache cache;
  const base::Context ctx = base::Context().withTimeout(10s);
  struct Case {
    std::string input;
    std::string errorPrefix;
  };
  // Every failure carries ErrInvalidAccount and quotes the whole input. "user@." counts as a
  // missing domain because its final dot is dropped. In the last row CR and LF appear escaped as
  // \r\n in the message.
  const Case cases[] = {
      {"", "mail: invalid account: empty email address"},
      {" \t ", "mail: invalid account: empty email address"},
      {"not an address", "mail: invalid account: invalid email address \"not an address\": "},
      {"a@b.com, c@d.com", "mail: invalid account: invalid email address \"a@b.com, c@d.com\": "},
      {"@example.com", "mail: invalid account: invalid email address \"@example.com\": "},
      {"user@", "mail: invalid account: missing email domain"},
      {"user@.", "mail: invalid account: missing email domain"},
      {"Li <user@>", "mail: invalid account: missing email domain"},
      // Text after the address, a second "@" or a list separator is never cut off to leave a valid address.
      {"a@qq.com@evil.example", "mail: invalid account: invalid email address \"a@qq.com@evil.example\": "},
      {"a@qq.com;", "mail: invalid account: invalid email address \"a@qq.com;\": "},
      {"a@qq.com,", "mail: invalid account: invalid email address \"a@qq.com,\": "},
      {"a@qq.com (comment)", "mail: invalid account: invalid email address \"a@qq.com (comment)\": "},
      {"a@qq.com <b@evil.example>", "mail: invalid account: invalid email address \"a@qq.com <b@evil.example>\": "},
      {"<a@qq.com>, b@evil.example", "mail: invalid account: invalid email address \"<a@qq.com>, b@evil.example\": "},
      {"a@qq.com\r\nBcc: b@evil.example", "mail: invalid account: invalid email address \"a@qq.com\\r\\nBcc: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = mail::Discover(ctx, c.input, offline(&cache));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(base::is(result.error(), mail::ErrInvalidAccount()));
    EXPECT_TRUE(result.error().message().starts_with(c.errorPrefix)) << result.error().message();
  }
}

TEST(Discover, TheCacheAnswersForOtherAddressesOfTheDomain) {
  mail::DiscoveryCache cache;
  mail::discoveryResult entry;
  entry.account = mail::accountForAddress(address("first@corp.example"), "%EMAILLOCALPART%", "oauth2");
  entry.account.IMAP = {"imap.corp.example", 993, "ssl"};
  entry.account.SMTP = {"smtp.corp.example", 587, "starttls"};
  entry.source = "Mozilla autoconfig";
  entry.note = "服务器设置来自该域名的 Mozilla 自动配置文件。";
  entry.usernameTemplate = "%EMAILLOCALPART%";
  cache.store("corp.example", entry);

  // With the network unusable, this answer can only come from the cache. The username is rendered
  // again for Wang.Fang, and the stored Auth and servers are kept.
  auto found = mail::Discover(base::Context().withTimeout(10s), "Wang.Fang@Corp.Example", offline(&cache));
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->Source, "Mozilla autoconfig");
  EXPECT_EQ(found->Note, entry.note);
  EXPECT_EQ(found->Account.ID, "wang.fang@corp.example");
  EXPECT_EQ(found->Account.Name, "Wang Fang");
  EXPECT_EQ(found->Account.Email, "Wang.Fang@Corp.Example");
  EXPECT_EQ(found->Account.Username, "Wang.Fang");
  EXPECT_EQ(found->Account.Auth, "oauth2");
  EXPECT_EQ(found->Account.IMAP, entry.account.IMAP);

  // Presets are remembered like any other result.
  mail::DiscoveryCache empty;
  // A context with no time limit is enough, because a preset needs no network.
  ASSERT_TRUE(mail::Discover(base::Context(), "x@163.com", offline(&empty)).has_value());
  auto remembered = empty.lookup("163.com");
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(remembered->source, "provider preset");
  EXPECT_EQ(remembered->usernameTemplate, "%EMAILADDRESS%");
}

// Every source fails, so the result is ErrNoAutomaticConfig, and the failure is not stored in the
// cache.
TEST(Discover, NothingReachableEndsInNoAutomaticConfig) {
  mail::DiscoveryCache cache;
  auto result = mail::Discover(base::Context().withTimeout(20s), "someone@nothing.example", offline(&cache));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(base::is(result.error(), mail::ErrNoAutomaticConfig()));
  EXPECT_EQ(result.error().message(), "mail: no automatic server configuration found");
  EXPECT_FALSE(cache.lookup("nothing.example").has_value());

  // An ended time limit is the same answer, not the context's error.
  const base::Context ended = base::Context().withCancel();
  ended.cancel();
  auto late = mail::Discover(ended, "someone@nothing.example", offline(&cache));
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(base::is(late.error(), mail::ErrNoAutomaticConfig()));
}

TEST(UsernameTemplates, PlaceholdersAreFilledInOnePass) {
  struct Case {
    std::string text, address, substituted, rendered;
  };
  // Columns: template, address, result of substitutePlaceholders, result of renderUsername.
  // Rendering trims, and falls back to the full address when the result is blank; substitution
  // keeps the spaces. Inserted text is never scanned again, and an unclosed or lone "%" stays as
  // it is, so "%%EMAILDOMAIN%%" gives "%example.com%".
  const Case cases[] = {
      {"%EMAILADDRESS%", "li@example.com", "li@example.com", "li@example.com"},
      {"%EMAIL%", "li@example.com", "li@example.com", "li@example.com"},
      {"imap.%EMAILDOMAIN%", "li@example.com", "imap.example.com", "imap.example.com"},
      // The parts as written; the domain's final dot is not part of it.
      {"%EMAILLOCALPART%/%EMAILDOMAIN%", "Li.Lei@Example.COM.", "Li.Lei/Example.COM", "Li.Lei/Example.COM"},
      {"  ", "li@example.com", "  ", "li@example.com"},
      {"", "li@example.com", "", "li@example.com"},
      {" %EMAILLOCALPART% ", "li@example.com", " li ", "li"},
      {"%EMAILLOCALPART", "li@example.com", "%EMAILLOCALPART", "%EMAILLOCALPART"},
      {"100%", "li@example.com", "100%", "100%"},
      {"%%EMAILDOMAIN%%", "li@example.com", "%example.com%", "%example.com%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.address);
    EXPECT_EQ(mail::substitutePlaceholders(c.text, address(c.address)), c.substituted);
    EXPECT_EQ(mail::renderUsername(c.text, address(c.address)), c.rendered);
  }
}

TEST(Probes, TheLowestReachableIndexWinsWhateverAnsweredFirst) {
  // first.test goes to a refused port, while second.test and third.test reach live listeners. The
  // rules use port 0, while the candidates use 993 and 143.
  Listener a, b;
  const int closed = closedPort();
  const net::ConnectRules rules = {{"first.test", 0, "127.0.0.1", closed},
                                   {"second.test", 0, "127.0.0.1", a.port()},
                                   {"third.test", 0, "127.0.0.1", b.port()}};
  const std::vector<mail::Server> candidates = {
      {"first.test", 993, "ssl"}, {"second.test", 993, "ssl"}, {"third.test", 143, "starttls"}};
  const base::Context ctx = base::Context().withTimeout(10s);
  // Five rounds check that the winner is always index 1, even when third.test may connect first.
  for (int round = 0; round < 5; ++round) {
    auto winner = mail::probeAnyServer(ctx, candidates, rules);
    ASSERT_TRUE(winner.has_value());
    EXPECT_EQ(*winner, candidates[1]);
  }
  EXPECT_TRUE(mail::probeTCPServer(ctx, candidates[2], rules));
  EXPECT_FALSE(mail::probeTCPServer(ctx, candidates[0], rules));
  EXPECT_FALSE(mail::probeAnyServer(ctx, {candidates[0]}, rules).has_value());

  // Both groups must answer; the result is the first reachable of each.
  mail::DiscoveryOptions options;
  // The last rule sends every other name and port to the refused port. So only mail.probe.test:993
  // and smtp.probe.test:587 answer among the common host names tried.
  options.connectTo = {{"mail.probe.test", 993, "127.0.0.1", a.port()},
                       {"smtp.probe.test", 587, "127.0.0.1", b.port()},
                       {"", 0, "127.0.0.1", closed}};
  auto probed = mail::probeCommonHosts(ctx, address("zhang.san@probe.test"), options);
  ASSERT_TRUE(probed.has_value()) << probed.error().message();
  EXPECT_EQ(probed->account.IMAP, (mail::Server{"mail.probe.test", 993, "ssl"}));
  EXPECT_EQ(probed->account.SMTP, (mail::Server{"smtp.probe.test", 587, "starttls"}));
  EXPECT_EQ(probed->source, "common host names");
  EXPECT_EQ(probed->note, "没有找到公开配置，下面的服务器地址是常见主机名探测结果，请确认后继续。");
  EXPECT_EQ(probed->account.Provider, "custom");
  // With no template from a document, the username is the full address.
  EXPECT_EQ(probed->account.Username, "zhang.san@probe.test");
  EXPECT_EQ(probed->account.Name, "Zhang San");

  // Only IMAP is reachable, so there is no result: both groups must answer.
  options.connectTo = {{"imap.probe.test", 993, "127.0.0.1", a.port()}, {"", 0, "127.0.0.1", closed}};
  auto noSMTP = mail::probeCommonHosts(ctx, address("zhang.san@probe.test"), options);
  EXPECT_FALSE(noSMTP.has_value());
}

}  // namespace
