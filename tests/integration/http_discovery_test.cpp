// The HTTP client, autoconfig, Autodiscover, SRV lookups and the whole discovery order against the local
// HTTPS fixture server and dnsmasq.
#include <gtest/gtest.h>

#include "integration/send_env.h"
#include "mail/discovery/autoconfig.h"
#include "net/srv_resolver.h"

namespace {

using namespace std::chrono_literals;

// Sends a GET through net::httpDo with its own 20-second context. A transport failure is recorded
// as a non-fatal expectation that carries the error text, and an empty HTTPResponse is returned so
// callers can still read status and body without touching a failed result.
net::HTTPResponse get(const std::string& url, const net::HTTPOptions& options = sendenv::httpOptions()) {
  net::HTTPRequest request;
  request.url = url;
  auto response = net::httpDo(base::Context().withTimeout(20s), request, options);
  // The ternary calls error() only when the result holds no value, so the streamed text never
  // reads an error from a successful response.
  EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().message());
  return response ? *response : net::HTTPResponse{};
}

// Calls value() on the parse result without checking it, so it is only given addresses the tests
// know are valid.
mail::EmailAddress address(const std::string& text) { return mail::EmailAddress::parse(text).value(); }

// The requests the fixture server saw for a domain, one "METHOD host path" per line.
std::string requestsFor(const std::string& domain) {
  // Goes through get, so a failed query records a failure and yields an empty body. The
  // expectations below show the log has no trailing newline.
  return get("https://control.test/requests?domain=" + domain).body;
}

// Clears the fixture's request log for the domain so a later requestsFor sees only requests made
// after this call. The ASSERT inside a void helper returns only from the helper, not from the
// calling test.
void forgetRequests(const std::string& domain) {
  net::HTTPRequest request;
  request.method = "DELETE";
  request.url = "https://control.test/requests?domain=" + domain;
  ASSERT_TRUE(net::httpDo(base::Context().withTimeout(20s), request, sendenv::httpOptions()).has_value());
}

// Covers redirects, the body cap, certificate trust, host-name checks and cancellation, each
// against the fixture server.
TEST(HTTPClient, TrustRedirectsAndBodyCaps) {
  auto pixel = get("https://images.test/pixel.png");
  EXPECT_EQ(pixel.status, 200);
  EXPECT_TRUE(pixel.body.starts_with("\x89PNG"));

  // Redirects are followed by default; the policy sees every hop and can stop it.
  auto moved = get("https://images.test/redirect.png");
  // After following the hop, the response reports the final URL rather than the one requested.
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.url, "https://images.test/pixel.png");
  net::HTTPOptions noRedirects = sendenv::httpOptions();
  // With the policy cleared, the client hands back the 302 itself instead of following it. A null
  // checkRedirect therefore means no redirects are followed.
  noRedirects.checkRedirect = nullptr;
  EXPECT_EQ(get("https://images.test/redirect.png", noRedirects).status, 302);

  net::HTTPOptions capped = sendenv::httpOptions();
  // A 4-byte cap cuts the PNG body to exactly 4 bytes and sets truncated rather than failing the
  // request.
  capped.maxBodyBytes = 4;
  auto cut = get("https://images.test/pixel.png", capped);
  EXPECT_EQ(cut.body.size(), 4u);
  EXPECT_TRUE(cut.truncated);

  // Without the run's CA the certificate is not trusted.
  net::HTTPOptions untrusted = sendenv::httpOptions();
  // The fixture's certificate chains to the run's own CA, so dropping extraCAFile must make the
  // TLS handshake fail. The error text is prefixed with the method and URL.
  untrusted.extraCAFile.clear();
  net::HTTPRequest request;
  request.url = "https://images.test/pixel.png";
  auto refused = net::httpDo(base::Context().withTimeout(20s), request, untrusted);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("GET https://images.test/pixel.png: ")) << refused.error().message();

  // A host the certificate does not name.
  request.url = "https://not-in-the-certificate.example/pixel.png";
  EXPECT_FALSE(net::httpDo(base::Context().withTimeout(20s), request, sendenv::httpOptions()).has_value());

  // An ended context ends the request with the context's error.
  const base::Context ended = base::Context().withCancel();
  ended.cancel();
  request.url = "https://images.test/pixel.png";
  auto canceled = net::httpDo(ended, request, sendenv::httpOptions());
  ASSERT_FALSE(canceled.has_value());
  EXPECT_TRUE(base::is(canceled.error(), base::ErrCanceled()));
}

