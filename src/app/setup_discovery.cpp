// discoverAccount, its error texts and the source labels.
#include "app/setup_discovery.h"

#include <array>
#include <utility>

#include "app/setup_fields.h"
#include "base/text.h"

namespace app {
namespace {

// The same text answers an empty address here and mail::ErrInvalidAccount in discoveryErrorText,
// so both causes read alike to the user.
constexpr const char* kIncompleteAddress = "请输入完整的邮箱地址";

}  // namespace

std::string discoveryErrorText(const base::Error& err) {
  // The causes are checked in order and the first match wins; an error matching none of them gets
  // the general text at the end.
  if (base::is(err, mail::ErrInvalidAccount())) return kIncompleteAddress;
  if (base::is(err, mail::ErrNoAutomaticConfig())) return "没有自动找到服务器设置，请手动填写 IMAP/SMTP 地址";
  if (base::is(err, base::ErrDeadlineExceeded()) || base::is(err, base::ErrCanceled())) {
    return "查找服务器设置超时，请检查网络后重试";
  }
  return "查找服务器设置失败，请检查网络后重试，或手动填写服务器地址";
}

std::string sourceLabel(std::string_view source) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 7> kLabels{{
      {"", "自动发现"},
      {mail::kSourcePreset, "内置服务商预设"},
      {mail::kSourceAutoconfig, "Mozilla 自动配置"},
      {mail::kSourceISPDB, "Thunderbird 配置库"},
      {mail::kSourceAutodiscover, "Microsoft Autodiscover"},
      {mail::kSourceSRV, "DNS SRV 记录"},
      {mail::kSourceProbe, "常见服务器地址"},
  }};
  // A linear scan of the table. The empty name has its own generic label, so a result without a
  // source still shows one; a name not in the table falls through and is returned unchanged.
  for (const auto& [name, label] : kLabels) {
    if (name == source) return label;
  }
  return std::string(source);
}

base::Result<DiscoveredAccount> discoverAccount(const base::Context& ctx, std::string_view email,
                                                const mail::DiscoveryOptions& options) {
  // Trimming first means an address of only white space fails here, without calling
  // mail::Discover.
  email = base::trimSpace(email);
  if (email.empty()) return base::fail(base::Error(kIncompleteAddress));
  auto found = mail::Discover(ctx, email, options);
  // The mail layer's error is replaced by the user's text; its original cause is not carried in
  // the returned error.
  if (!found) return base::fail(base::Error(discoveryErrorText(found.error())));
  return DiscoveredAccount{fromMailAccount(found->Account), sourceLabel(found->Source), found->Note};
}

}  // namespace app
