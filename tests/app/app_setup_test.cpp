// Onboarding without a mail server: the checks of the address step, the security segments and port texts,
// the account the result step stands for, discovery's texts, and the handlers' order against cancels and
// failed tests (a private discovery cache stands in for a found configuration).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "app/app.h"
#include "app/setup_discovery.h"
#include "app/setup_fields.h"
#include "app/token_cache.h"
#include "support/closed_port.h"
#include "support/fake_shell.h"

namespace {

using app::SetupState;
using testing_support::FakeShell;

using testing_support::closedPort;

// A found configuration for "example.test" pointing at a port where nothing answers, with a login-name
// template of its own, as autoconfig would have left it in the cache.
mail::discoveryResult unreachableConfig(int port, std::string_view imapTLS = "ssl") {
  mail::discoveryResult r;
  r.account.Auth = "password";
  r.account.Provider = "custom";
  r.account.IMAP = {"127.0.0.1", port, std::string(imapTLS)};
  r.account.SMTP = {"127.0.0.1", port, "starttls"};
  r.source = std::string(mail::kSourceAutoconfig);
  r.note = "note";
  r.usernameTemplate = "%EMAILLOCALPART%";
  return r;
}

class AppSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = app::newApp(shell_, false);
    app_->network.discovery.cache = &cache_;
  }
  void TearDown() override { shell_.shutdown(); }

  SetupState& state() { return *app_->setup; }
  void type(const std::string& email, const std::string& password) {
    state().email = email;
    state().password = password;
  }
  // Runs every worker and every step they post, until nothing is left.
  void settle() {
    while (shell_.runWorkers() + shell_.drain() > 0) {
    }
  }

  FakeShell shell_;
  mail::DiscoveryCache cache_;
  std::unique_ptr<app::App> app_;
};

TEST(AppSetup, AddressStepChecksBeforeAnyWork) {
  struct Case {
    const char* email;
    const char* password;
    const char* err;  // empty: discovery starts
  };
  const Case cases[] = {
      {"", "pw", "请先填写邮箱地址"},
      {" \t ", "pw", "请先填写邮箱地址"},
      {"li@example.test", "", "请填写密码或客户端授权码"},
      {"li@example.test", "   ", ""},  // a password of spaces is sent as typed
      {"  li@example.test ", "pw", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email + std::string("/") + c.password);
    FakeShell shell;
    auto a = app::newApp(shell, false);
    a->setup->err = "old";
    a->setup->email = c.email;
    a->setup->password = c.password;
    a->startDiscovery();
    EXPECT_EQ(a->setup->err, c.err);
    EXPECT_EQ(a->setup->discovering, *c.err == '\0');
    EXPECT_EQ(shell.pendingWorkers(), *c.err == '\0' ? 1u : 0u);
    // A second press while discovery runs starts nothing more.
    a->startDiscovery();
    EXPECT_EQ(shell.pendingWorkers(), *c.err == '\0' ? 1u : 0u);
    shell.shutdown();
  }
}

TEST(SetupFields, SecuritySegmentsKeepAllThreeModes) {
  struct Case {
    const char* text;
    int index;
    const char* mode;
  };
  const Case cases[] = {{"ssl", 0, "ssl"},         {"STARTTLS", 1, "starttls"}, {"  starttls ", 1, "starttls"},
                        {"none", 2, "none"},       {" NONE", 2, "none"},        {"", 0, "ssl"},
                        {"tls", 0, "ssl"},         {"plain", 0, "ssl"}};
  for (const Case& c : cases) {
    EXPECT_EQ(app::tlsIndex(c.text), c.index) << c.text;
    EXPECT_EQ(app::tlsModeForIndex(app::tlsIndex(c.text)), c.mode) << c.text;
  }
  EXPECT_EQ(app::tlsModeForIndex(7), "ssl");
}

TEST(SetupFields, PortTexts) {
  struct Case {
    const char* text;
    int want;
  };
  const Case cases[] = {{"", 993},     {"0", 993},       {"-1", 993},      {"abc", 993},  {" 143 ", 143},
                        {"587abc", 587}, {"+25", 25},    {"70000", 993},   {"99999999999999999999", 993}};
  for (const Case& c : cases) EXPECT_EQ(app::atoiDefault(c.text, 993), c.want) << c.text;
}