TEST(AutoconfigFetch, RedirectsSizesAndStatus) {
  const base::Context ctx = base::Context().withTimeout(30s);
  const mail::DiscoveryOptions options = sendenv::discoveryOptions(nullptr);
  // The query's emailaddress stays fixed for every case even though the address argument changes.
  // The URL is passed through as given.
  const std::string query = "/mail/config-v1.1.xml?emailaddress=a%40x.test";

  // The fixture sends this host on two redirects, so the IMAP host read here comes from the final
  // target, not from the first host.
  auto twoHops = mail::fetchAutoconfigURL(ctx, "https://autoconfig.ac-redirect.test" + query, address("a@ac-redirect.test"), options);
  ASSERT_TRUE(twoHops.has_value()) << twoHops.error().message();
  EXPECT_EQ(twoHops->account.IMAP.Host, "imap.redirected.test");

  struct Case {
    std::string host, error;
  };
  // Each fixture host fails in one particular way. Only a substring of the message is checked,
  // because the error may carry more context around it.
  const Case cases[] = {
      {"autoconfig.ac-toomany.test", "mail: too many discovery redirects"},
      {"autoconfig.ac-httpredirect.test", "mail: discovery redirect must use HTTPS"},
      {"autoconfig.ac-oversize.test", "mail: discovery response is too large"},
      {"autoconfig.nothing.test", "mail: autoconfig returned HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto result = mail::fetchAutoconfigURL(ctx, "https://" + c.host + query, address("a@x.test"), options);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message().find(c.error), std::string::npos) << result.error().message();
  }

  // Counterpart to the oversize case: the answer from ac-size.test is accepted and parsed.
  auto exact = mail::fetchAutoconfigURL(ctx, "https://autoconfig.ac-size.test" + query, address("a@ac-size.test"), options);
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  EXPECT_EQ(exact->account.IMAP.Host, "imap.ac-size.test");
}

// Each address resolves through a different autoconfig location: the domain's autoconfig host, its
// well-known path, and the ISPDB. The order in which Discover tries them is pinned by the request
// log in the failure test below.
TEST(DiscoverSources, AutoconfigAtItsThreePlaces) {
  struct Case {
    std::string address, source, note;
    mail::Server imap, smtp;
    std::string username, auth;
  };
  const Case cases[] = {
      {"Li.Lei@ac-host.test", "Mozilla autoconfig", "服务器设置来自该域名的 Mozilla 自动配置文件。",
       {"imap.ac-host.test", 993, "ssl"}, {"smtp.ac-host.test", 587, "starttls"}, "Li.Lei", "password"},
      {"han@ac-wellknown.test", "Mozilla autoconfig", "服务器设置来自该域名的 well-known 自动配置文件。",
       {"mail.ac-wellknown.test", 993, "ssl"}, {"mail.ac-wellknown.test", 587, "starttls"}, "han@ac-wellknown.test",
       "oauth2"},
      {"wang@ac-ispdb.test", "Thunderbird ISPDB", "服务器设置来自 Thunderbird 公开配置库（ISPDB）。",
       {"imap.isp.test", 993, "ssl"}, {"smtp.isp.test", 587, "starttls"}, "wang@ac-ispdb.test", "password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A fresh cache per case, so no case can be answered from an entry an earlier case stored.
    mail::DiscoveryCache cache;
    auto found = mail::Discover(base::Context().withTimeout(30s), c.address, sendenv::discoveryOptions(&cache));
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->Source, c.source);
    EXPECT_EQ(found->Note, c.note);
    EXPECT_EQ(found->Account.IMAP, c.imap);
    EXPECT_EQ(found->Account.SMTP, c.smtp);
    // The username comes from each file as written: the first keeps only the local part with its
    // case, while the others use the full address.
    EXPECT_EQ(found->Account.Username, c.username);
    EXPECT_EQ(found->Account.Auth, c.auth);
    EXPECT_EQ(found->Account.Provider, "custom");
  }
}

TEST(DiscoverSources, AutodiscoverWithOneRedirectHop) {
  struct Case {
    std::string domain;
    std::string imapHost;  // empty: Autodiscover gives nothing
    std::string username;
  };
  const Case cases[] = {
      {"ad-ok.test", "imap.ad-ok.test", "corp\\zs"},
      {"ad-redirect.test", "imap.ad-target.test", "zs@ad-redirect.test"},
      {"ad-published.test", "imap.ad-target.test", "zs@ad-published.test"},
      {"ad-loop.test", "", ""},
      {"ad-http.test", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    // The log is cleared for every domain so the checks after the loop see only this loop's
    // requests.
    forgetRequests(c.domain);
    auto found = mail::discoverAutodiscover(base::Context().withTimeout(30s), address("zs@" + c.domain),
                                            sendenv::discoveryOptions(nullptr));
    // An empty expected host marks a domain where Autodiscover must fail. continue skips the field
    // checks.
    if (c.imapHost.empty()) {
      EXPECT_FALSE(found.has_value());
      continue;
    }
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->source, "Microsoft Autodiscover");
    EXPECT_EQ(found->note, "服务器设置来自 Microsoft Autodiscover。");
    EXPECT_EQ(found->account.IMAP, (mail::Server{c.imapHost, 993, "ssl"}));
    // Only the SMTP port and TLS mode are compared; the SMTP host is not.
    EXPECT_EQ(found->account.SMTP.Port, 587);
    EXPECT_EQ(found->account.SMTP.TLS, "ssl");
    EXPECT_EQ(found->account.Username, c.username);
  }
  // The loop costs exactly four requests: each URL and its one hop.
  EXPECT_EQ(requestsFor("ad-loop.test"),
            "POST autodiscover.ad-loop.test /autodiscover/autodiscover.xml\n"
            "POST ad-loop.test /autodiscover/autodiscover.xml\n"
            "POST ad-loop.test /autodiscover/autodiscover.xml\n"
            "POST autodiscover.ad-loop.test /autodiscover/autodiscover.xml");
  // An http redirect is not followed.
  EXPECT_EQ(requestsFor("ad-http.test"),
            "POST autodiscover.ad-http.test /autodiscover/autodiscover.xml\n"
            "POST ad-http.test /autodiscover/autodiscover.xml");
}

TEST(DiscoverSources, SRVRecords) {
  const base::Context ctx = base::Context().withTimeout(30s);
  // Lookups go to the run's own DNS server rather than the system resolver.
  net::ResolverOptions resolver{sendenv::env().dnsServer};
  auto records = net::lookupSRV(ctx, "submissions", "tcp", "srv-fallback.test", resolver);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  ASSERT_EQ(records->size(), 2u);
  // The first record's port is 0. discoverSRV later fills it with a default: 465 with ssl for this
  // host, as shown below.
  EXPECT_EQ(records->at(0), (net::SRVRecord{"primary.srv-fallback.test", 0, 10, 0}));
  EXPECT_EQ(records->at(1), (net::SRVRecord{"backup.srv-fallback.test", 2465, 20, 0}));
  auto missing = net::lookupSRV(ctx, "imaps", "tcp", "nothing.test", resolver);
  ASSERT_FALSE(missing.has_value());
  // The error names the full query name, built as underscore-service, underscore-protocol, then
  // the domain.
  EXPECT_TRUE(missing.error().message().starts_with("lookup _imaps._tcp.nothing.test: ")) << missing.error().message();

  const mail::DiscoveryOptions options = sendenv::discoveryOptions(nullptr);
  auto ok = mail::discoverSRV(ctx, address("a.b@srv-ok.test"), options);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->account.IMAP, (mail::Server{"imap.srv-ok.test", 993, "ssl"}));
  EXPECT_EQ(ok->account.SMTP, (mail::Server{"smtp.srv-ok.test", 587, "starttls"}));
  EXPECT_EQ(ok->source, "DNS SRV");
  EXPECT_EQ(ok->note, "服务器设置来自该域名的 RFC 6186 SRV 记录。");
  // For SRV results the username is the full address, dots in the local part included.
  EXPECT_EQ(ok->account.Username, "a.b@srv-ok.test");

  // "." means the service is not offered: the next record type is asked, and a default port fills 0.
  auto fallback = mail::discoverSRV(ctx, address("x@srv-fallback.test"), options);
  ASSERT_TRUE(fallback.has_value()) << fallback.error().message();
  EXPECT_EQ(fallback->account.IMAP, (mail::Server{"mail.srv-fallback.test", 1143, "starttls"}));
  // The primary record wins over the backup because it comes first in lookupSRV's order. Its port
  // 0 becomes 465.
  EXPECT_EQ(fallback->account.SMTP, (mail::Server{"primary.srv-fallback.test", 465, "ssl"}));

  // A domain whose records all say "." yields no result, as does a domain with no records at all
  // on the next line.
  EXPECT_FALSE(mail::discoverSRV(ctx, address("x@srv-dot.test"), options).has_value());
  EXPECT_FALSE(mail::discoverSRV(ctx, address("x@nothing.test"), options).has_value());
}

