// Sync orchestration: opening the cache, the first load after start, synchronising the active account or
// every inbox, the periodic sync, and the bookkeeping that keeps late results off the wrong account.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/app.h"
#include "app/connection_error.h"
#include "app/demo.h"
#include "app/folder_model.h"
#include "app/sync_worker.h"
#include "store/store.h"

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr int kInboxSyncCount = 100;
constexpr int kUnifiedSyncCount = 80;
// Opening creates or upgrades the schema; it runs once, on the main loop, before anything reads the cache.
constexpr auto kCacheOpenLimit = 10s;
// Folding the full-text index after a sync runs on the worker after the list is shown; it may take a while
// on a large cache and is simply picked up again after the next sync when cut short.
constexpr auto kIndexMergeLimit = 30s;

constexpr const char* kCredentialsGone = "账户凭据已失效，请重新添加账户。";

bool isRealAccountID(const std::string& id) { return !id.empty() && id != kDemoAccountID; }

}  // namespace

void App::openCache() {
  if (store) return;
  const std::string data = shell_.userDataDir();
  if (data.empty()) {
    cacheErr = "app: open cache: no user data directory";
    return;
  }
  const std::string dir = (std::filesystem::path(data) / "cache").string();
  auto opened = store::Store::Open(base::Context().withTimeout(kCacheOpenLimit), dir);
  if (!opened) {
    cacheErr = opened.error().message();
    return;
  }
  store = std::move(*opened);
  cacheDir = dir;
  cacheErr.clear();
  onCacheOpened();
}

void App::syncAfterLoad() {
  // Posted one by one so that each shows before the next starts, and the cache is open before anything
  // reads it.
  update([this] {
    openCache();
    // Removals an earlier run left unfinished go on; their accounts stay hidden meanwhile.
    finishAccountRemovals();
    cleanDraftDirectories();
  });
  update([this] {
    const Account* account = activeAccountRecord();
    if (account == nullptr || !isRealAccountID(account->ID)) return;
    applyCachedFolders(account->ID);
    loadCachedMessages(folder);
  });
  update([this] { recountOutbox(); });
  update([this] {
    const Account* account = activeAccountRecord();
    if (account == nullptr || !isRealAccountID(account->ID)) {
      startupSettled_ = true;
      return;
    }
    startupSyncWanted_ = true;
    sync();
    // No sync started (no secret) and none is waiting for another to end: nothing more to wait for.
    if (startupSyncWanted_ && !syncPending_) {
      startupSyncWanted_ = false;
      startupSettled_ = true;
    }
    runOutboxPass();
    startAutoSync();
  });
}

void App::accountsChanged() {
  ++accountsGeneration_;
  if (currentJob_ != 0) {
    syncing = false;
    currentJob_ = 0;
  }
  syncInFlight_ = false;
  // Whoever changed the accounts asks for the sync the new state needs.
  syncPending_ = false;
  if (startupSyncWanted_) {
    startupSyncWanted_ = false;
    startupSettled_ = true;
  }
}

App::JobTag App::beginJob(const std::string& accountID, const char* statusText) {
  syncing = true;
  status = statusText;
  currentJob_ = ++lastJob_;
  return {accountID, accountsGeneration_, currentJob_};
}

bool App::isStale(const JobTag& tag) const {
  const Account* account = activeAccountRecord();
  return tag.generation != accountsGeneration_ || account == nullptr || account->ID != tag.accountID;
}

bool App::endJob(const JobTag& tag) {
  if (tag.job == startupSyncJob_) startupSettled_ = true;
  if (tag.job != currentJob_) return false;
  syncing = false;
  currentJob_ = 0;
  return true;
}

void App::runPendingSync() {
  if (!syncPending_ || syncing || syncInFlight_) return;
  syncPending_ = false;
  sync();
}

void App::needLogin() {
  status = "需要重新登录";
  err = kCredentialsGone;
}

void App::sync() {
  if (syncing || syncInFlight_) {
    syncPending_ = true;
    return;
  }
  const Account* account = activeAccountRecord();
  if (account == nullptr) return;
  if (account->ID == kDemoAccountID) return syncDemo();
  if (folder == kUnifiedFolderID) return syncUnified();

  ServerRequest request{loginSecretFor(account), network.connect, store, kInboxSyncCount};
  // A password account's secret is known here; an OAuth token is resolved on the worker, which may wait.
  if (account->Auth != "oauth2" && request.login.password.empty()) return needLogin();

  const JobTag tag = beginJob(account->ID, "正在同步…");
  err.clear();
  syncInFlight_ = true;
  if (startupSyncWanted_) {
    startupSyncWanted_ = false;
    startupSyncJob_ = tag.job;
  }
  invalidate();
  std::string inboxGuess = remoteForFolder(account->ID, "inbox");
  shell_.spawn([this, tag, request = std::move(request), inboxGuess = std::move(inboxGuess),
                limit = limits.syncLimit](const base::Context& worker) mutable {
    InboxSync result = syncInbox(worker.withTimeout(limit), request, std::move(inboxGuess));
    const bool wrote = !result.error && !result.noSecret;
    update([this, tag, result = std::move(result)]() mutable { applyInboxSync(tag, std::move(result)); });
    // After the list is shown: the rows just written join the full-text index's larger pieces.
    if (wrote && request.cache) (void)request.cache->MergeIndex(worker.withTimeout(kIndexMergeLimit));
  });
}

