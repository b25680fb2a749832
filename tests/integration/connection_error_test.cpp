// connectionError over the real error texts that connecting to the test Dovecot produces.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/connection_error.h"
#include "integration/testenv.h"

namespace {

using namespace std::chrono_literals;

// Connects with the given secret and expects the connection to fail, then returns the real error
// text for connectionError to word. If the connection succeeds, the expectation fails and an empty
// error comes back.
base::Error connectError(mail::Account account, std::string_view secret, const base::Context& ctx) {
  auto client = mail::Connect(ctx, secret, account, testenv::options());
  EXPECT_FALSE(client.has_value());
  return client ? base::Error() : client.error();
}

// Binding to port 0 on loopback lets the kernel pick a free port. The port is read back and the
// socket closed, so nothing is listening there when the test connects.
int unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(ConnectionErrorReal, WordsTheErrorsOfConnect) {
  const testenv::Env& env = testenv::env();
  const base::Context ctx = base::Context().withTimeout(20s);

  const base::Error wrong = connectError(testenv::account(testenv::uniqueUser("ce")), "wrong password", ctx);
  EXPECT_EQ(app::connectionError(wrong), "登录失败：请确认邮箱地址和密码或客户端授权码是否正确。");

  mail::Account refused = testenv::account(testenv::uniqueUser("ce"));
  refused.IMAP.Port = unusedPort();
  const base::Error noServer = connectError(refused, env.password, ctx);
  EXPECT_EQ(app::connectionError(noServer), "连接失败：" + noServer.message());

  // A negative timeout gives a context that has already expired, so the connect fails on its
  // deadline.
  const base::Error late = connectError(testenv::account(testenv::uniqueUser("ce")), env.password,
                                        base::Context().withTimeout(-1s));
  EXPECT_EQ(app::connectionError(late), "连接超时：请检查网络或代理设置。");

  mail::Account otherName = testenv::account(testenv::uniqueUser("ce"));
  // Connecting to the server under env.wrongHost is expected to fail during the secure connection,
  // which connectionError words as a problem with the SSL or STARTTLS settings.
  otherName.IMAP.Host = env.wrongHost;
  const base::Error badCert = connectError(otherName, env.password, ctx);
  EXPECT_EQ(app::connectionError(badCert), "安全连接失败：请检查服务器地址和 SSL/STARTTLS 设置。");
}

}  // namespace
