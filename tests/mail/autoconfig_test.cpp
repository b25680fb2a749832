// Autoconfig and Autodiscover documents: what an account is read out of them, and every way a document
// can fail a candidate.
#include <gtest/gtest.h>

#include "mail/discovery/autoconfig.h"

namespace {

// The address mixes upper and lower case in both parts, so the tests can tell which fields keep it
// as written (Email, Username and a host built from %EMAILDOMAIN%) and which lower-case it (ID).
const mail::EmailAddress kAddress = mail::EmailAddress::parse("Zhang.San@Example.com").value();

// The server elements are pasted in as given, so an empty argument gives a provider with a domain
// and a display name but no server at all; the "no servers" case relies on that.
std::string autoconfig(std::string_view servers) {
  return R"(<?xml version="1.0"?>
<clientConfig version="1.1">
  <emailProvider id="example.com">
    <domain>example.com</domain>
    <displayName>Example</displayName>
)" + std::string(servers) +
         "\n  </emailProvider>\n</clientConfig>\n";
}

// Builds one incomingServer or outgoingServer element from the direction word. No field is
// escaped, so a host such as "&c;" goes into the XML as an entity reference. By default a server
// uses cleartext password authentication and the %EMAILADDRESS% login.
std::string server(std::string_view direction, std::string_view type, std::string_view host, std::string_view port,
                   std::string_view socket, std::string_view auth = "password-cleartext",
                   std::string_view username = "%EMAILADDRESS%") {
  return "<" + std::string(direction) + "Server type=\"" + std::string(type) + "\"><hostname>" + std::string(host) +
         "</hostname><port>" + std::string(port) + "</port><socketType>" + std::string(socket) +
         "</socketType><authentication>" + std::string(auth) + "</authentication><username>" + std::string(username) +
         "</username></" + std::string(direction) + "Server>";
}

TEST(Autoconfig, ReadsTheFirstIMAPAndSMTPServers) {
  // The pop3 server comes first and is skipped. The type " IMAP " still matches despite its spaces
  // and capitals, and the later imap server is never used. Port "0" is replaced by the default for
  // the socket type: SSL gives 993 for IMAP, and STARTTLS gives 587 for SMTP.
  const std::string doc = autoconfig(server("incoming", "pop3", "pop.example.com", "995", "SSL") +
                                     server("incoming", " IMAP ", "imap.%EMAILDOMAIN%", "0", "SSL", "password-cleartext",
                                            "%EMAILLOCALPART%") +
                                     server("incoming", "imap", "second.example.com", "143", "STARTTLS") +
                                     server("outgoing", "smtp", " smtp.example.com ", "0", "STARTTLS"));
  auto found = mail::parseAutoconfig(doc, kAddress);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  const mail::Account& a = found->account;
  // The %EMAILDOMAIN% in the host is filled in with the domain as written ("Example.com"), not
  // lower-cased.
  EXPECT_EQ(a.IMAP, (mail::Server{"imap.Example.com", 993, "ssl"}));
  // The spaces around the SMTP hostname are trimmed away.
  EXPECT_EQ(a.SMTP, (mail::Server{"smtp.example.com", 587, "starttls"}));
  // The template comes from the chosen IMAP server. The SMTP server keeps the default
  // %EMAILADDRESS%, and that value does not win.
  EXPECT_EQ(found->usernameTemplate, "%EMAILLOCALPART%");
  // %EMAILLOCALPART% renders to the local part with its capitals, "Zhang.San".
  EXPECT_EQ(a.Username, "Zhang.San");
  EXPECT_EQ(a.Auth, "password");
  EXPECT_EQ(a.Email, kAddress.text());
  // ID is the whole address lower-cased. Name is the local part with its dot turned into a space.
  // example.com has no preset, so Provider falls back to "custom".
  EXPECT_EQ(a.ID, "zhang.san@example.com");
  EXPECT_EQ(a.Name, "Zhang San");
  EXPECT_EQ(a.Provider, "custom");
}

