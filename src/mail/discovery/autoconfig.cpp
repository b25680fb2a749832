// Autoconfig and Autodiscover: requests, documents (read with pugixml) and the shared client settings.
#include "mail/discovery/autoconfig.h"

#include <pugixml.hpp>

#include <charconv>
#include <vector>

#include "base/text.h"
#include "net/url.h"

namespace mail {

using base::Error;
using base::errorf;
using base::fail;

namespace {

// The request namespace becomes the xmlns of the request's root element. The response namespace is
// sent as the acceptable response schema.
constexpr std::string_view kAutodiscoverRequestSchema =
    "http://schemas.microsoft.com/exchange/autodiscover/outlook/requestschema/2006";
constexpr std::string_view kAutodiscoverResponseSchema =
    "http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a";

// Elements are matched by local name; a namespace prefix plays no part.
std::string_view localName(const pugi::xml_node& node) {
  // "a:Server" gives "Server", so prefixed and unprefixed elements match alike.
  std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns the first matching element child, or pugixml's null node. A null node has no children,
// so chained lookups such as child(child(root, "Response"), "Account") go on without checks and
// end in empty text.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node node : parent.children()) {
    if (node.type() == pugi::node_element && localName(node) == name) return node;
  }
  return {};
}

// Returns all matching element children, in document order.
std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node node : parent.children()) {
    if (node.type() == pugi::node_element && localName(node) == name) out.push_back(node);
  }
  return out;
}

// All character data directly inside the element.
std::string text(const pugi::xml_node& node) {
  // Only direct text and CDATA children count, so "<a>x<b>y</b>z</a>" gives "xz". No trimming
  // happens here.
  std::string out;
  for (pugi::xml_node part : node.children()) {
    if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) out += part.value();
  }
  return out;
}

std::string childText(const pugi::xml_node& parent, std::string_view name) { return text(child(parent, name)); }

// An integer element: white space around it is ignored and an empty one is 0.
base::Result<int> childInt(const pugi::xml_node& parent, std::string_view name) {
  // A missing element has empty text, so it also reads as 0. " +993 " gives 993. "99x", a lone "+"
  // and a value out of int range are errors. A leading minus passes std::from_chars.
  const std::string raw = childText(parent, name);
  const std::string_view digits = base::trimAsciiSpace(raw);
  if (digits.empty()) return 0;
  std::string_view number = digits.starts_with('+') ? digits.substr(1) : digits;
  int value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size() || number.empty()) {
    return fail(errorf("{}: cannot read {} as an integer", name, base::quoted(digits)));
  }
  return value;
}

base::Result<pugi::xml_node> loadDocument(pugi::xml_document& doc, std::string_view body, std::string_view root) {
  // Parse errors carry pugixml's description and byte offset. A document with no root element
  // reports "EOF", and the root is compared by local name.
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default);
  if (!parsed) return fail(errorf("{} at offset {}", parsed.description(), parsed.offset));
  const pugi::xml_node element = doc.document_element();
  if (!element) return fail(Error("EOF"));
  if (localName(element) != root) {
    return fail(errorf("expected element type <{}> but have <{}>", root, localName(element)));
  }
  return element;
}

// SSL gives 993 incoming and 465 outgoing. Any other mode, none included, gives 143 and 587.
int defaultPort(std::string_view tls, bool incoming) {
  if (incoming) return tls == kTLSSSL ? 993 : 143;
  return tls == kTLSSSL ? 465 : 587;
}

// The raw values of one server element, as found and untrimmed; port is 0 when absent.
struct autoconfigServer {
  std::string type, hostname, socketType, authentication, username;
  int port = 0;
};

// The type comes from an attribute and the rest from child elements. Only the port can fail.
base::Result<autoconfigServer> readAutoconfigServer(const pugi::xml_node& node) {
  autoconfigServer server;
  server.type = node.attribute("type").value();
  server.hostname = childText(node, "hostname");
  server.socketType = childText(node, "socketType");
  server.authentication = childText(node, "authentication");
  server.username = childText(node, "username");
  BASE_TRY(server.port, childInt(node, "port"));
  return server;
}

