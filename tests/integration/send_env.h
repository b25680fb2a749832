// The SMTP, HTTPS and DNS servers of the test environment (scripts/testenv/start-smtp-http-dns.sh) as the
// sending, discovery and OAuth tests see them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "integration/testenv.h"
#include "mail/discovery/discovery.h"
#include "net/http_client.h"

namespace sendenv {

struct Env {
  std::string smtpHost, password, caFile, oauthAccessToken, oauthTokenURL, dnsServer, ispdbHost;
  int smtpSSLPort = 0, smtpStartTLSPort = 0, smtpPlainPort = 0, httpsPort = 0, closedPort = 0;
  long long smtpMaxBytes = 0;
};

inline const Env& env() {
  static const Env e = [] {
    std::map<std::string, std::string> kv = testenv::settings();
    if (kv["OSTRA_TEST_SMTP_SSL_PORT"].empty()) {
      std::fprintf(stderr, "SMTP/HTTPS/DNS test servers not running: run scripts/testenv/start.sh and "
                           "scripts/testenv/start-smtp-http-dns.sh\n");
      std::abort();
    }
    Env out;
    out.smtpHost = kv["OSTRA_TEST_SMTP_HOST"];
    out.password = kv["OSTRA_TEST_IMAP_PASSWORD"];
    out.caFile = kv["OSTRA_TEST_CA_FILE"];
    out.oauthAccessToken = kv["OSTRA_TEST_OAUTH_ACCESS_TOKEN"];
    out.oauthTokenURL = kv["OSTRA_TEST_OAUTH_TOKEN_URL"];
    out.dnsServer = kv["OSTRA_TEST_DNS_SERVER"];
    out.ispdbHost = kv["OSTRA_TEST_ISPDB_HOST"];
    out.smtpSSLPort = std::stoi(kv["OSTRA_TEST_SMTP_SSL_PORT"]);
    out.smtpStartTLSPort = std::stoi(kv["OSTRA_TEST_SMTP_STARTTLS_PORT"]);
    out.smtpPlainPort = std::stoi(kv["OSTRA_TEST_SMTP_PLAIN_PORT"]);
    out.httpsPort = std::stoi(kv["OSTRA_TEST_HTTPS_PORT"]);
    out.closedPort = std::stoi(kv["OSTRA_TEST_CLOSED_PORT"]);
    out.smtpMaxBytes = std::stoll(kv["OSTRA_TEST_SMTP_MAX_BYTES"]);
    return out;
  }();
  return e;
}

// HTTPS to any host goes to the fixture server, which the run's CA vouches for.
inline net::HTTPOptions httpOptions() {
  net::HTTPOptions options;
  options.extraCAFile = env().caFile;
  options.connectTo = {{"", 443, "127.0.0.1", env().httpsPort}};
  return options;
}

// Discovery against the local servers: HTTPS to the fixtures, DNS to dnsmasq, every TCP probe to a port
// where nothing listens (so probes fail at once unless a test adds rules in front).
inline mail::DiscoveryOptions discoveryOptions(mail::DiscoveryCache* cache) {
  mail::DiscoveryOptions options;
  options.ispdbHost = env().ispdbHost;
  options.extraCAFile = env().caFile;
  options.connectTo = {{"", 443, "127.0.0.1", env().httpsPort}, {"", 0, "127.0.0.1", env().closedPort}};
  options.resolver.servers = env().dnsServer;
  options.cache = cache;
  return options;
}

}  // namespace sendenv