void App::syncDemo() {
  const JobTag tag = beginJob(kDemoAccountID, "正在同步…");
  invalidate();
  shell_.postAfter(limits.demoSyncDelay, [this, tag] {
    if (endJob(tag) && !isStale(tag)) status = "刚刚同步";
    invalidate();
    runPendingSync();
  });
}

void App::applyInboxSync(const JobTag& tag, InboxSync result) {
  const bool current = endJob(tag);
  if (tag.generation == accountsGeneration_) syncInFlight_ = false;
  if (isStale(tag)) return runPendingSync();

  if (result.noSecret || result.error) {
    // A job that is no longer current leaves the status and banner to the one that is.
    if (current && result.noSecret) needLogin();
    if (current && result.error) {
      status = "同步失败";
      err = connectionError(result.error);
    }
    return runPendingSync();
  }

  if (current) status = "刚刚同步";
  folders = withUnified(withStandardFolders(std::move(result.folders)));

  // New mail is what lies above the highest UID held before, not a difference of counts: archiving or
  // deleting rows of a long inbox shrinks the list without anything arriving.
  std::uint32_t& highest = inboxHighestUID_[tag.accountID];
  const std::uint32_t before = std::max(highest, result.cachedHighestUID);
  std::uint32_t after = before;
  int arrived = 0;
  for (const Message& m : result.messages) {
    if (m.UID > before) ++arrived;
    after = std::max(after, m.UID);
  }
  highest = after;

  const bool showsInbox = folder == "inbox" || folder.empty();
  if (showsInbox) {
    std::pair<std::string, std::string> listOf{tag.accountID, "inbox"};
    const bool newList = cachedListOf != listOf;
    cachedListOf = std::move(listOf);
    replaceMessages(std::move(result.messages), newList);
  }
  // The first sync of an account (nothing held before) announces nothing.
  if (before > 0 && arrived > 0 && showsInbox) {
    shell_.notify("Ostra Mail", "收到 " + std::to_string(arrived) + " 封新邮件");
  }
  runOutboxPass();
  runPendingSync();
}

void App::syncUnified() {
  if (syncing || syncInFlight_) {
    syncPending_ = true;
    return;
  }
  const Account* active = activeAccountRecord();
  const JobTag tag = beginJob(active != nullptr ? active->ID : std::string(), "正在同步…");
  syncInFlight_ = true;
  invalidate();

  std::vector<ServerRequest> requests;
  for (const Account& a : accounts) {
    if (!isRealAccountID(a.ID)) continue;
    ServerRequest request{loginSecretFor(&a), network.connect, store, kUnifiedSyncCount};
    if (a.Auth != "oauth2" && request.login.password.empty()) continue;
    requests.push_back(std::move(request));
  }
  std::vector<std::string> inboxGuesses;
  for (const ServerRequest& r : requests) inboxGuesses.push_back(remoteForFolder(r.login.account->ID, "inbox"));

  shell_.spawn([this, tag, requests = std::move(requests), inboxGuesses = std::move(inboxGuesses),
                limit = limits.syncLimit](const base::Context& worker) {
    bool wrote = false;
    for (std::size_t i = 0; i < requests.size() && !worker.done(); ++i) {
      // One account's failure is skipped without a word: the others still come in.
      const InboxSync result = syncInbox(worker.withTimeout(limit), requests[i], inboxGuesses[i]);
      wrote = wrote || (!result.error && !result.noSecret);
    }
    update([this, tag] {
      const bool current = endJob(tag);
      if (tag.generation == accountsGeneration_) syncInFlight_ = false;
      if (!isStale(tag)) {
        if (current) status = "刚刚同步";
        if (folder == kUnifiedFolderID) loadCachedMessages(std::string(kUnifiedFolderID));
      }
      runPendingSync();
    });
    if (wrote && !requests.empty() && requests.front().cache) {
      (void)requests.front().cache->MergeIndex(worker.withTimeout(kIndexMergeLimit));
    }
  });
}

void App::startAutoSync() {
  const Account* account = activeAccountRecord();
  if (autoSyncOn || account == nullptr || !isRealAccountID(account->ID)) return;
  autoSyncOn = true;
  scheduleAutoSync();
}

void App::scheduleAutoSync() {
  // A chain of delayed steps rather than a sleeping worker: nothing to wake or join at exit.
  autoSyncTimer_ = shell_.postAfter(limits.autoSyncInterval, [this] {
    if (win && !setup && !syncing && !syncInFlight_) sync();
    scheduleAutoSync();
  });
}


}  // namespace app
