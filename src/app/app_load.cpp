// Selecting a folder: its cached list at once, then its newest summaries from the server; the local-only
// views never reach the server.
#include <algorithm>
#include <optional>

#include "app/app.h"
#include "app/connection_error.h"
#include "app/demo.h"
#include "app/folder_model.h"
#include "app/sync_worker.h"
#include "store/store.h"

namespace app {

namespace {

constexpr int kFolderLoadCount = 100;

bool isLocalView(const std::string& id) { return id == "drafts" || id == "starred" || id == kUnifiedFolderID; }

bool isWellKnownID(const std::string& id) {
  return id == "sent" || id == "archive" || id == "junk" || id == "trash" || id == "drafts";
}

std::optional<std::string> remoteIn(const std::vector<Folder>& list, const std::string& id) {
  const auto it = std::ranges::find_if(list, [&](const Folder& f) { return f.ID == id && !f.RemoteName.empty(); });
  if (it == list.end()) return std::nullopt;
  return it->RemoteName;
}

bool anyListed(const std::vector<Folder>& list) {
  return std::ranges::any_of(list, [](const Folder& f) { return !f.RemoteName.empty(); });
}

// The server name of a folder of the active account: the shown or cached listing's name; nullopt when a
// listing is known and the server has no such folder; empty when the account was never listed (the load
// then lists it first). A standard folder's name is never guessed: a wrong guess shows "加载失败" for a
// folder that simply does not exist there.
std::optional<std::string> serverFolderName(const App& app, const std::string& accountID, const std::string& folderID) {
  if (auto name = remoteIn(app.folders, folderID)) return name;
  std::vector<Folder> cached;
  if (app.store) {
    auto read = cachedFolders(base::Context().withTimeout(app.limits.cachedFoldersLimit), *app.store, accountID);
    if (read) cached = std::move(*read);
  }
  if (auto name = remoteIn(cached, folderID)) return name;
  if (folderID == "inbox") return "INBOX";
  if (!isWellKnownID(folderID)) return serverNameOfCustomID(folderID);
  if (anyListed(app.folders) || anyListed(cached)) return std::nullopt;
  return std::string();
}

}  // namespace

void App::onFolderChanged() {
  selectedIDs.clear();
  const Account* account = activeAccountRecord();
  if (account == nullptr) return;
  selected = 0;
  if (account->ID == kDemoAccountID) {
    // The list filters the demo messages by folder.
    replaceMessages(demoMessages(shell_.now()), true);
    invalidate();
    return;
  }
  const bool loaded = loadCachedMessages(folder);
  // Without a cache nothing was read: the previous folder's rows must not stay under this folder's name.
  if (std::pair<std::string, std::string> listOf{account->ID, folder}; cachedListOf != listOf) {
    cachedListOf = std::move(listOf);
    replaceMessages({}, true);
  }
  if (isLocalView(folder)) {
    status = "本地缓存";
    invalidate();
    if (folder == kUnifiedFolderID) syncUnified();
    return;
  }
  if (loaded) invalidate();
  loadFolder(folder);
}

void App::loadFolder(const std::string& folderID) {
  const Account* account = activeAccountRecord();
  if (account == nullptr || account->ID == kDemoAccountID) return;
  if (isLocalView(folderID)) return;
  if (folderID.starts_with("label-")) {
    replaceMessages({}, true);
    selected = -1;
    status = "标签尚未同步";
    return;
  }
  ServerRequest request{loginSecretFor(account), network.connect, store, kFolderLoadCount};
  if (account->Auth != "oauth2" && request.login.password.empty()) return needLogin();

  const std::optional<std::string> serverName = serverFolderName(*this, account->ID, folderID);
  if (!serverName) {
    // The server has no such folder: what the cache holds (usually nothing) is all there is.
    status = "本地缓存";
    return;
  }
  const JobTag tag = beginJob(account->ID, "正在加载…");
  err.clear();
  invalidate();
  shell_.spawn([this, tag, folderID, request = std::move(request), serverName = *serverName,
                limit = limits.syncLimit](const base::Context& worker) {
    FolderLoad result = loadFolderFromServer(worker.withTimeout(limit), request, folderID, serverName);
    update([this, tag, folderID, result = std::move(result)]() mutable {
      applyFolderLoad(tag, folderID, std::move(result));
    });
  });
}

void App::applyFolderLoad(const JobTag& tag, const std::string& folderID, FolderLoad result) {
  const bool current = endJob(tag);
  if (isStale(tag)) return runPendingSync();
  if (result.noSecret || result.error || result.missing) {
    if (current && result.noSecret) needLogin();
    if (current && result.missing) status = "本地缓存";
    if (current && result.error) {
      status = "加载失败";
      err = connectionError(result.error);
    }
    return runPendingSync();
  }
  if (current) status = "刚刚同步";
  // A load that ends after the user moved on only fills the cache.
  if (folder == folderID) {
    std::pair<std::string, std::string> listOf{tag.accountID, folderID};
    const bool newList = cachedListOf != listOf;
    cachedListOf = std::move(listOf);
    replaceMessages(std::move(result.messages), newList);
  }
  runPendingSync();
}

}  // namespace app