TEST(Autoconfig, PortsSecurityAndAuthentication) {
  // Each row gives port, socketType and authentication strings for both servers, and the expected
  // servers and account Auth.
  struct Case {
    std::string name;
    std::string imapPort, imapSocket, imapAuth, smtpPort, smtpSocket, smtpAuth;
    mail::Server wantIMAP, wantSMTP;
    std::string wantAuth;
  };
  // Rows with an empty port or port "0" take the socket type's default (SSL: 993 and 465;
  // STARTTLS: 143 and 587). Explicit ports are kept and trimmed. "plain" and "cleartext" both mean
  // "none". An unknown auth string such as "x" still gives "password". OAuth2 on either server, in
  // any case or as "xoauth2", makes the account "oauth2".
  const Case cases[] = {
      {"ssl defaults", "0", "SSL", "password-cleartext", "", "ssl", "password-cleartext",
       {"imap.example.com", 993, "ssl"}, {"smtp.example.com", 465, "ssl"}, "password"},
      {"starttls defaults", "", "STARTTLS", "x", "0", "start-tls", "x",
       {"imap.example.com", 143, "starttls"}, {"smtp.example.com", 587, "starttls"}, "password"},
      {"plain", "1143", "plain", "x", "2525", "cleartext", "x",
       {"imap.example.com", 1143, "none"}, {"smtp.example.com", 2525, "none"}, "password"},
      {"unknown socket type by port", "993", "weird", "x", "25", "", "x",
       {"imap.example.com", 993, "ssl"}, {"smtp.example.com", 25, "starttls"}, "password"},
      {"unknown socket type, other ports", " 2993 ", "", "x", "2465", "", "x",
       {"imap.example.com", 2993, "ssl"}, {"smtp.example.com", 2465, "starttls"}, "password"},
      {"oauth on imap", "993", "SSL", "OAuth2", "465", "SSL", "password-cleartext",
       {"imap.example.com", 993, "ssl"}, {"smtp.example.com", 465, "ssl"}, "oauth2"},
      {"oauth on smtp only", "993", "SSL", "password-encrypted", "465", "SSL", "xoauth2",
       {"imap.example.com", 993, "ssl"}, {"smtp.example.com", 465, "ssl"}, "oauth2"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags any failure inside the loop with the row's name, since the loop runs every
    // row through the same assertions.
    SCOPED_TRACE(c.name);
    const std::string doc = autoconfig(server("incoming", "imap", "imap.example.com", c.imapPort, c.imapSocket, c.imapAuth) +
                                       server("outgoing", "smtp", "smtp.example.com", c.smtpPort, c.smtpSocket, c.smtpAuth));
    auto found = mail::parseAutoconfig(doc, kAddress);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->account.IMAP, c.wantIMAP);
    EXPECT_EQ(found->account.SMTP, c.wantSMTP);
    EXPECT_EQ(found->account.Auth, c.wantAuth);
  }
}

TEST(Autoconfig, DocumentsThatFailTheCandidate) {
  // A valid IMAP server and a valid SMTP server. Each row below breaks exactly one thing around
  // them.
  const std::string imap = server("incoming", "imap", "imap.example.com", "993", "SSL");
  const std::string smtp = server("outgoing", "smtp", "smtp.example.com", "465", "SSL");
  struct Case {
    std::string name, body, errorPrefix;
  };
  // Only a prefix of each message is checked, because the text after it comes from the XML reader.
  // The rows tell apart four results: unreadable XML, a document with no servers at all, one with
  // servers but no usable IMAP or SMTP, and one with a blank hostname.
  const Case cases[] = {
      {"not xml", "this is not xml", "mail: parse autoconfig XML: "},
      {"empty", "", "mail: parse autoconfig XML: "},
      {"truncated", autoconfig(imap + smtp).substr(0, 120), "mail: parse autoconfig XML: "},
      {"other root", "<html><body>Not found</body></html>",
       "mail: parse autoconfig XML: expected element type <clientConfig> but have <html>"},
      {"no servers", autoconfig(""), "mail: document is not a Mozilla autoconfig response"},
      {"pop3 only", autoconfig(server("incoming", "pop3", "pop.example.com", "995", "SSL") + smtp),
       "mail: autoconfig has no IMAP server"},
      {"no smtp", autoconfig(imap), "mail: autoconfig has no SMTP server"},
      {"empty imap host", autoconfig(server("incoming", "imap", "  ", "993", "SSL") + smtp),
       "mail: autoconfig has an empty server hostname"},
      {"missing smtp host", autoconfig(imap + "<outgoingServer type=\"smtp\"><port>25</port></outgoingServer>"),
       "mail: autoconfig has an empty server hostname"},
      {"bad port", autoconfig(server("incoming", "imap", "imap.example.com", "nine", "SSL") + smtp),
       "mail: parse autoconfig XML: port: cannot read \"nine\" as an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = mail::parseAutoconfig(c.body, kAddress);
    ASSERT_FALSE(found.has_value());
    EXPECT_TRUE(found.error().message().starts_with(c.errorPrefix)) << found.error().message();
  }
}

TEST(Autoconfig, EntitiesAreNotExpanded) {
  // A document type with an entity that would grow without bound; the reader does not expand it.
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE clientConfig [<!ENTITY a \"aaaaaaaaaa\">"
                     "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                     "<clientConfig><emailProvider>" +
                     server("incoming", "imap", "&c;", "993", "SSL") +
                     server("outgoing", "smtp", "smtp.example.com", "465", "SSL") + "</emailProvider></clientConfig>";
  auto found = mail::parseAutoconfig(doc, kAddress);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->account.IMAP.Host, "&c;");
}

// Wraps the given Account children in the Autodiscover and Response elements with their response
// namespaces.
std::string autodiscover(std::string_view account) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Autodiscover xmlns="http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006">
  <Response xmlns="http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a">
    <Account>)" + std::string(account) +
         "</Account>\n  </Response>\n</Autodiscover>";
}

