// The cached listing: the selected folder's messages read from the cache before any network work, and the
// unread badges they imply.
#include <algorithm>
#include <limits>

#include "app/app.h"
#include "app/folder_model.h"
#include "app/message_model.h"
#include "store/store.h"

namespace app {

namespace {

// The newest messages a cached list shows; the badge of a folder counts only these.
constexpr int kCachedListLimit = 200;

// The rows of one cached list: the active account's drafts, the inboxes of every account for the unified
// inbox, else the account's rows of the folder (flagged rows of every folder for "starred").
base::Result<std::vector<Message>> readCachedList(const base::Context& ctx, store::Store& cache,
                                                  const std::string& accountID, const std::string& folderID) {
  if (folderID == "drafts") {
    auto drafts = cache.Drafts(ctx, accountID);
    if (!drafts) return base::fail(drafts.error());
    return messagesFromDrafts(*drafts);
  }
  const bool unified = folderID == kUnifiedFolderID;
  auto rows = cache.Messages(ctx, unified ? "" : accountID, unified ? "" : folderID, kCachedListLimit);
  if (!rows) return base::fail(rows.error());
  // A row always says where it lives, so that acting on it never depends on the folder selected later.
  const std::string fallback = concreteFolderID(folderID);
  std::vector<Message> list;
  list.reserve(rows->size());
  for (const store::CachedMessage& row : *rows) {
    list.push_back(fromCachedMessage(row));
    if (list.back().Folder.empty()) list.back().Folder = fallback;
  }
  return list;
}

}  // namespace

bool App::loadCachedMessages(const std::string& folderID) {
  if (!store) return false;
  const Account* account = activeAccountRecord();
  if (account == nullptr || account->ID == kDemoAccountID) return false;
  std::pair<std::string, std::string> listOf{account->ID, folderID};
  const bool sameList = listOf == cachedListOf;
  const base::Context ctx = base::Context().withTimeout(limits.cachedListLimit);

  auto list = readCachedList(ctx, *store, account->ID, folderID);
  if (!list) {
    // Rows of another folder must not stay on screen under this folder's name: a star or a move on one of
    // them would act on the same UID in the wrong server folder. A failed reload of the same list keeps it.
    if (!sameList) {
      cachedListOf = std::move(listOf);
      replaceMessages({}, true);
    }
    return false;
  }

  const bool loaded = !list->empty();
  const bool hasBadge = !folderID.empty() && folderID != "starred" && folderID != kUnifiedFolderID &&
                        folderID != "drafts";
  if (hasBadge) {
    const auto unread = std::count_if(list->begin(), list->end(), [](const Message& m) { return m.Unread; });
    const auto it = std::find_if(folders.begin(), folders.end(), [&](const Folder& f) { return f.ID == folderID; });
    if (it != folders.end()) it->Unread = static_cast<int>(unread);
  }
  cachedListOf = std::move(listOf);
  replaceMessages(std::move(*list), !sameList);

  if (folderID == kUnifiedFolderID) {
    if (auto unread = store->CountUnread(ctx, "")) {
      for (Folder& f : folders) {
        if (f.ID == "inbox") f.Unread = static_cast<int>(std::clamp<std::int64_t>(*unread, 0, std::numeric_limits<int>::max()));
      }
    }
  }
  return loaded;
}

}  // namespace app
