// What the message-action suites share on the test server: a mailbox of its own per test, and a running
// App on the deterministic shell with a real cache, pointed at the server of the test's profile.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/message_model.h"
#include "integration/testenv.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace action_env {

inline constexpr auto kLimit = std::chrono::seconds(30);

struct Mailbox {
  Mailbox(std::string_view label, testenv::Profile profile) {
    account = testenv::account(testenv::uniqueUser(label), "ssl", profile);
    account.ID = account.Username;
  }
  void append(const std::string& folder, int count, std::vector<std::string> flags = {}) const {
    const base::Context ctx = base::Context().withTimeout(kLimit);
    auto client = testenv::connect(account, ctx);
    ASSERT_TRUE(client);
    for (int i = 0; i < count; ++i) {
      const std::string subject = account.ID + " " + folder + " " + std::to_string(i);
      ASSERT_FALSE(client->Append(ctx, folder, testenv::message(subject, "body"), flags));
    }
  }
  std::vector<mail::MessageSummary> summaries(const std::string& folder) const {
    const base::Context ctx = base::Context().withTimeout(kLimit);
    auto client = testenv::connect(account, ctx);
    if (!client) return {};
    auto list = client->SyncFolder(ctx, folder, 500);
    EXPECT_TRUE(list) << list.error().message();
    return list ? *list : std::vector<mail::MessageSummary>{};
  }
  app::Account account;
};

class AppActionTest : public ::testing::TestWithParam<testenv::Profile> {
 protected:
  std::unique_ptr<app::App> running(const std::vector<app::Account>& accounts) {
    shell_.dataDir = dir_.path().string();
    auto a = app::newApp(shell_, false);
    a->setup.reset();
    a->accounts = accounts;
    a->activeAccount = accounts.front().ID;
    for (const app::Account& acc : accounts) a->secrets[acc.ID] = testenv::env().password;
    a->network.connect = testenv::options();
    a->threadView = false;
    a->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
    a->openCache();
    EXPECT_TRUE(a->store) << a->cacheErr;
    return a;
  }
  // Lists a folder of the box as the client would have it: cached, and at the end of `messages`.
  void list(app::App& a, const Mailbox& box, const std::string& folderID, const std::string& serverName) {
    const auto rows = box.summaries(serverName);
    ASSERT_FALSE(rows.empty());
    ASSERT_FALSE(app::cacheSummaries(base::Context().withTimeout(kLimit), a.store.get(), box.account.ID, folderID, rows));
    for (app::Message& m : app::messagesFromSummaries(box.account.ID, folderID, rows)) a.messages.push_back(std::move(m));
  }
  // Runs posted steps and workers until neither is left.
  void settle() {
    do shell_.drain();
    while (shell_.runWorkers() > 0);
  }

  storetest::ScratchDir dir_;
  testing_support::FakeShell shell_;
};

inline std::string profileName(const ::testing::TestParamInfo<testenv::Profile>& p) {
  return p.param == testenv::Profile::Full ? "Full" : "Basic";
}

}  // namespace action_env