TEST(SetupFields, TheResultStepUsesTheManualFieldsWhileTheyAreOpen) {
  SetupState s;
  s.email = " Li.Lei@Example.test ";
  s.found = std::make_shared<app::DiscoveredAccount>();
  s.found->Account.Auth = "oauth2";
  s.found->Account.IMAP = {"imap.found.test", 993, "ssl"};
  s.found->Account.SMTP = {"smtp.found.test", 465, "ssl"};
  app::prefillManualFields(s, s.found->Account);
  EXPECT_EQ(app::accountFromSetup(s).IMAP.Host, "imap.found.test");

  s.manual = true;
  s.imapHost = " 127.0.0.1 ";
  s.imapPort = "";
  s.imapTLS = app::kTLSIndexNone;
  s.smtpPort = "bad";
  s.smtpTLS = app::kTLSIndexStartTLS;
  s.username = " li ";
  const app::Account a = app::accountFromSetup(s);
  EXPECT_EQ(a.IMAP, (mail::Server{"127.0.0.1", 143, "none"}));
  EXPECT_EQ(a.SMTP, (mail::Server{"smtp.found.test", 587, "starttls"}));
  EXPECT_EQ(a.Email, "Li.Lei@Example.test");
  EXPECT_EQ(a.Username, "li");
  EXPECT_EQ(a.Provider, "custom");
  EXPECT_EQ(a.Auth, "oauth2");  // the fields offer no other login kind

  s.found.reset();
  EXPECT_EQ(app::accountFromSetup(s).Auth, "");
}

TEST(SetupDiscovery, TextsAndLabels) {
  struct ErrorCase {
    base::Error err;
    const char* text;
  };
  const ErrorCase errors[] = {
      {mail::invalidAccount("missing email domain"), "请输入完整的邮箱地址"},
      {base::errorf("wrapped: {}", mail::ErrNoAutomaticConfig()), "没有自动找到服务器设置，请手动填写 IMAP/SMTP 地址"},
      {base::errorf("x: {}", base::ErrDeadlineExceeded()), "查找服务器设置超时，请检查网络后重试"},
      {base::ErrCanceled(), "查找服务器设置超时，请检查网络后重试"},
      {base::Error("mail: something deadline-ish but not the sentinel"),
       "查找服务器设置失败，请检查网络后重试，或手动填写服务器地址"},
  };
  for (const ErrorCase& c : errors) EXPECT_EQ(app::discoveryErrorText(c.err), c.text) << c.err.message();

  const std::pair<const char*, const char*> labels[] = {
      {"", "自动发现"},
      {"provider preset", "内置服务商预设"},
      {"Mozilla autoconfig", "Mozilla 自动配置"},
      {"Thunderbird ISPDB", "Thunderbird 配置库"},
      {"Microsoft Autodiscover", "Microsoft Autodiscover"},
      {"DNS SRV", "DNS SRV 记录"},
      {"common host names", "常见服务器地址"},
      {"<script>", "<script>"},
  };
  for (const auto& [source, label] : labels) EXPECT_EQ(app::sourceLabel(source), label) << source;
}

TEST(SetupDiscovery, DiscoverAccountLabelsTheSourceAndWordsFailures) {
  mail::DiscoveryCache cache;
  cache.store("example.test", unreachableConfig(1));
  mail::DiscoveryOptions options;
  options.cache = &cache;
  auto found = app::discoverAccount(base::Context(), "  Li.Lei@Example.test ", options);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->Source, "Mozilla 自动配置");
  EXPECT_EQ(found->Note, "note");
  EXPECT_EQ(found->Account.Email, "Li.Lei@Example.test");
  EXPECT_EQ(found->Account.Username, "Li.Lei");
  EXPECT_EQ(found->Account.ID, "li.lei@example.test");

  for (const char* bad : {" ", "no-at-sign", "a@", "<li@x.test", "li@exa mple.test"}) {
    auto refused = app::discoverAccount(base::Context(), bad, options);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().message(), "请输入完整的邮箱地址") << bad;
  }
}