TEST(DiscoverOrder, EveryCandidateFailsWithinTheListAndEndsInNoAutomaticConfig) {
  // Cleared first so the exact five-line log below cannot include requests from an earlier run.
  forgetRequests("ac-fail.test");
  mail::DiscoveryCache cache;
  auto result = mail::Discover(base::Context().withTimeout(40s), "someone@ac-fail.test", sendenv::discoveryOptions(&cache));
  ASSERT_FALSE(result.has_value());
  // The final error is the no-automatic-config sentinel, compared by identity rather than by the
  // last source's message.
  EXPECT_TRUE(base::is(result.error(), mail::ErrNoAutomaticConfig()));
  // A POP3-only file, an empty host name, a huge ISPDB answer, a malformed and a failing Autodiscover
  // answer: each is tried once, in order, and nothing else is asked.
  EXPECT_EQ(requestsFor("ac-fail.test"),
            "GET autoconfig.ac-fail.test /mail/config-v1.1.xml?emailaddress=someone%40ac-fail.test\n"
            "GET ac-fail.test /.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=someone%40ac-fail.test\n"
            "GET ispdb.test /v1.1/ac-fail.test\n"
            "POST autodiscover.ac-fail.test /autodiscover/autodiscover.xml\n"
            "POST ac-fail.test /autodiscover/autodiscover.xml");
  // A failed discovery stores nothing, so the next Discover for this domain asks every source
  // again.
  EXPECT_FALSE(cache.lookup("ac-fail.test").has_value());
}