// The mode is chosen before the port so the default port follows it. For example, an incoming
// server with no socketType and port 0 gets SSL from tlsModeFromAutoconfig, then port 993.
Server autoconfigToServer(const autoconfigServer& element, const EmailAddress& address, bool incoming) {
  Server server;
  server.Host = substitutePlaceholders(base::trimSpace(element.hostname), address);
  server.TLS = tlsModeFromAutoconfig(element.socketType, element.port, incoming);
  server.Port = element.port != 0 ? element.port : defaultPort(server.TLS, incoming);
  return server;
}

// The caller passes the port already parsed. A Type that starts with "imap" in any case, such as
// "IMAP4", counts as incoming; anything else gets outgoing defaults.
Server autodiscoverToServer(const pugi::xml_node& protocol, int port) {
  Server server;
  server.Host = base::trimSpace(childText(protocol, "Server"));
  server.TLS = autodiscoverTLS(childText(protocol, "Encryption"), childText(protocol, "SSL"), port);
  const bool incoming = base::asciiLower(base::trimSpace(childText(protocol, "Type"))).starts_with("imap");
  server.Port = port != 0 ? port : defaultPort(server.TLS, incoming);
  return server;
}

// An unparseable URL, an empty one included, is not HTTPS.
bool isHTTPS(std::string_view url) {
  auto parts = net::parseURL(url);
  return parts && parts->scheme == "https";
}

// All five XML special characters are escaped, so the address cannot change the structure of the
// request document.
std::string xmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Runs one discovery request and returns its body: "mail: <kind> returned HTTP %d" for a status
// outside 2xx, the size check of readLimitedBody, or the transport's error.
base::Result<std::string> fetchDocument(const base::Context& ctx, const net::HTTPRequest& request, std::string_view kind,
                                        const DiscoveryOptions& options) {
  // Transport errors pass through unchanged, and a status outside 200 to 299 fails before the body
  // is looked at.
  BASE_TRY(auto response, net::httpDo(ctx, request, discoveryHTTPClient(options)));
  if (response.status < 200 || response.status > 299) {
    return fail(errorf("mail: {} returned HTTP {}", kind, response.status));
  }
  return readLimitedBody(response);
}

}  // namespace

// An explicit socketType wins, then a known port, then the direction. For example, "SSL " gives
// SSL; an empty value with port 587 gives STARTTLS; an empty value with port 0 gives SSL for
// incoming and STARTTLS for outgoing.
TLSMode tlsModeFromAutoconfig(std::string_view socketType, int port, bool incoming) {
  const std::string value = base::asciiLower(base::trimSpace(socketType));
  if (value == "ssl" || value == "tls" || value == "implicit") return std::string(kTLSSSL);
  if (value == "none" || value == "plain" || value == "cleartext") return std::string(kTLSNone);
  if (value == "starttls" || value == "start-tls") return std::string(kTLSStartTLS);
  if (port == 25 || port == 143 || port == 587) return std::string(kTLSStartTLS);
  if (port == 465 || port == 993) return std::string(kTLSSSL);
  return std::string(incoming ? kTLSSSL : kTLSStartTLS);
}

// Encryption is checked first, then the SSL flag, then the port. The flag can only turn SSL on:
// Encryption empty, SSL "off" and port 993 still give SSL, from the port.
TLSMode autodiscoverTLS(std::string_view encryption, std::string_view ssl, int port) {
  const std::string enc = base::asciiLower(base::trimSpace(encryption));
  if (enc == "ssl" || enc == "tls") return std::string(kTLSSSL);
  if (enc == "none" || enc == "plain") return std::string(kTLSNone);
  if (enc == "starttls" || enc == "start-tls") return std::string(kTLSStartTLS);
  const std::string flag = base::asciiLower(base::trimSpace(ssl));
  if (flag == "1" || flag == "on" || flag == "yes" || flag == "true") return std::string(kTLSSSL);
  return std::string(port == 993 || port == 465 ? kTLSSSL : kTLSStartTLS);
}

