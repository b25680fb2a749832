// The App against the test server: a mailbox of its own, an App on the deterministic shell with a real
// cache logged in to it, and a folder listed into the App as the client would have it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/message_model.h"
#include "integration/testenv.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace testenv {

inline constexpr auto kAppLimit = std::chrono::seconds(30);

struct Flags {
  bool seen = false, flagged = false;
  bool operator==(const Flags&) const = default;
};

// A mailbox of its own on the test server; the account's ID is its user name.
struct Mailbox {
  Mailbox(std::string_view label, Profile profile) {
    account = testenv::account(testenv::uniqueUser(label), "ssl", profile);
    account.ID = account.Username;
  }
  // count small messages with distinct subjects.
  void append(const std::string& folder, int count, std::vector<std::string> flags = {}) const {
    const base::Context ctx = base::Context().withTimeout(kAppLimit);
    auto client = testenv::connect(account, ctx);
    ASSERT_TRUE(client);
    for (int i = 0; i < count; ++i) {
      const std::string subject = account.ID + " " + folder + " " + std::to_string(i);
      ASSERT_FALSE(client->Append(ctx, folder, testenv::message(subject, "body"), flags));
    }
  }
  void append(const std::string& folder, const std::string& raw) const {
    const base::Context ctx = base::Context().withTimeout(kAppLimit);
    auto client = testenv::connect(account, ctx);
    ASSERT_TRUE(client);
    ASSERT_FALSE(client->Append(ctx, folder, raw, {}));
  }
  std::vector<mail::MessageSummary> summaries(const std::string& folder) const {
    const base::Context ctx = base::Context().withTimeout(kAppLimit);
    auto client = testenv::connect(account, ctx);
    if (!client) return {};
    auto list = client->SyncFolder(ctx, folder, 500);
    EXPECT_TRUE(list) << list.error().message();
    return list ? *list : std::vector<mail::MessageSummary>{};
  }
  // The server's flags of every message of the folder, by UID.
  std::map<std::uint32_t, Flags> flags(const std::string& folder) const {
    std::map<std::uint32_t, Flags> out;
    for (const auto& s : summaries(folder)) out[s.UID] = {s.Seen, s.Flagged};
    return out;
  }
  app::Account account;
};

// An App with the accounts (the first active), their passwords, the test server's connect options, a main
// window and its cache open in dataDir.
inline std::unique_ptr<app::App> runningApp(testing_support::FakeShell& shell, const std::string& dataDir,
                                            const std::vector<app::Account>& accounts) {
  shell.dataDir = dataDir;
  auto a = app::newApp(shell, false);
  a->setup.reset();
  a->accounts = accounts;
  a->activeAccount = accounts.front().ID;
  for (const app::Account& acc : accounts) a->secrets[acc.ID] = env().password;
  a->network.connect = options();
  a->threadView = false;
  a->win = shell.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  a->openCache();
  EXPECT_TRUE(a->store) << a->cacheErr;
  return a;
}

// Lists a folder of the box as the client would have it: cached, and at the end of `messages`.
inline void listInto(app::App& a, const Mailbox& box, const std::string& folderID, const std::string& serverName) {
  const auto rows = box.summaries(serverName);
  ASSERT_FALSE(rows.empty());
  ASSERT_FALSE(app::cacheSummaries(base::Context().withTimeout(kAppLimit), a.store.get(), box.account.ID, folderID, rows));
  for (app::Message& m : app::messagesFromSummaries(box.account.ID, folderID, rows)) a.messages.push_back(std::move(m));
}

}  // namespace testenv
