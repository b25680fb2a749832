// Adding an account as the setup screens do, against the test Dovecot found through the local autoconfig
// server: tested, added with its first inbox, its password stored; wrong passwords, cancels, replacing an
// account by address, stale credential entries and unencrypted servers.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/setup_fields.h"
#include "integration/send_env.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeShell;

constexpr const char* kLoginFailed = "登录失败：请确认邮箱地址和密码或客户端授权码是否正确。";

class SetupFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_.dataDir = dir_.sub("data");
    app_ = app::newApp(shell_, false);
    auto opened = store::Store::Open(base::Context().withTimeout(10s), dir_.sub("data/cache"));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    app_->store = std::move(*opened);
    app_->network.connect = testenv::options();
    app_->network.discovery = sendenv::discoveryOptions(&cache_);
    user_ = testenv::uniqueUser("setup");
  }
  void TearDown() override { shell_.shutdown(); }

  // Puts n messages into the test user's inbox on the server.
  void deliver(int n) {
    const base::Context ctx = base::Context().withTimeout(60s);
    auto client = testenv::connect(testenv::account(user_), ctx);
    ASSERT_NE(client, nullptr);
    for (int i = 0; i < n; ++i) {
      ASSERT_FALSE(client->Append(ctx, "INBOX", testenv::message("m" + std::to_string(i), "body"), {}));
    }
    (void)client->Close();
  }
  void signIn(const std::string& domain, const std::string& password) {
    if (!app_->setup) app_->setup = std::make_shared<app::SetupState>();
    app_->setup->email = user_ + "@" + domain;
    app_->setup->password = password;
    app_->startDiscovery();
  }
  void settle() {
    while (shell_.runWorkers() + shell_.drain() > 0) {
    }
  }
  [[nodiscard]] bool stateFileExists() const { return std::filesystem::exists(app_->statePath()); }
  [[nodiscard]] std::string id() const { return user_ + "@ac-dovecot.test"; }

  storetest::ScratchDir dir_;
  FakeShell shell_;
  mail::DiscoveryCache cache_;
  std::unique_ptr<app::App> app_;
  std::string user_;
};

TEST_F(SetupFlow, ADiscoveredConfigurationIsTestedAndAddedWithItsInbox) {
  deliver(85);
  app_->err = "an old banner";
  signIn("ac-dovecot.test", testenv::env().password);
  settle();

  ASSERT_EQ(app_->setup, nullptr) << app_->status;
  ASSERT_EQ(app_->accounts.size(), 1u);
  const app::Account& a = app_->accounts.front();
  EXPECT_EQ(a.ID, id());
  EXPECT_EQ(a.Username, user_);  // from the document's login-name template
  EXPECT_EQ(a.IMAP, (mail::Server{"127.0.0.1", testenv::env().sslPort, "ssl"}));
  EXPECT_EQ(a.Provider, "custom");
  EXPECT_EQ(app_->activeAccount, a.ID);
  EXPECT_EQ(app_->status, "账户已添加");
  EXPECT_EQ(app_->err, "");
  EXPECT_EQ(app_->folder, "inbox");
  EXPECT_EQ(app_->messages.size(), 80u);
  EXPECT_EQ(app_->selected, 0);
  EXPECT_EQ(app_->messages.front().Subject, "m84");  // newest first
  EXPECT_EQ(app_->folders.front().ID, "inbox");      // one real account: no unified inbox
  EXPECT_TRUE(app_->autoSyncOn);                      // started without accounts: the periodic sync starts now
  EXPECT_TRUE(shell_.secrets["account:" + a.ID] == testenv::env().password);  // compared, never printed
  EXPECT_TRUE(stateFileExists());

  // The test's inbox went into the cache: a restart shows it before any network.
  app_->messages.clear();
  ASSERT_TRUE(app_->loadCachedMessages("inbox"));
  EXPECT_EQ(app_->messages.size(), 80u);
}

TEST_F(SetupFlow, AWrongPasswordSavesNothingAndOpensTheFieldsToFixIt) {
  signIn("ac-dovecot.test", "wrong-password");
  settle();

  ASSERT_NE(app_->setup, nullptr);
  app::SetupState& s = *app_->setup;
  EXPECT_EQ(s.err, kLoginFailed);
  EXPECT_EQ(s.step, 1);
  EXPECT_TRUE(s.manual);
  EXPECT_EQ(s.imapHost, "127.0.0.1");
  EXPECT_EQ(s.imapPort, std::to_string(testenv::env().sslPort));
  EXPECT_EQ(s.imapTLS, app::kTLSIndexSSL);
  EXPECT_EQ(s.username, user_);
  EXPECT_TRUE(app_->accounts.empty());
  EXPECT_TRUE(shell_.secrets.empty());
  EXPECT_FALSE(stateFileExists());

  // The fixed password and "继续" with the fields as they stand add the account.
  s.password = testenv::env().password;
  app_->continueSetup();
  settle();
  ASSERT_EQ(app_->setup, nullptr);
  ASSERT_EQ(app_->accounts.size(), 1u);
  EXPECT_EQ(app_->accounts.front().Username, user_);
  EXPECT_EQ(app_->status, "账户已添加");
}