// Each request gets its own 12-second limit inside the caller's context. A redirect is refused
// once its number reaches 3, or when its target is not HTTPS.
net::HTTPOptions discoveryHTTPClient(const DiscoveryOptions& options) {
  net::HTTPOptions http;
  http.timeout = std::chrono::seconds(12);
  http.checkRedirect = [](int number, std::string_view target) -> Error {
    if (number >= 3) return Error("mail: too many discovery redirects");
    if (!isHTTPS(target)) return Error("mail: discovery redirect must use HTTPS");
    return {};
  };
  // Allowing one byte more than the limit lets readLimitedBody tell a body of exactly the limit
  // from a longer one.
  http.maxBodyBytes = kMaxDiscoveryBodyBytes + 1;
  http.userAgent = kDiscoveryUserAgent;
  http.extraCAFile = options.extraCAFile;
  http.connectTo = options.connectTo;
  return http;
}

// The body is moved out, which leaves the response's body empty afterwards.
base::Result<std::string> readLimitedBody(net::HTTPResponse& response) {
  if (response.truncated || response.body.size() > kMaxDiscoveryBodyBytes) {
    return fail(Error("mail: discovery response is too large"));
  }
  return std::move(response.body);
}

// Servers from every emailProvider are gathered in document order, and any bad port fails the
// whole document. Then the first incoming server of type "imap" and the first outgoing server of
// type "smtp" are taken, compared case-insensitively; other types are skipped.
base::Result<documentAccount> parseAutoconfig(std::string_view body, const EmailAddress& address) {
  pugi::xml_document doc;
  auto root = loadDocument(doc, body, "clientConfig");
  if (!root) return fail(errorf("mail: parse autoconfig XML: {}", root.error()));
  std::vector<autoconfigServer> incoming, outgoing;
  for (const pugi::xml_node& provider : children(*root, "emailProvider")) {
    for (auto [name, list] : {std::pair{"incomingServer", &incoming}, std::pair{"outgoingServer", &outgoing}}) {
      for (const pugi::xml_node& node : children(provider, name)) {
        auto server = readAutoconfigServer(node);
        if (!server) return fail(errorf("mail: parse autoconfig XML: {}", server.error()));
        list->push_back(std::move(*server));
      }
    }
  }
  // No servers at all means a different kind of document, which is a separate error from having
  // servers but no IMAP or SMTP one.
  if (incoming.empty() && outgoing.empty()) return fail(Error("mail: document is not a Mozilla autoconfig response"));
  const auto firstOfType = [](const std::vector<autoconfigServer>& list, std::string_view type) -> const autoconfigServer* {
    for (const autoconfigServer& s : list) {
      if (base::asciiLower(base::trimSpace(s.type)) == type) return &s;
    }
    return nullptr;
  };
  const autoconfigServer* imap = firstOfType(incoming, "imap");
  if (!imap) return fail(Error("mail: autoconfig has no IMAP server"));
  const autoconfigServer* smtp = firstOfType(outgoing, "smtp");
  if (!smtp) return fail(Error("mail: autoconfig has no SMTP server"));

  const Server imapServer = autoconfigToServer(*imap, address, true);
  const Server smtpServer = autoconfigToServer(*smtp, address, false);
  if (imapServer.Host.empty() || smtpServer.Host.empty()) {
    return fail(Error("mail: autoconfig has an empty server hostname"));
  }
  // The username template comes from the IMAP server only; an empty one becomes %EMAILADDRESS%.
  std::string usernameTemplate(base::trimSpace(imap->username));
  if (usernameTemplate.empty()) usernameTemplate = "%EMAILADDRESS%";
  // Either server's authentication containing "oauth" in any case, for example "OAuth2", makes the
  // account use oauth2.
  const bool oauth = base::asciiLower(imap->authentication).find("oauth") != std::string::npos ||
                     base::asciiLower(smtp->authentication).find("oauth") != std::string::npos;
  documentAccount out;
  out.account = accountForAddress(address, usernameTemplate, oauth ? "oauth2" : "password");
  out.account.IMAP = imapServer;
  out.account.SMTP = smtpServer;
  out.usernameTemplate = usernameTemplate;
  return out;
}

