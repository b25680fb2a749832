// connectionError: the order of the rows and the words they look for.
#include <gtest/gtest.h>

#include "app/connection_error.h"

namespace {

const std::string kLogin = "登录失败：请确认邮箱地址和密码或客户端授权码是否正确。";
const std::string kTimeout = "连接超时：请检查网络或代理设置。";
const std::string kTLS = "安全连接失败：请检查服务器地址和 SSL/STARTTLS 设置。";

TEST(ConnectionError, RowsInOrder) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"mail: IMAP authentication for me failed: context deadline exceeded", kLogin},  // login row wins
      {"imap: NO [AUTHENTICATIONFAILED] Invalid Credentials", kLogin},
      {"535 5.7.8 Autologin refused", kLogin},  // inside a longer word
      {"TLS handshake timeout", kTimeout},       // timeout before tls
      {"mail: connect to IMAP x:993: dial tcp x:993: i/o timeout", kTimeout},
      {"context deadline exceeded", kTimeout},
      {"tls: certificate verify failed: Hostname mismatch", kTLS},
      {"x509: Certificate signed by unknown authority", kTLS},
      {"mail: connect to IMAP Mail.Example:993: dial tcp: lookup Mail.Example: Name or service not known",
       "连接失败：mail: connect to IMAP Mail.Example:993: dial tcp: lookup Mail.Example: Name or service not known"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::connectionError(base::Error(c.text)), c.expected) << c.text;
  EXPECT_EQ(app::connectionError(base::Error()), "");
  // The words are looked for in the whole chain's text, which includes the wrapped causes.
  const base::Error wrapped = base::errorf("mail: fetch message 3: {}", base::Error("read: Connection reset by peer"));
  EXPECT_EQ(app::connectionError(wrapped), "连接失败：mail: fetch message 3: read: Connection reset by peer");
}

}  // namespace