TEST_F(AppSetupTest, AFoundConfigurationIsTestedAtOnceAndFailsIntoPrefilledManualFields) {
  const int port = closedPort();
  cache_.store("example.test", unreachableConfig(port, "none"));
  type("Han.Mei@example.test", "pw");
  app_->startDiscovery();
  ASSERT_TRUE(shell_.runNextWorker());
  shell_.drain();

  // Found: the fields are filled, the test runs without a click, still on the address step.
  ASSERT_NE(state().found, nullptr);
  EXPECT_EQ(state().found->Source, "Mozilla 自动配置");
  EXPECT_FALSE(state().discovering);
  EXPECT_TRUE(state().testing);
  EXPECT_EQ(state().step, 0);
  EXPECT_EQ(state().imapPort, std::to_string(port));
  EXPECT_EQ(state().imapTLS, app::kTLSIndexNone);
  EXPECT_EQ(state().username, "Han.Mei");
  EXPECT_EQ(shell_.pendingWorkers(), 1u);

  // The test fails: the manual step opens with every field of the found configuration, login name
  // included, and security "none" stays "none".
  state().username = "";  // what the user had typed does not matter: the tested account's login name is shown
  settle();
  EXPECT_FALSE(state().testing);
  EXPECT_EQ(state().step, 1);
  EXPECT_TRUE(state().manual);
  EXPECT_TRUE(state().err.starts_with("连接失败：")) << state().err;
  EXPECT_EQ(state().imapHost, "127.0.0.1");
  EXPECT_EQ(state().imapPort, std::to_string(port));
  EXPECT_EQ(state().imapTLS, app::kTLSIndexNone);
  EXPECT_EQ(state().smtpTLS, app::kTLSIndexStartTLS);
  EXPECT_EQ(state().username, "Han.Mei");
  EXPECT_TRUE(app_->accounts.empty());
  EXPECT_TRUE(shell_.secrets.empty());

  // "继续" now tests what the fields say.
  state().imapPort = std::to_string(closedPort());
  app_->continueSetup();
  EXPECT_TRUE(state().testing);
  settle();
  EXPECT_NE(state().err.find(state().imapPort), std::string::npos) << state().err;
  EXPECT_EQ(app::accountFromSetup(state()).IMAP.TLS, "none");
}

TEST_F(AppSetupTest, AManualAccountThatFailsKeepsWhatWasTyped) {
  state().step = 1;
  state().manual = true;
  type("li@example.test", "pw");
  state().imapHost = "127.0.0.1";
  state().imapPort = std::to_string(closedPort());
  state().username = "custom-login";
  app_->continueSetup();
  settle();
  EXPECT_TRUE(state().err.starts_with("连接失败：")) << state().err;
  EXPECT_EQ(state().username, "custom-login");
  EXPECT_EQ(state().step, 1);
  EXPECT_TRUE(app_->accounts.empty());
}

TEST_F(AppSetupTest, NoResultReachesACancelledOrRestartedSetup) {
  cache_.store("example.test", unreachableConfig(closedPort()));
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restarted" : "cancelled");
    app_->setup = std::make_shared<SetupState>();
    type("li@example.test", "pw");
    app_->startDiscovery();
    const auto fresh = std::make_shared<SetupState>();
    app_->setup = restart ? fresh : nullptr;
    settle();
    // Nothing went on to a connection test, and the newer screen is untouched.
    EXPECT_EQ(app_->setup, restart ? fresh : nullptr);
    EXPECT_FALSE(fresh->discovering || fresh->testing || fresh->found || fresh->manual);
    EXPECT_EQ(fresh->err, "");
    EXPECT_TRUE(app_->accounts.empty());
  }

  // The same for a connection test that ends after the screen was restarted.
  app_->setup = std::make_shared<SetupState>();
  type("li@example.test", "pw");
  app_->startDiscovery();
  ASSERT_TRUE(shell_.runNextWorker());
  shell_.drain();
  ASSERT_TRUE(state().testing);
  const auto fresh = std::make_shared<SetupState>();
  app_->setup = fresh;
  settle();
  EXPECT_EQ(fresh->err, "");
  EXPECT_EQ(fresh->step, 0);
  EXPECT_FALSE(fresh->manual);
}

TEST_F(AppSetupTest, OAuthTokensAreFetchedOnTheWorkerNotInFinishSetup) {
  int refreshes = 0;
  app::OAuthEnvironment environment;
  environment.configFor = [](std::string_view) { return std::optional<oauth::Config>(oauth::Config{}); };
  environment.refresh = [&refreshes](const base::Context&, std::string_view, const oauth::Config&) {
    ++refreshes;
    oauth::Tokens t;
    t.AccessToken = "access";
    t.Expiry = base::Time::now().add(std::chrono::hours(1));
    return base::Result<oauth::Tokens>(t);
  };
  app_->oauthTokens = std::make_shared<app::TokenCache>(shell_, environment);
  shell_.secrets["oauth-refresh:li@example.test"] = "refresh";

  app::Account a;
  a.Email = "li@example.test";
  a.Auth = "oauth2";
  a.Provider = "gmail";
  a.IMAP = {"127.0.0.1", closedPort(), "ssl"};
  type("li@example.test", "");
  app_->finishSetup(a);
  EXPECT_TRUE(state().testing);
  EXPECT_EQ(refreshes, 0);  // finishSetup returned without waiting for the token endpoint
  settle();
  EXPECT_EQ(refreshes, 1);
  // The login got a token: it failed at the connection, not for want of a token.
  EXPECT_EQ(state().err.find("access token is empty"), std::string::npos) << state().err;
  EXPECT_TRUE(state().err.starts_with("连接失败：")) << state().err;
}

}  // namespace