base::Result<documentAccount> fetchAutoconfigURL(const base::Context& ctx, const std::string& url,
                                                 const EmailAddress& address, const DiscoveryOptions& options) {
  net::HTTPRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/xml,text/xml;q=0.9,*/*;q=0.5"}};
  BASE_TRY(auto body, fetchDocument(ctx, request, "autoconfig", options));
  return parseAutoconfig(body, address);
}

base::Result<discoveryResult> discoverAutoconfig(const base::Context& ctx, const EmailAddress& address,
                                                 const DiscoveryOptions& options) {
  // The domain is made of host-name labels only (EmailAddress checked it), so it cannot change what
  // the URLs name: no path, query, user info or port.
  const std::string domain = address.mailDomain();
  // The address is query-escaped, so its characters cannot add query parameters.
  const std::string query = "?emailaddress=" + net::queryEscape(address.text());
  struct Candidate {
    std::string url;
    std::string_view source, note;
  };
  // Tried in this order: the autoconfig subdomain, the well-known path on the domain itself, then
  // the database host from options with the domain path-escaped.
  const Candidate candidates[] = {
      {"https://autoconfig." + domain + "/mail/config-v1.1.xml" + query, kSourceAutoconfig,
       "服务器设置来自该域名的 Mozilla 自动配置文件。"},
      {"https://" + domain + "/.well-known/autoconfig/mail/config-v1.1.xml" + query, kSourceAutoconfig,
       "服务器设置来自该域名的 well-known 自动配置文件。"},
      {"https://" + options.ispdbHost + "/v1.1/" + net::pathEscape(domain), kSourceISPDB,
       "服务器设置来自 Thunderbird 公开配置库（ISPDB）。"},
  };
  // The first URL whose document parses wins. After a failure the next URL is tried, and only the
  // last error is kept. A finished context stops the loop, and the context's error is returned
  // when no attempt recorded one.
  Error last;
  for (const Candidate& candidate : candidates) {
    if (ctx.done()) break;
    auto found = fetchAutoconfigURL(ctx, candidate.url, address, options);
    if (!found) {
      last = found.error();
      continue;
    }
    return discoveryResult{found->account, std::string(candidate.source), std::string(candidate.note),
                           found->usernameTemplate};
  }
  return fail(last ? last : ctx.err());
}

// Only the address is escaped; the schema constants are written as they are.
std::string buildAutodiscoverRequest(const EmailAddress& address) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  body += "<Autodiscover xmlns=\"";
  body += kAutodiscoverRequestSchema;
  body += "\"><Request><EMailAddress>";
  body += xmlEscape(address.text());
  body += "</EMailAddress><AcceptableResponseSchema>";
  body += kAutodiscoverResponseSchema;
  body += "</AcceptableResponseSchema></Request></Autodiscover>";
  return body;
}

base::Result<autodiscoverAnswer> parseAutodiscover(std::string_view body, const EmailAddress& address) {
  pugi::xml_document doc;
  auto root = loadDocument(doc, body, "Autodiscover");
  if (!root) return fail(errorf("mail: parse autodiscover XML: {}", root.error()));
  // A missing Response or Account leaves a null node. Every lookup below then sees empty text,
  // which ends in the "no IMAP/SMTP protocols" error.
  const pugi::xml_node account = child(child(*root, "Response"), "Account");

  // The published schema writes the action "redirectUrl" with the element RedirectUrl; both forms lead
  // to the same single hop.
  const std::string action = base::asciiLower(base::trimSpace(childText(account, "Action")));
  // RedirectURL is read first, and RedirectUrl only for the "redirecturl" action. A redirect
  // answer carries no account. Without a URL, the protocols are read as usual.
  std::string redirect(base::trimSpace(childText(account, "RedirectURL")));
  if (redirect.empty() && action == "redirecturl") redirect = base::trimSpace(childText(account, "RedirectUrl"));
  if ((action == "redirect" || action == "redirecturl") && !redirect.empty()) {
    return autodiscoverAnswer{std::nullopt, redirect};
  }

  pugi::xml_node imap, smtp;
  std::vector<int> ports;
  // Every Protocol's port is parsed, so a bad Port fails the document even on a protocol that is
  // never used. The first "imap" or "imap4" and the first "smtp" are kept.
  for (const pugi::xml_node& protocol : children(account, "Protocol")) {
    auto port = childInt(protocol, "Port");
    if (!port) return fail(errorf("mail: parse autodiscover XML: {}", port.error()));
    const std::string type = base::asciiLower(base::trimSpace(childText(protocol, "Type")));
    if (!imap && (type == "imap" || type == "imap4")) imap = protocol;
    if (!smtp && type == "smtp") smtp = protocol;
  }
  if (!imap || !smtp) return fail(Error("mail: autodiscover response has no IMAP/SMTP protocols"));
  // Both ports were parsed without error in the loop above, so these results hold values.
  const Server imapServer = autodiscoverToServer(imap, *childInt(imap, "Port"));
  const Server smtpServer = autodiscoverToServer(smtp, *childInt(smtp, "Port"));
  if (imapServer.Host.empty() || smtpServer.Host.empty()) {
    return fail(Error("mail: autodiscover has an empty server hostname"));
  }
  std::string login(base::trimSpace(childText(imap, "LoginName")));
  if (login.empty()) login = base::trimSpace(childText(smtp, "LoginName"));
  // The IMAP LoginName is preferred, then the SMTP one. An empty login, or one equal to the
  // address ignoring case, becomes %EMAILADDRESS%, so the username follows the address.
  if (login.empty() || base::toLower(login) == base::toLower(address.text())) login = "%EMAILADDRESS%";

  documentAccount found;
  // Autodiscover answers always produce password authentication.
  found.account = accountForAddress(address, login, "password");
  found.account.IMAP = imapServer;
  found.account.SMTP = smtpServer;
  found.usernameTemplate = login;
  return autodiscoverAnswer{found, ""};
}

base::Result<autodiscoverAnswer> fetchAutodiscoverURL(const base::Context& ctx, const std::string& url,
                                                      const EmailAddress& address, const DiscoveryOptions& options) {
  net::HTTPRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"Accept", "text/xml,application/xml,*/*"}};
  request.body = buildAutodiscoverRequest(address);
  BASE_TRY(auto body, fetchDocument(ctx, request, "autodiscover", options));
  return parseAutodiscover(body, address);
}

