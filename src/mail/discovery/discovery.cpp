// The discovery order, presets, cache, login-name templates, SRV lookups and TCP probes.
#include "mail/discovery/discovery.h"

#include <chrono>
#include <memory>
#include <thread>

#include "base/text.h"
#include "mail/discovery/autoconfig.h"
#include "net/stream.h"

namespace mail {

using base::Error;
using base::errorf;
using base::fail;
using namespace std::chrono_literals;

namespace {

// Used only when the caller's context has no deadline. A parent deadline of any length is kept,
// and Discover then only adds cancellation.
constexpr auto kDefaultDiscoveryTimeout = 45s;
// Applied twice in probeTCPServer, as the context timeout and as the dial's own limit, so one
// probe lasts at most 5 seconds even inside a longer group context.
constexpr auto kProbeTimeout = 5s;

// The TLS mode is copied into a std::string so that callers can pass the string_view mode
// constants directly.
Server server(std::string host, int port, std::string_view tls) { return Server{std::move(host), port, std::string(tls)}; }

// A result of the network sources that find only the servers: the login name is the address.
discoveryResult serversResult(const EmailAddress& address, const Server& imap, const Server& smtp, std::string_view source,
                              std::string_view note) {
  // SRV records and probes say nothing about who logs in, so the login name is the whole address
  // and auth is "password". The template is stored so that a later cache hit for another address
  // in the same domain renders that address instead.
  discoveryResult result;
  result.account = accountForAddress(address, "%EMAILADDRESS%", "password");
  result.account.IMAP = imap;
  result.account.SMTP = smtp;
  result.source = source;
  result.note = note;
  result.usernameTemplate = "%EMAILADDRESS%";
  return result;
}

using Source = base::Result<discoveryResult> (*)(const base::Context&, const EmailAddress&, const DiscoveryOptions&);

}  // namespace

// Returns a copy rather than a reference, so the caller keeps a stable value after the lock is
// released, even if another thread stores over the entry.
std::optional<discoveryResult> DiscoveryCache::lookup(const std::string& domain) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(domain);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// A later store for the same domain replaces the earlier entry; nothing is ever removed.
void DiscoveryCache::store(const std::string& domain, const discoveryResult& result) {
  std::lock_guard lock(mutex_);
  entries_[domain] = result;
}

// A function-local static, built on first use; the language makes that initialisation thread-safe.
DiscoveryCache& DiscoveryCache::shared() {
  static DiscoveryCache cache;
  return cache;
}

// Built once and never changed. presetForDomain returns the first preset listing a domain, so the
// order here decides any domain that appears twice.
const std::vector<providerPreset>& providerPresets() {
  static const std::vector<providerPreset> presets = {
      {"gmail", {"gmail.com", "googlemail.com"}, server("imap.gmail.com", 993, kTLSSSL),
       server("smtp.gmail.com", 465, kTLSSSL),
       "Gmail 推荐使用 Google 账号登录；也可以在 Google 账号中生成“应用专用密码”后填写在密码框。"},
      {"outlook", {"outlook.com", "hotmail.com", "live.com", "msn.com"}, server("outlook.office365.com", 993, kTLSSSL),
       server("smtp.office365.com", 587, kTLSStartTLS),
       "Outlook 推荐使用 Microsoft 账号登录；如果组织允许，也可以使用应用密码。"},
      {"qq", {"qq.com", "foxmail.com", "vip.qq.com"}, server("imap.qq.com", 993, kTLSSSL),
       server("smtp.qq.com", 465, kTLSSSL),
       "QQ 邮箱需要先在网页版“设置 → 账号 → POP3/IMAP/SMTP 服务”开启服务，生成 16 位授权码，填在密码框里（不是 QQ "
       "登录密码）。"},
      {"163", {"163.com"}, server("imap.163.com", 993, kTLSSSL), server("smtp.163.com", 465, kTLSSSL),
       "163 邮箱需要开启 IMAP/SMTP 并使用“客户端授权码”，填在密码框里。首次连接会自动发送 IMAP ID。"},
      {"126", {"126.com"}, server("imap.126.com", 993, kTLSSSL), server("smtp.126.com", 465, kTLSSSL),
       "126 邮箱需要开启 IMAP/SMTP 并使用“客户端授权码”。"},
      {"yeah", {"yeah.net"}, server("imap.yeah.net", 993, kTLSSSL), server("smtp.yeah.net", 465, kTLSSSL),
       "yeah.net 邮箱需要开启 IMAP/SMTP 并使用“客户端授权码”。"},
      {"icloud", {"icloud.com", "me.com", "mac.com"}, server("imap.mail.me.com", 993, kTLSSSL),
       server("smtp.mail.me.com", 587, kTLSStartTLS), "iCloud 邮箱需要 Apple ID 应用专用密码。"},
      {"yahoo", {"yahoo.com", "yahoo.co.uk", "yahoo.co.jp", "ymail.com", "rocketmail.com"},
       server("imap.mail.yahoo.com", 993, kTLSSSL), server("smtp.mail.yahoo.com", 465, kTLSSSL),
       "Yahoo 邮箱需要生成应用密码。"},
      {"fastmail", {"fastmail.com", "fastmail.fm", "fastmail.cn"}, server("imap.fastmail.com", 993, kTLSSSL),
       server("smtp.fastmail.com", 465, kTLSSSL), "Fastmail 需要应用密码。"},
  };
  return presets;
}

// Normalisation: one trailing dot is removed first, then spaces are trimmed, then the text is
// lowercased. For example, "Gmail.COM." becomes "gmail.com".
const providerPreset* presetForDomain(std::string_view domain) {
  std::string_view d = domain;
  if (d.ends_with('.')) d.remove_suffix(1);
  const std::string wanted = base::toLower(base::trimSpace(d));
  // A linear scan in which the first match wins. Each candidate is lowercased at comparison time,
  // so preset domain lists may use any case.
  for (const providerPreset& preset : providerPresets()) {
    for (const std::string& candidate : preset.Domains) {
      if (base::toLower(candidate) == wanted) return &preset;
    }
  }
  return nullptr;
}

std::string providerForDomain(std::string_view domain) {
  const providerPreset* preset = presetForDomain(domain);
  return preset ? preset->Provider : "custom";
}

std::string substitutePlaceholders(std::string_view text, const EmailAddress& address) {
  const std::string whole = address.text();
  // Longer names first where one is a prefix of another ("%EMAIL%" vs "%EMAILADDRESS%").
  const std::pair<std::string_view, std::string_view> placeholders[] = {{"%EMAILADDRESS%", whole},
                                                                        {"%EMAILLOCALPART%", address.localPart()},
                                                                        {"%EMAILDOMAIN%", address.domain()},
                                                                        {"%EMAIL%", whole}};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '%') {
      for (const auto& [name, value] : placeholders) {
        if (text.substr(i, name.size()) == name) {
          out += value;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    // A '%' that starts no known name is copied as is, and scanning resumes at the next character.
    // So "%%EMAIL%" gives "%" followed by the address, and "%FOO%" stays unchanged.
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string renderUsername(std::string_view usernameTemplate, const EmailAddress& address) {
  const std::string_view trimmedTemplate = base::trimSpace(usernameTemplate);
  // An empty or all-space template falls back to the full address. Otherwise the result is trimmed
  // after substitution, so " %EMAILLOCALPART% " gives the local part alone.
  if (trimmedTemplate.empty()) return address.text();
  return std::string(base::trimSpace(substitutePlaceholders(trimmedTemplate, address)));
}

Account accountForAddress(const EmailAddress& address, std::string_view usernameTemplate, std::string_view auth) {
  Account account;
  account.ID = address.accountID();
  account.Name = address.displayName();
  account.Email = address.text();
  account.Username = renderUsername(usernameTemplate, address);
  account.Auth = auth;
  // Provider is the preset name for the mail domain, or "custom" when there is none.
  // resultFromPreset overwrites it with its own preset's name.
  account.Provider = providerForDomain(address.mailDomain());
  return account;
}

discoveryResult resultFromPreset(const providerPreset& preset, const EmailAddress& address) {
  discoveryResult result;
  // Preset logins always use the full address. The preset's servers and note then replace the
  // defaults that accountForAddress left.
  result.account = accountForAddress(address, "%EMAILADDRESS%", "password");
  result.account.Provider = preset.Provider;
  result.account.IMAP = preset.IMAP;
  result.account.SMTP = preset.SMTP;
  result.source = kSourcePreset;
  result.note = preset.Note;
  result.usernameTemplate = "%EMAILADDRESS%";
  return result;
}

Discovered discoveredFromCache(const EmailAddress& address, const discoveryResult& cached) {
  // The cached account's provider and servers stay; who logs in comes from the new address.
  const Account own = accountForAddress(address, cached.usernameTemplate, cached.account.Auth);
  // The cached account is copied whole, keeping provider, servers and auth. Only the four identity
  // fields are then taken from an account rendered for the new address, using the cached template.
  Discovered out{cached.account, cached.source, cached.note};
  out.Account.ID = own.ID;
  out.Account.Name = own.Name;
  out.Account.Email = own.Email;
  out.Account.Username = own.Username;
  return out;
}

std::optional<Server> lookupSRVServer(const base::Context& ctx, std::string_view service, std::string_view domain,
                                      std::string_view security, int defaultPort, const DiscoveryOptions& options) {
  // Any lookup error counts as "no server". Records are tried in the order lookupSRV returns them,
  // and the first whose target is not empty wins.
  auto records = net::lookupSRV(ctx, service, "tcp", domain, options.resolver);
  if (!records) return std::nullopt;
  for (const net::SRVRecord& record : *records) {
    std::string_view target = base::trimSpace(record.target);
    if (target.ends_with('.')) target.remove_suffix(1);
    // After one trailing dot is stripped, the root target "." becomes empty and is skipped, and so
    // is ".." (which reduces to "."). A port of 0 is replaced by defaultPort.
    if (target.empty() || target == ".") continue;
    return server(std::string(target), record.port == 0 ? defaultPort : record.port, security);
  }
  return std::nullopt;
}

base::Result<discoveryResult> discoverSRV(const base::Context& ctx, const EmailAddress& address,
                                          const DiscoveryOptions& options) {
  const std::string domain = address.mailDomain();
  // For each protocol, implicit TLS is tried before STARTTLS. When no IMAP record is usable, the
  // function fails before any SMTP lookup is made.
  std::optional<Server> imap = lookupSRVServer(ctx, "imaps", domain, kTLSSSL, 993, options);
  if (!imap) imap = lookupSRVServer(ctx, "imap", domain, kTLSStartTLS, 143, options);
  if (!imap) return fail(Error("mail: no usable IMAP SRV record"));
  std::optional<Server> smtp = lookupSRVServer(ctx, "submissions", domain, kTLSSSL, 465, options);
  if (!smtp) smtp = lookupSRVServer(ctx, "submission", domain, kTLSStartTLS, 587, options);
  if (!smtp) return fail(Error("mail: no usable SMTP SRV record"));
  return serversResult(address, *imap, *smtp, kSourceSRV, "服务器设置来自该域名的 RFC 6186 SRV 记录。");
}

bool probeTCPServer(const base::Context& ctx, const Server& candidate, const net::ConnectRules& connectTo) {
  // Connect rules may change where the dial goes. The candidate itself is not altered, so the
  // settings that are returned keep the real host name and port.
  const net::HostPort target = net::applyConnectRules(connectTo, candidate.Host, candidate.Port);
  const base::Context probeCtx = ctx.withTimeout(kProbeTimeout);
  auto stream = net::Stream::dial(probeCtx, target.host, target.port, kProbeTimeout);
  if (!stream) return false;
  (*stream)->close();
  return true;
}

std::optional<Server> probeAnyServer(const base::Context& ctx, const std::vector<Server>& candidates,
                                     const net::ConnectRules& connectTo) {
  // Each worker writes only its own slot. Once the group is decided or given up, the shared context
  // is cancelled so that the remaining dials end at once and the workers can be joined.
  const base::Context group = ctx.withCancel();
  // Uses char rather than a vector<bool>, so that each thread writes its own byte without racing
  // on bits shared with neighbouring slots.
  std::vector<char> reachable(candidates.size(), 0);
  std::vector<std::thread> workers;
  workers.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Captures by reference, which is valid because every worker is joined before the function
    // returns.
    workers.emplace_back([&, i] { reachable[i] = probeTCPServer(group, candidates[i], connectTo) ? 1 : 0; });
  }
  // All probes finish before any result is read, so the choice does not depend on timing. The cost
  // is the slowest probe, which is bounded by kProbeTimeout.
  for (std::thread& worker : workers) worker.join();
  group.cancel();
  // Once the caller's context has ended, failures may only reflect that cancellation, so nothing
  // is reported even if some probe succeeded.
  if (ctx.done()) return std::nullopt;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (reachable[i]) return candidates[i];
  }
  return std::nullopt;
}

base::Result<discoveryResult> probeCommonHosts(const base::Context& ctx, const EmailAddress& address,
                                               const DiscoveryOptions& options) {
  const std::string domain = address.mailDomain();
  // The candidate order is the preference order. For example.com, imap.example.com:993 wins over
  // mail.example.com:143 whenever both answer. The bare domain is tried only on 993, and SMTP port
  // 25 comes last.
  const std::vector<Server> imapCandidates = {
      server("imap." + domain, 993, kTLSSSL), server("mail." + domain, 993, kTLSSSL), server(domain, 993, kTLSSSL),
      server("imap." + domain, 143, kTLSStartTLS), server("mail." + domain, 143, kTLSStartTLS)};
  const std::vector<Server> smtpCandidates = {
      server("smtp." + domain, 465, kTLSSSL), server("mail." + domain, 465, kTLSSSL),
      server("smtp." + domain, 587, kTLSStartTLS), server("mail." + domain, 587, kTLSStartTLS),
      server("smtp." + domain, 25, kTLSStartTLS)};
  // The IMAP group finishes before the SMTP group starts, so two full groups can take about 10
  // seconds.
  const std::optional<Server> imap = probeAnyServer(ctx, imapCandidates, options.connectTo);
  if (!imap) return fail(Error("mail: no common IMAP host answered"));
  const std::optional<Server> smtp = probeAnyServer(ctx, smtpCandidates, options.connectTo);
  if (!smtp) return fail(Error("mail: no common SMTP host answered"));
  return serversResult(address, *imap, *smtp, kSourceProbe,
                       "没有找到公开配置，下面的服务器地址是常见主机名探测结果，请确认后继续。");
}

base::Result<Discovered> Discover(const base::Context& parent, std::string_view email, const DiscoveryOptions& options) {
  const std::string_view text = base::trimSpace(email);
  if (text.empty()) return fail(invalidAccount("empty email address"));
  auto parsed = EmailAddress::parseMailbox(text);
  // Parsing yields three distinct errors: an empty address, a missing domain, and any other
  // invalid text. Each has its own message, while the sources share a single error.
  if (!parsed && base::is(parsed.error(), ErrMissingEmailDomain())) return fail(invalidAccount("missing email domain"));
  if (!parsed) {
    return fail(invalidAccount(fmt::format("invalid email address {}: {}", base::quoted(text), parsed.error().message())));
  }
  const EmailAddress& address = *parsed;
  const std::string domain = address.mailDomain();

  const base::Context ctx = parent.deadline() ? parent.withCancel() : parent.withTimeout(kDefaultDiscoveryTimeout);
  DiscoveryCache& cache = options.cache ? *options.cache : DiscoveryCache::shared();
  // A cache hit, keyed by mail domain, returns before presets or any network access.
  if (auto cached = cache.lookup(domain)) return discoveredFromCache(address, *cached);

  std::optional<discoveryResult> found;
  // A preset makes the loop break on its first check, so preset domains never reach the network
  // but are still cached below.
  if (const providerPreset* preset = presetForDomain(domain)) found = resultFromPreset(*preset, address);
  for (Source source : {Source(discoverAutoconfig), Source(discoverAutodiscover), Source(discoverSRV),
                        Source(probeCommonHosts)}) {
    if (found || ctx.done()) break;
    // Each source's error is dropped; the next source is tried until one succeeds or the context
    // ends.
    if (auto result = source(ctx, address, options)) found = std::move(*result);
  }
  // Cancelling here ends anything still running under the derived context before the function
  // returns.
  ctx.cancel();
  if (!found) return fail(ErrNoAutomaticConfig());
  // Only successes are cached. The entry holds the first address's identity, which
  // discoveredFromCache replaces for later addresses.
  cache.store(domain, *found);
  return Discovered{found->account, found->source, found->note};
}

}  // namespace mail
