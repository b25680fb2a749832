// Server settings discovery: from an e-mail address to a complete account, trying the cache, the
// provider presets, autoconfig files, Autodiscover, DNS SRV records and probes of common host names.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "mail/types.h"
#include "net/connect_rules.h"
#include "net/srv_resolver.h"

namespace mail {

struct Discovered {
  mail::Account Account;
  std::string Source;  // "provider preset", "Mozilla autoconfig", "DNS SRV", ...
  std::string Note;    // explanation for the setup screen
  bool operator==(const Discovered&) const = default;
};

// What a source found; also the cache entry. The template makes the login name from an address.
struct discoveryResult {
  Account account;
  std::string source;
  std::string note;
  std::string usernameTemplate;
  bool operator==(const discoveryResult&) const = default;
};

struct providerPreset {
  std::string Provider;
  std::vector<std::string> Domains;
  Server IMAP;
  Server SMTP;
  std::string Note;
};

// Results by mail domain. Entries are added after each successful discovery and kept for the life of
// the process. Safe for concurrent use; the lock is held only around map access.
class DiscoveryCache final {
 public:
  [[nodiscard]] std::optional<discoveryResult> lookup(const std::string& domain);
  void store(const std::string& domain, const discoveryResult& result);
  // The one cache of the process.
  [[nodiscard]] static DiscoveryCache& shared();

 private:
  std::mutex mutex_;
  std::map<std::string, discoveryResult> entries_;
};

// Where discovery reaches the network. The defaults are the public services; tests point the
// connections and the resolver at local servers and trust their CA.
struct DiscoveryOptions {
  std::string ispdbHost = "autoconfig.thunderbird.net";  // the public ISP database
  std::string extraCAFile;                               // trust anchors added to the system store
  net::ConnectRules connectTo;                           // for HTTPS requests and TCP probes
  net::ResolverOptions resolver;
  DiscoveryCache* cache = nullptr;  // null: DiscoveryCache::shared()
};

// Source names and notes.
inline constexpr std::string_view kSourcePreset = "provider preset";
inline constexpr std::string_view kSourceAutoconfig = "Mozilla autoconfig";
inline constexpr std::string_view kSourceISPDB = "Thunderbird ISPDB";
inline constexpr std::string_view kSourceAutodiscover = "Microsoft Autodiscover";
inline constexpr std::string_view kSourceSRV = "DNS SRV";
inline constexpr std::string_view kSourceProbe = "common host names";

// The edge where an address typed by a user enters: it is read here into an EmailAddress, and every
// step after takes that value. Without a deadline in ctx, discovery gives itself 45 seconds. Every
// failure of the sources ends in ErrNoAutomaticConfig; only bad input has its own error.
[[nodiscard]] base::Result<Discovered> Discover(const base::Context& ctx, std::string_view email,
                                                const DiscoveryOptions& options = {});

[[nodiscard]] const std::vector<providerPreset>& providerPresets();
[[nodiscard]] const providerPreset* presetForDomain(std::string_view domain);
[[nodiscard]] discoveryResult resultFromPreset(const providerPreset& preset, const EmailAddress& address);
[[nodiscard]] Discovered discoveredFromCache(const EmailAddress& address, const discoveryResult& cached);
// "%EMAILADDRESS%" and "%EMAIL%" → the address, "%EMAILLOCALPART%" and "%EMAILDOMAIN%" → its parts,
// in one pass (a value that looks like a placeholder is not replaced again).
[[nodiscard]] std::string substitutePlaceholders(std::string_view text, const EmailAddress& address);
[[nodiscard]] std::string renderUsername(std::string_view usernameTemplate, const EmailAddress& address);
[[nodiscard]] std::string providerForDomain(std::string_view domain);
// ID, Name, Email, Username, Auth and Provider of a discovered account for the address.
[[nodiscard]] Account accountForAddress(const EmailAddress& address, std::string_view usernameTemplate,
                                        std::string_view auth);

// The network sources look up the address's mail domain.
[[nodiscard]] base::Result<discoveryResult> discoverSRV(const base::Context& ctx, const EmailAddress& address,
                                                        const DiscoveryOptions& options);
[[nodiscard]] base::Result<discoveryResult> probeCommonHosts(const base::Context& ctx, const EmailAddress& address,
                                                             const DiscoveryOptions& options);
// The first usable record of _service._tcp.domain: its target and port (the default port for 0).
[[nodiscard]] std::optional<Server> lookupSRVServer(const base::Context& ctx, std::string_view service,
                                                    std::string_view domain, std::string_view security, int defaultPort,
                                                    const DiscoveryOptions& options);
// Probes all candidates at once; the reachable one with the lowest index wins, whatever answered first.
[[nodiscard]] std::optional<Server> probeAnyServer(const base::Context& ctx, const std::vector<Server>& candidates,
                                                   const net::ConnectRules& connectTo);
// A plain TCP connection within 5 seconds (inside ctx), closed at once.
[[nodiscard]] bool probeTCPServer(const base::Context& ctx, const Server& server, const net::ConnectRules& connectTo);

}  // namespace mail