TEST(DiscoverOrder, SourcesAreTriedInOrderAndTheWinnerIsCached) {
  mail::DiscoveryCache cache;
  const mail::DiscoveryOptions options = sendenv::discoveryOptions(&cache);
  // The first address fills the cache for srv-ok.test. The same options, and so the same cache,
  // are reused below.
  auto srv = mail::Discover(base::Context().withTimeout(40s), "first@srv-ok.test", options);
  ASSERT_TRUE(srv.has_value()) << srv.error().message();
  EXPECT_EQ(srv->Source, "DNS SRV");

  // The second address of the domain is answered from the cache, with its own names.
  forgetRequests("srv-ok.test");
  // A context without a timeout is used because the answer must come from the cache.
  auto again = mail::Discover(base::Context(), "Second.User@srv-ok.test", options);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Source, "DNS SRV");
  EXPECT_EQ(again->Account.Email, "Second.User@srv-ok.test");
  // The cached account is re-personalised: Email is the new address and Name comes from its local
  // part, so "Second.User" becomes "Second User".
  EXPECT_EQ(again->Account.Name, "Second User");
  EXPECT_EQ(again->Account.IMAP, srv->Account.IMAP);
  EXPECT_EQ(requestsFor("srv-ok.test"), "");

  // Probes come last: with the SMTP probes pointed at a listening server, a domain with nothing else
  // configured is found by probing.
  mail::DiscoveryOptions probing = sendenv::discoveryOptions(&cache);
  // The rerouting entries are put ahead of the run's own entries. The IMAP probe's name is routed
  // to the SMTP SSL listener, and the test expects that probe to count as found with ssl on 993.
  probing.connectTo.insert(probing.connectTo.begin(),
                           {{"imap.nothing.test", 993, "127.0.0.1", sendenv::env().smtpSSLPort},
                            {"smtp.nothing.test", 587, "127.0.0.1", sendenv::env().smtpStartTLSPort}});
  auto probed = mail::Discover(base::Context().withTimeout(40s), "x@nothing.test", probing);
  ASSERT_TRUE(probed.has_value());
  EXPECT_EQ(probed->Source, "common host names");
  EXPECT_EQ(probed->Account.IMAP, (mail::Server{"imap.nothing.test", 993, "ssl"}));
  EXPECT_EQ(probed->Account.SMTP, (mail::Server{"smtp.nothing.test", 587, "starttls"}));
}

}  // namespace