// Builds one Protocol element. The SSL, Encryption and LoginName elements are left out when their
// argument is empty, so the tests can check what happens when they are absent.
std::string protocol(std::string_view type, std::string_view host, std::string_view port, std::string_view ssl,
                     std::string_view encryption = "", std::string_view login = "") {
  std::string out = "<Protocol><Type>" + std::string(type) + "</Type><Server>" + std::string(host) + "</Server><Port>" +
                    std::string(port) + "</Port>";
  if (!ssl.empty()) out += "<SSL>" + std::string(ssl) + "</SSL>";
  if (!encryption.empty()) out += "<Encryption>" + std::string(encryption) + "</Encryption>";
  if (!login.empty()) out += "<LoginName>" + std::string(login) + "</LoginName>";
  return out + "<AuthRequired>on</AuthRequired></Protocol>";
}

TEST(Autodiscover, RequestBody) {
  // The address is escaped inside EMailAddress ("&" becomes "&amp;", "'" becomes "&apos;"). Apart
  // from the newline after the declaration, the body has no whitespace between elements.
  EXPECT_EQ(mail::buildAutodiscoverRequest(mail::EmailAddress::parse("a&b'c@example.com").value()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/outlook/requestschema/2006\">"
            "<Request><EMailAddress>a&amp;b&apos;c@example.com</EMailAddress>"
            "<AcceptableResponseSchema>http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a"
            "</AcceptableResponseSchema></Request></Autodiscover>");
}

TEST(Autodiscover, ReadsProtocolsAndLoginNames) {
  // The EXCH protocol is skipped. " imap4 " matches IMAP despite its spaces and case. Its port 0
  // with SSL on becomes 993. For SMTP the Encryption value TLS wins over SSL off, which gives ssl.
  auto found = mail::parseAutodiscover(
      autodiscover("<Action>settings</Action>" + protocol("EXCH", "ex.example.com", "443", "on") +
                   protocol(" imap4 ", " imap.example.com ", "0", "on", "", "ZHANG.SAN@example.COM") +
                   protocol("SMTP", "smtp.example.com", "587", "off", "TLS", "other-login")),
      kAddress);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_TRUE(found->found.has_value());
  EXPECT_EQ(found->redirectURL, "");
  const mail::Account& a = found->found->account;
  EXPECT_EQ(a.IMAP, (mail::Server{"imap.example.com", 993, "ssl"}));
  EXPECT_EQ(a.SMTP, (mail::Server{"smtp.example.com", 587, "ssl"}));
  // The IMAP login equals the address in other capitals: the template is the address itself.
  EXPECT_EQ(found->found->usernameTemplate, "%EMAILADDRESS%");
  EXPECT_EQ(a.Username, kAddress.text());
  EXPECT_EQ(a.Auth, "password");

  auto smtpLogin = mail::parseAutodiscover(
      autodiscover(protocol("IMAP", "i.example.com", "993", "") + protocol("SMTP", "s.example.com", "25", "", "", "zs")),
      kAddress);
  ASSERT_TRUE(smtpLogin.has_value() && smtpLogin->found.has_value());
  EXPECT_EQ(smtpLogin->found->usernameTemplate, "zs");
  EXPECT_EQ(smtpLogin->found->account.Username, "zs");
}

// Expected results of autodiscoverTLS: a non-empty Encryption value decides first (TLS gives ssl,
// None and plain give none, start-tls gives starttls). Next, an SSL value of on, TRUE or 1 gives
// ssl. Otherwise the port decides: ("", "off", 993) gives ssl, while ("", "", 587) and ("auto",
// "no", 25) give starttls.
TEST(Autodiscover, SecurityTable) {
  struct Case {
    std::string encryption, ssl;
    int port;
    std::string want;
  };
  const Case cases[] = {
      {"", "off", 993, "ssl"},       {"", "on", 587, "ssl"},        {"", "", 587, "starttls"},
      {"", "", 465, "ssl"},          {"", "TRUE", 143, "ssl"},      {" TLS ", "off", 143, "ssl"},
      {"None", "on", 993, "none"},   {"plain", "", 993, "none"},    {"start-tls", "on", 993, "starttls"},
      {"auto", "no", 25, "starttls"}, {"", "1", 25, "ssl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encryption + "/" + c.ssl + "/" + std::to_string(c.port));
    EXPECT_EQ(mail::autodiscoverTLS(c.encryption, c.ssl, c.port), c.want);
  }
}

TEST(Autodiscover, RedirectsAndFailures) {
  struct Case {
    std::string name, account, redirect, errorPrefix;
  };
  // A redirect answer has no account, only a trimmed URL. The Action word is matched without
  // regard to case or spaces, and both the RedirectURL and RedirectUrl spellings are read. An http
  // URL is still returned here. redirectAddr, or a redirect with no URL, falls through to the
  // no-protocols error.
  const Case cases[] = {
      {"redirect", "<Action> REDIRECT </Action><RedirectURL> https://mail.example.net/autodiscover.xml </RedirectURL>",
       "https://mail.example.net/autodiscover.xml", ""},
      {"published redirect form", "<Action>redirectUrl</Action><RedirectUrl>https://r.example.net/a.xml</RedirectUrl>",
       "https://r.example.net/a.xml", ""},
      {"http redirect is still reported", "<Action>redirect</Action><RedirectURL>http://r.example.net/</RedirectURL>",
       "http://r.example.net/", ""},
      {"redirectAddr is not a redirect", "<Action>redirectAddr</Action><RedirectAddr>x@y.com</RedirectAddr>", "",
       "mail: autodiscover response has no IMAP/SMTP protocols"},
      {"redirect without url", "<Action>redirect</Action>", "", "mail: autodiscover response has no IMAP/SMTP protocols"},
      {"only imap", protocol("IMAP", "i.example.com", "993", "on"), "",
       "mail: autodiscover response has no IMAP/SMTP protocols"},
      {"empty host", protocol("IMAP", "", "993", "on") + protocol("SMTP", "s.example.com", "465", "on"), "",
       "mail: autodiscover has an empty server hostname"},
      {"bad port", protocol("IMAP", "i", "x", "on") + protocol("SMTP", "s", "465", "on"), "",
       "mail: parse autodiscover XML: Port: cannot read \"x\" as an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = mail::parseAutodiscover(autodiscover(c.account), kAddress);
    // An empty expected prefix marks a row that must succeed as a redirect.
    if (c.errorPrefix.empty()) {
      ASSERT_TRUE(answer.has_value()) << answer.error().message();
      EXPECT_FALSE(answer->found.has_value());
      EXPECT_EQ(answer->redirectURL, c.redirect);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_TRUE(answer.error().message().starts_with(c.errorPrefix)) << answer.error().message();
    }
  }
  // An empty body, an unclosed tag and a foreign root element all fail as unreadable XML.
  for (const char* body : {"", "<Autodiscover", "<Other/>"}) {
    auto answer = mail::parseAutodiscover(body, kAddress);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().message().starts_with("mail: parse autodiscover XML: ")) << answer.error().message();
  }
}

TEST(DiscoveryHTTP, BodyLimitAndRedirectRule) {
  // 524,288 bytes, exactly the limit, are accepted. The response one byte longer is refused.
  net::HTTPResponse exact{200, std::string(524'288, 'x'), false, ""};
  auto ok = mail::readLimitedBody(exact);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 524'288u);
  net::HTTPResponse over{200, std::string(524'289, 'x'), true, ""};
  EXPECT_EQ(mail::readLimitedBody(over).error().message(), "mail: discovery response is too large");

  // The client may read one byte past the limit, 524,289. That is what lets readLimitedBody see
  // that a body went over.
  const net::HTTPOptions http = mail::discoveryHTTPClient({});
  EXPECT_EQ(http.timeout, std::chrono::seconds(12));
  EXPECT_EQ(http.maxBodyBytes, 524'289u);
  EXPECT_EQ(http.userAgent, "Ostra-Mail/1.0 (Thunderbird-style autoconfig)");
  ASSERT_TRUE(http.checkRedirect);
  // An allowed redirect gives an empty error, which tests false. Redirects 1 and 2 pass, the third
  // is refused, and the scheme check ignores case ("HTTPS").
  EXPECT_FALSE(http.checkRedirect(1, "https://a.example/x"));
  EXPECT_FALSE(http.checkRedirect(2, "HTTPS://a.example/x"));
  EXPECT_EQ(http.checkRedirect(3, "https://a.example/x").message(), "mail: too many discovery redirects");
  EXPECT_EQ(http.checkRedirect(1, "http://a.example/x").message(), "mail: discovery redirect must use HTTPS");
  EXPECT_EQ(http.checkRedirect(1, "ftp://a.example/x").message(), "mail: discovery redirect must use HTTPS");
}

}  // namespace