base::Result<discoveryResult> discoverAutodiscover(const base::Context& ctx, const EmailAddress& address,
                                                   const DiscoveryOptions& options) {
  const std::string domain = address.mailDomain();
  // Tried in this order: the autodiscover subdomain, then the domain itself.
  const std::string urls[] = {"https://autodiscover." + domain + "/autodiscover/autodiscover.xml",
                              "https://" + domain + "/autodiscover/autodiscover.xml"};
  Error last;
  for (const std::string& url : urls) {
    if (ctx.done()) break;
    auto answer = fetchAutodiscoverURL(ctx, url, address, options);
    // One hop: a redirect in the redirected answer is not followed.
    if (answer && !answer->found && isHTTPS(answer->redirectURL)) {
      answer = fetchAutodiscoverURL(ctx, answer->redirectURL, address, options);
    }
    if (!answer) {
      last = answer.error();
      continue;
    }
    if (answer->found) {
      return discoveryResult{answer->found->account, std::string(kSourceAutodiscover),
                             "服务器设置来自 Microsoft Autodiscover。", answer->found->usernameTemplate};
    }
  }
  // With no error recorded and no context error, for example when both URLs returned redirects
  // that were not HTTPS, the result is ErrNoAutomaticConfig.
  if (last) return fail(last);
  return fail(ctx.err() ? ctx.err() : ErrNoAutomaticConfig());
}

}  // namespace mail
