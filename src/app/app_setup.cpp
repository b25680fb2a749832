// Adding an account: discovery, the connection test on a worker, and taking the tested account in.
#include <algorithm>
#include <optional>

#include "app/app.h"
#include "app/connection_error.h"
#include "app/folder_model.h"
#include "app/message_model.h"
#include "app/secrets.h"
#include "app/setup_discovery.h"
#include "app/setup_fields.h"
#include "app/token_cache.h"
#include "base/text.h"
#include "mail/imap/imap.h"

namespace app {
namespace {

// The summaries the test fetches are the new account's first inbox list.
constexpr int kFirstInboxCount = 80;


// A result belongs to the screen it was started from only while that screen is still the one shown: a
// cancelled setup (gone) or a newer one (replaced) never receives it.
std::shared_ptr<SetupState> ownerIfCurrent(const App& app, const std::weak_ptr<SetupState>& started) {
  auto state = started.lock();
  return state && state == app.setup ? state : nullptr;
}

// What the connection test brings back for the main loop.
struct TestedInbox {
  std::vector<Folder> folders;  // as listed, converted
  std::vector<Message> messages;
};

// Connect, list, the newest inbox summaries, cache them; every way out closes the connection.
base::Result<TestedInbox> testConnection(const base::Context& ctx, const Account& account, const std::string& secret,
                                         const mail::ConnectOptions& options, store::Store* cache) {
  BASE_TRY(auto client, mail::Connect(ctx, secret, toMailAccount(account), options));
  auto listed = client->ListFolders(ctx);
  if (!listed) {
    (void)client->Close();
    return base::fail(listed.error());
  }
  std::string inbox = "INBOX";
  const auto special = std::ranges::find_if(*listed, [](const mail::Folder& f) { return f.SpecialUse == "inbox"; });
  if (special != listed->end()) inbox = special->Name;
  auto summaries = client->SyncFolder(ctx, inbox, kFirstInboxCount);
  (void)client->Close();
  if (!summaries) return base::fail(summaries.error());

  TestedInbox tested;
  for (const mail::Folder& f : *listed) tested.folders.push_back(fromMailFolder(f));
  tested.messages = messagesFromSummaries(account.ID, "inbox", *summaries);
  // The cache only speeds up the next start; the account works without it.
  (void)cacheFolders(ctx, cache, account.ID, tested.folders);
  (void)cacheSummaries(ctx, cache, account.ID, "inbox", *summaries);
  return tested;
}

// The same mailbox: one ID, or one address written with other capitals or spaces around it.
bool sameAccount(const Account& a, const Account& b) {
  if (a.ID == b.ID) return true;
  const std::string left = base::toLower(base::trimSpace(a.Email));
  return !left.empty() && left == base::toLower(base::trimSpace(b.Email));
}

// The password entry of an ID that is gone, or of an account that now signs in with OAuth; the refresh
// token of an ID that is gone, or of an account that now signs in with a password.
void forgetStaleCredentials(App& app, const std::vector<Account>& leaving, const Account& added) {
  const bool oauth = added.Auth == "oauth2";
  const auto drop = [&app](const std::string& key) { app.shell().secretDeleteThen(key, [](base::Error) {}); };
  for (const Account& old : leaving) {
    if (old.ID.empty() || old.ID == kDemoAccountID) continue;
    const bool sameID = old.ID == added.ID;
    if (!sameID || oauth) {
      app.secrets.erase(old.ID);
      drop(passwordKey(old.ID));
    }
    if (!sameID || (!oauth && old.Auth == "oauth2")) {
      if (app.oauthTokens) app.oauthTokens->forget(old.ID);
      drop(oauthRefreshKey(old.ID));
    }
  }
}

// Puts added into the account list in place of the account it replaces (by ID or address), keeping that
// position, else at the end; no second entry keeps its ID or address. Returns the entries that left.
std::vector<Account> putAccount(std::vector<Account>& accounts, const Account& added) {
  std::vector<Account> leaving;
  const auto same = [&](const Account& a) { return sameAccount(a, added); };
  const auto at = std::ranges::find_if(accounts, same);
  if (at == accounts.end()) {
    accounts.push_back(added);
    return leaving;
  }
  leaving.push_back(*at);
  *at = added;
  const auto kept = at - accounts.begin();
  for (auto i = static_cast<std::ptrdiff_t>(accounts.size()) - 1; i > kept; --i) {
    if (!same(accounts[static_cast<std::size_t>(i)])) continue;
    leaving.push_back(accounts[static_cast<std::size_t>(i)]);
    accounts.erase(accounts.begin() + i);
  }
  return leaving;
}

void onDiscovered(App& app, const std::weak_ptr<SetupState>& started, const base::Result<DiscoveredAccount>& found) {
  const auto state = ownerIfCurrent(app, started);
  if (!state) return;
  state->discovering = false;
  if (!found) {
    state->err = found.error().message();
    state->manual = true;
    state->step = 1;
    state->found.reset();
    return;
  }
  state->found = std::make_shared<DiscoveredAccount>(*found);
  state->manual = false;
  prefillManualFields(*state, fromMailAccount(found->Account));
  // A found configuration is tested and added without a further click.
  app.finishSetup(fromMailAccount(found->Account));
}

void onTestFailed(App& app, const std::weak_ptr<SetupState>& started, const Account& tested, bool asFound,
                  const base::Error& err) {
  const auto state = ownerIfCurrent(app, started);
  if (!state) return;
  state->testing = false;
  state->err = connectionError(err);
  if (!asFound) return;
  // Whatever failed (the login name, a port, the security mode), every field is open for fixing.
  state->step = 1;
  state->manual = true;
  prefillManualFields(*state, tested);
}

void onTestPassed(App& app, const std::weak_ptr<SetupState>& started, const Account& added,
                  const std::string& password, TestedInbox tested) {
  if (!ownerIfCurrent(app, started)) return;
  // A client that started without a real account has no periodic sync yet.
  const bool autoSyncRunning = app.autoSyncOn;
  forgetStaleCredentials(app, putAccount(app.accounts, added), added);
  app.activeAccount = added.ID;
  // A sync of the account shown before must not land on the new one.
  app.accountsChanged();
  // Access tokens are short-lived and never stored as the account's secret.
  if (added.Auth != "oauth2") app.rememberSecret(added.ID, password);
  (void)app.saveState();

  app.folder = "inbox";
  app.folders = app.withUnified(withStandardFolders(std::move(tested.folders)));
  app.selectedIDs.clear();
  app.replaceMessages(std::move(tested.messages), true);
  app.cachedListOf = {added.ID, "inbox"};
  app.selectRow(0);
  app.setup.reset();
  app.err.clear();
  app.status = "账户已添加";
  if (!autoSyncRunning) app.startAutoSync();
}

}  // namespace

void App::startDiscovery() {
  if (!setup || setup->discovering || setup->testing) return;
  SetupState& state = *setup;
  const std::string email(base::trimSpace(state.email));
  if (email.empty()) {
    state.err = "请先填写邮箱地址";
    return invalidate();
  }
  if (state.password.empty()) {
    state.err = "请填写密码或客户端授权码";
    return invalidate();
  }
  state.discovering = true;
  state.err.clear();
  invalidate();

  std::weak_ptr<SetupState> started = setup;
  shell_.spawn([this, started, email, limit = limits.discoveryLimit,
                options = network.discovery](const base::Context& worker) {
    auto found = discoverAccount(worker.withTimeout(limit), email, options);
    update([this, started, found = std::move(found)] { onDiscovered(*this, started, found); });
  });
}

void App::continueSetup() {
  if (setup) finishSetup(accountFromSetup(*setup));
}

void App::finishSetup(Account account) {
  if (!setup || setup->testing) return;
  SetupState& state = *setup;
  if (account.ID.empty()) account.ID = mail::newAccountID(account.Email);
  if (account.Name.empty()) account.Name = mail::displayNameFromEmail(account.Email);
  account.Username = state.username.empty() ? account.Email : state.username;
  // The discovered configuration as found: when it fails, the user gets its fields to fix.
  const bool asFound = state.found && !state.manual;

  // The secret is resolved on the worker: an OAuth token may have to come from its endpoint.
  LoginSecret login;
  login.account = account;
  login.password = state.password;
  login.tokens = oauthTokens;
  state.testing = true;
  state.err.clear();
  invalidate();

  std::weak_ptr<SetupState> started = setup;
  shell_.spawn([this, started, account, asFound, login = std::move(login), limit = limits.setupTestLimit,
                options = network.connect, cache = store](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(limit);
    auto tested = testConnection(ctx, account, secretForAccount(ctx, login), options, cache.get());
    update([this, started, account, asFound, password = login.password, tested = std::move(tested)]() mutable {
      if (!tested) return onTestFailed(*this, started, account, asFound, tested.error());
      onTestPassed(*this, started, account, password, std::move(*tested));
    });
  });
}

}  // namespace app
