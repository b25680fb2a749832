// The folder model: server folders turned into the sidebar's folders, the standard set, their order, the
// IDs of custom folders, and saving an account's folder list in the cache.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/model.h"
#include "base/context.h"
#include "base/error.h"
#include "mail/messages.h"

namespace store {
class Store;
}

namespace app {

// The unified inbox's folder ID; it exists only in the sidebar and is never cached.
inline constexpr std::string_view kUnifiedFolderID = "unified";

// The application's folder for a listed server folder: a well-known folder by special use, else by its
// (trimmed, lower-cased) name, else a custom folder that keeps the server name (see customFolderID).
[[nodiscard]] Folder fromMailFolder(const mail::Folder& folder);

// The ID of a custom server folder. Usually the server name itself; a name the application gives a meaning
// of its own ("starred", "unified", "all", any other well-known ID, or one starting with "label-") and a name
// that already starts with the escape "folder:" get "folder:" in front. So no custom folder can pass for a
// view of the application, and two server names never share an ID.
[[nodiscard]] std::string customFolderID(std::string_view serverName);
// The server name a custom folder ID stands for (customFolderID undone).
[[nodiscard]] std::string serverNameOfCustomID(std::string_view folderID);

// Drops folders with an empty or repeated ID (the first wins), adds the missing standard folders, sorts.
[[nodiscard]] std::vector<Folder> withStandardFolders(std::vector<Folder> folders);
// The sort key: "unified" 0, "inbox" 1, "drafts" 2, "sent" 3, "archive" 4, "junk" 5, "trash" 6, "starred" 7,
// anything else 8.
[[nodiscard]] int folderRank(std::string_view id);
// Stable: folders of equal rank keep their order.
void sortFolders(std::vector<Folder>& folders);

// The unified inbox's sidebar entry.
[[nodiscard]] Folder unifiedFolder();

// The folder a message of the listing `folderID` lives in when the message names none: the unified inbox
// (and an empty ID) are read as the inbox.
[[nodiscard]] std::string concreteFolderID(std::string_view folderID);
// The server name of a folder ID that no folder list knows: "" and "inbox" "INBOX", "sent" "Sent",
// "trash" "Trash", "drafts" "Drafts", "archive" "Archive", a custom ID its server name, else the ID itself.
[[nodiscard]] std::string defaultRemoteName(std::string_view folderID);

// Saves the folders of an account as the server listed them (before the standard folders are added),
// leaving out "starred", "drafts" and "unified". Does nothing without a store, for an empty account ID or
// for the demo account. Workers call it with their own copy of the store pointer and a time limit.
base::Error cacheFolders(const base::Context& ctx, store::Store* store, std::string_view accountID,
                         const std::vector<Folder>& folders);
// The cached folder rows of an account as application folders, in the order they were saved.
[[nodiscard]] base::Result<std::vector<Folder>> cachedFolders(const base::Context& ctx, store::Store& store,
                                                              std::string_view accountID);

}  // namespace app
