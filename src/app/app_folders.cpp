// The sidebar's folder list from the cache, the unified inbox entry, server names of folders, and the
// folder a message lives in.
#include <algorithm>
#include <optional>

#include "app/app.h"
#include "app/folder_model.h"
#include "store/store.h"

namespace app {

namespace {

// The server name that a folder list gives for id: the first folder with that ID and a server name.
std::optional<std::string> remoteIn(const std::vector<Folder>& list, std::string_view id) {
  for (const Folder& f : list) {
    if (f.ID == id && !f.RemoteName.empty()) return f.RemoteName;
  }
  return std::nullopt;
}

}  // namespace

bool App::applyCachedFolders(const std::string& accountID) {
  if (!store || accountID.empty() || accountID == kDemoAccountID) return false;
  const base::Context ctx = base::Context().withTimeout(limits.cachedFoldersLimit);
  auto cached = cachedFolders(ctx, *store, accountID);
  if (!cached || cached->empty()) return false;
  folders = withUnified(withStandardFolders(std::move(*cached)));
  return true;
}

std::string App::remoteForFolder(const std::string& accountID, const std::string& folderID) const {
  const std::string id = concreteFolderID(folderID);
  const Account* active = activeAccountRecord();
  // `folders` is the active account's list; another account's rows (unified inbox, search hits) are
  // answered by that account's cached list. The active account's cached list also answers while `folders`
  // still holds the default table.
  if (accountID.empty() || (active != nullptr && active->ID == accountID)) {
    if (auto name = remoteIn(folders, id)) return *name;
  }
  const std::string owner = accountID.empty() && active != nullptr ? active->ID : accountID;
  if (store && !owner.empty() && owner != kDemoAccountID) {
    const base::Context ctx = base::Context().withTimeout(limits.cachedFoldersLimit);
    if (auto cached = cachedFolders(ctx, *store, owner)) {
      if (auto name = remoteIn(*cached, id)) return *name;
    }
  }
  return defaultRemoteName(id);
}

std::vector<Folder> App::withUnified(std::vector<Folder> list) const {
  std::erase_if(list, [](const Folder& f) { return f.ID == kUnifiedFolderID; });
  const auto real = std::count_if(accounts.begin(), accounts.end(),
                                  [](const Account& a) { return a.ID != kDemoAccountID; });
  if (accounts.size() > 1 && real > 1) list.insert(list.begin(), unifiedFolder());
  return list;
}

std::string App::folderOf(const Message& m) const {
  return m.Folder.empty() ? concreteFolderID(folder) : m.Folder;
}

}  // namespace app
