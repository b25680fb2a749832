// connectionError: the first row whose words occur in the lower-cased error text decides.
#include "app/connection_error.h"

#include <string_view>

#include "base/text.h"

namespace app {

std::string connectionError(const base::Error& err) {
  if (!err) return {};
  const std::string text = base::toLower(err.message());
  auto mentions = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (text.find(w) != std::string::npos) return true;
    }
    return false;
  };
  if (mentions({"authentication", "invalid credentials", "login"})) {
    return "登录失败：请确认邮箱地址和密码或客户端授权码是否正确。";
  }
  if (mentions({"timeout", "deadline"})) return "连接超时：请检查网络或代理设置。";
  if (mentions({"certificate", "tls"})) return "安全连接失败：请检查服务器地址和 SSL/STARTTLS 设置。";
  return "连接失败：" + err.message();
}

}  // namespace app
