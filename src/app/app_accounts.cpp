// Switching the active account, removing an account with everything kept for it, and the short account
// label of the unified inbox's rows.
#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "app/secrets.h"
#include "app/demo.h"
#include "app/folder_model.h"
#include "app/token_cache.h"
#include "base/text.h"
#include "store/store.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// The retire mark is one short write; on the main loop it waits only for the store call running before it.
constexpr auto kRetireLimit = 2s;
// One deletion step on a worker: the wait for its turn plus some milliseconds of work.
constexpr auto kRemovalStepLimit = 30s;
// Longer than the label column of the unified inbox has room for.
constexpr std::size_t kLabelLength = 12;

constexpr const char* kRemovedStatus = "账户已移除";

bool hasAccount(const std::vector<Account>& accounts, const std::string& id) {
  return std::ranges::any_of(accounts, [&](const Account& a) { return a.ID == id; });
}

// Deletes a retired account's cache one short step per worker task, each task starting the next: the
// deletion never holds a worker or the connection for long, and every other caller gets its turn between
// steps. `retire` first sets the mark that the main loop could not set in time. Ends on the main loop.
void deleteInSteps(App& app, std::shared_ptr<store::Store> cache, std::string accountID, bool retire) {
  auto step = [&app, cache = std::move(cache), accountID = std::move(accountID), retire](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(kRemovalStepLimit);
    const auto finish = [&] {
      app.update([&app, accountID] { app.removingAccounts.erase(accountID); });
    };
    if (retire) {
      // Without the mark a sync could still write the rows back: nothing is deleted before it holds.
      if (cache->RetireAccount(ctx, accountID)) return finish();
      app.update([&app] { app.status = kRemovedStatus; });
    }
    auto done = cache->RemoveRetiredBatch(ctx, accountID);
    // A failed step ends the run; the mark stays, so the rows stay hidden and refused and the next start
    // finishes the removal (finishAccountRemovals).
    if (!done || *done) return finish();
    deleteInSteps(app, cache, accountID, false);
  };
  app.shell().spawn(std::move(step));
}

}  // namespace

void App::switchAccount(const std::string& accountID) {
  // Only a configured account can be shown; the account menu offers nothing else.
  if (!hasAccount(accounts, accountID)) return;
  const Account* shown = activeAccountRecord();
  if (shown != nullptr && shown->ID == accountID) return;

  activeAccount = accountID;
  // A sync or load of the account shown before must not land on this one.
  accountsChanged();
  folder = "inbox";
  selectedIDs.clear();
  err.clear();
  saveState();

  if (accountID == kDemoAccountID) {
    folders = demoFolders();
    replaceMessages(demoMessages(shell_.now()), true);
    status = "已同步";
    invalidate();
    return;
  }
  // Nothing of the previous account may stay on screen under the new one's name.
  folders = withUnified(defaultFolders());
  replaceMessages({}, true);
  status = "正在加载…";
  if (applyCachedFolders(accountID)) {
    loadCachedMessages("inbox");
    status = "正在同步…";
  }
  invalidate();
  sync();
}

void App::removeAccount(const std::string& accountID) {
  if (accountID.empty() || accountID == kDemoAccountID || !hasAccount(accounts, accountID)) return;
  const Account* shown = activeAccountRecord();
  const bool wasShown = shown != nullptr && shown->ID == accountID;

  std::erase_if(accounts, [&](const Account& a) { return a.ID == accountID; });
  // A sync or load of the shown account that is going away must not land on the next one. (The rows
  // of any other sync come back through the cache, which no longer lists the account.)
  if (wasShown) accountsChanged();
  secrets.erase(accountID);
  if (oauthTokens) oauthTokens->forget(accountID);
  dropConnections(accountID);
  // Both entries: an OAuth account's refresh token would otherwise outlive it in the credential store.
  shell_.secretDeleteThen(passwordKey(accountID), [](base::Error) {});
  shell_.secretDeleteThen(oauthRefreshKey(accountID), [](base::Error) {});

  // The cache goes on workers, in steps. The retire mark is set here first, before the accounts file
  // forgets the account: from then on nothing of it is listed or found, a running sync cannot write it
  // back, and a removal cut short by the end of the program is finished at the next start. Only then is
  // the removal under way and the status says so.
  bool underway = true;
  if (store) {
    const base::Context ctx = base::Context().withTimeout(kRetireLimit);
    underway = !store->RetireAccount(ctx, accountID);
    removingAccounts.insert(accountID);
    deleteInSteps(*this, store, accountID, !underway);
  }
  if (underway) status = kRemovedStatus;
  err.clear();

  // Rows of the account that the unified inbox or a search still shows.
  std::erase_if(selectedIDs, [&](const MessageKey& key) { return key.AccountID == accountID; });
  std::erase_if(searchHits, [&](const Message& m) { return m.AccountID == accountID; });
  std::vector<Message> rest = messages;
  std::erase_if(rest, [&](const Message& m) { return m.AccountID == accountID; });
  replaceMessages(std::move(rest), false);

  if (!wasShown) {
    // The unified inbox goes when one real account is left.
    folders = withUnified(std::move(folders));
    const bool unifiedShown = std::ranges::any_of(folders, [](const Folder& f) { return f.ID == kUnifiedFolderID; });
    if (folder == kUnifiedFolderID && !unifiedShown) folder = "inbox";
    // Reread so that the badges count without the account; while its mark is not set the rows read
    // would still include it, and the list filtered above stays.
    if (underway) loadCachedMessages(folder);
  } else if (!accounts.empty()) {
    // The next account starts from the standard folders, never from the removed account's list.
    activeAccount = accounts.front().ID;
    folder = "inbox";
    replaceMessages({}, true);
    if (activeAccount == kDemoAccountID) {
      folders = demoFolders();
      replaceMessages(demoMessages(shell_.now()), true);
    } else {
      folders = withUnified(defaultFolders());
      applyCachedFolders(activeAccount);
      loadCachedMessages("inbox");
    }
    sync();
  } else {
    activeAccount.clear();
    folder = "inbox";
    replaceMessages({}, true);
    folders = defaultFolders();
    setup = std::make_shared<SetupState>();
  }
  saveState();
  invalidate();
}

void App::finishAccountRemovals() {
  if (!store) return;
  shell_.spawn([this, cache = store](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(kRemovalStepLimit);
    auto pending = cache->RetiredAccounts(ctx);
    if (!pending || pending->empty()) return;
    update([this, cache, ids = std::move(*pending)] {
      for (const std::string& id : ids) {
        // A removal of this run is already on its way.
        if (!removingAccounts.insert(id).second) continue;
        deleteInSteps(*this, cache, id, false);
      }
    });
  });
}

std::string App::accountLabel(const std::string& accountID) const {
  const auto it = std::ranges::find_if(accounts, [&](const Account& a) { return a.ID == accountID; });
  if (it == accounts.end()) return {};
  const std::string label = base::trimSpace(it->Name).empty() ? mail::displayNameFromEmail(it->Email) : it->Name;
  if (base::codePointCount(label) <= kLabelLength) return label;
  return std::string(base::cutCodePoints(label, kLabelLength)) + "…";
}

}  // namespace app