TEST_F(SetupFlow, NothingIsAddedAfterACancel) {
  // During discovery.
  signIn("ac-dovecot.test", testenv::env().password);
  app_->setup.reset();
  settle();
  EXPECT_TRUE(app_->accounts.empty());

  // During the connection test, which then succeeds.
  signIn("ac-dovecot.test", testenv::env().password);
  ASSERT_TRUE(shell_.runNextWorker());
  shell_.drain();
  ASSERT_TRUE(app_->setup->testing);
  app_->setup.reset();
  settle();
  EXPECT_EQ(app_->setup, nullptr);
  EXPECT_TRUE(app_->accounts.empty());
  EXPECT_TRUE(shell_.secrets.empty());
  EXPECT_FALSE(stateFileExists());
  EXPECT_NE(app_->status, "账户已添加");
}

TEST_F(SetupFlow, AnAccountWrittenDifferentlyIsReplacedInPlaceAndItsStaleEntriesGo) {
  app::Account first;
  first.ID = "first@example.test";
  first.Email = "first@example.test";
  // The same mailbox, saved under an older ID, in other capitals with spaces, signing in with OAuth.
  app::Account old;
  old.ID = "legacy-id";
  old.Email = "  " + user_ + "@ac-dovecot.test ";
  for (char& c : old.Email) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  old.Auth = "oauth2";
  app::Account sameID;  // a second entry that already has the new ID
  sameID.ID = id();
  sameID.Email = "other@example.test";
  app_->accounts = {first, old, sameID};
  app_->activeAccount = first.ID;
  app_->autoSyncOn = true;
  shell_.secrets = {{"account:legacy-id", "old"}, {"oauth-refresh:legacy-id", "rt"}, {"account:first@example.test", "f"}};
  app_->secrets["legacy-id"] = "old";

  app_->setup = std::make_shared<app::SetupState>();
  signIn("ac-dovecot.test", testenv::env().password);
  settle();

  ASSERT_EQ(app_->setup, nullptr) << app_->status;
  ASSERT_EQ(app_->accounts.size(), 2u);
  EXPECT_EQ(app_->accounts[0].ID, first.ID);
  EXPECT_EQ(app_->accounts[1].ID, id());  // in the old one's place, and only once
  EXPECT_EQ(app_->activeAccount, id());
  EXPECT_EQ(app_->folders.front().ID, "unified");  // two real accounts
  EXPECT_FALSE(shell_.secrets.contains("account:legacy-id"));
  EXPECT_FALSE(shell_.secrets.contains("oauth-refresh:legacy-id"));
  EXPECT_FALSE(app_->secrets.contains("legacy-id"));
  EXPECT_TRUE(shell_.secrets.contains("account:first@example.test"));
  EXPECT_TRUE(shell_.secrets.contains("account:" + id()));
}

TEST_F(SetupFlow, AnAccountThatMovesFromOAuthToAPasswordLosesItsRefreshToken) {
  app::Account old;
  old.ID = id();
  old.Email = id();
  old.Auth = "oauth2";
  app_->accounts = {old};
  app_->autoSyncOn = true;
  shell_.secrets = {{"oauth-refresh:" + id(), "rt"}};

  app_->setup = std::make_shared<app::SetupState>();
  signIn("ac-dovecot.test", testenv::env().password);
  settle();

  ASSERT_EQ(app_->accounts.size(), 1u);
  EXPECT_EQ(app_->accounts.front().Auth, "password");
  EXPECT_FALSE(shell_.secrets.contains("oauth-refresh:" + id()));
  EXPECT_TRUE(shell_.secrets.contains("account:" + id()));
}

TEST_F(SetupFlow, AnUnencryptedServerStaysUnencrypted) {
  signIn("ac-plain.test", "wrong-password");
  settle();
  ASSERT_NE(app_->setup, nullptr);
  EXPECT_EQ(app_->setup->err, kLoginFailed);
  EXPECT_EQ(app_->setup->imapTLS, app::kTLSIndexNone);

  app_->setup->password = testenv::env().password;
  app_->continueSetup();
  settle();
  ASSERT_EQ(app_->accounts.size(), 1u);
  EXPECT_EQ(app_->accounts.front().IMAP, (mail::Server{"127.0.0.1", testenv::env().plainPort, "none"}));
  EXPECT_EQ(app_->accounts.front().SMTP.TLS, "none");
}

}  // namespace
