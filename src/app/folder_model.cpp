// Server folders as sidebar folders: well-known IDs, custom IDs, the standard set, order and the cached list.
#include "app/folder_model.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "base/text.h"
#include "store/store.h"

namespace app {

namespace {

// A well-known folder as the sidebar shows it. fromMailFolder puts these three values in place of
// a matching server folder's own, and withStandardFolders builds the missing standard folders from
// them.
struct WellKnown {
  std::string_view id;
  std::string_view name;
  std::string_view icon;
};

// Every ID named in kStandardIDs and every target in kBySpecialUse and kByName appears here.
// withStandardFolders dereferences wellKnown(id) without a null check, so that must stay true.
constexpr std::array<WellKnown, 7> kWellKnown = {{
    {"inbox", "收件箱", "inbox"},
    {"drafts", "草稿", "file-text"},
    {"sent", "已发送", "send"},
    {"archive", "归档", "archive"},
    {"junk", "垃圾邮件", "circle-alert"},
    {"trash", "废纸篓", "trash-2"},
    {"starred", "星标邮件", "star"},
}};

// Added when the server lacks them, in this order; the inbox is not among them.
constexpr std::array<std::string_view, 6> kStandardIDs = {"starred", "sent", "drafts", "archive", "junk", "trash"};

using Mapping = std::pair<std::string_view, std::string_view>;

// Keys are compared exactly with the server's special-use value, with no trimming or case folding.
// This table is consulted before the names, so a folder's special use outranks its name.
constexpr std::array<Mapping, 7> kBySpecialUse = {{
    {"inbox", "inbox"},
    {"drafts", "drafts"},
    {"sent", "sent"},
    {"archive", "archive"},
    {"junk", "junk"},
    {"trash", "trash"},
    {"flagged", "starred"},
}};

// Lower-cased, trimmed server names of the well-known folders. Names with a parent prefix never match.
constexpr std::array<Mapping, 26> kByName = {{
    {"inbox", "inbox"},         {"收件箱", "inbox"},
    {"draft", "drafts"},        {"drafts", "drafts"},         {"草稿", "drafts"},
    {"草稿箱", "drafts"},       {"sent", "sent"},             {"sent mail", "sent"},
    {"sent items", "sent"},     {"sent messages", "sent"},    {"已发送", "sent"},
    {"archive", "archive"},     {"archives", "archive"},      {"all mail", "archive"},
    {"归档", "archive"},        {"junk", "junk"},             {"spam", "junk"},
    {"junk mail", "junk"},      {"junk e-mail", "junk"},      {"垃圾邮件", "junk"},
    {"trash", "trash"},         {"deleted", "trash"},         {"deleted items", "trash"},
    {"deleted messages", "trash"}, {"已删除", "trash"},       {"废纸篓", "trash"},
}};

// customFolderID adds this escape and serverNameOfCustomID strips it. For example, a server folder
// named "starred" with no special use matches neither table and gets the ID "folder:starred".
constexpr std::string_view kCustomEscape = "folder:";
constexpr std::string_view kLabelPrefix = "label-";

// The returned pointer points into the constant array, so it stays valid for the whole run; an
// unknown ID gives null.
const WellKnown* wellKnown(std::string_view id) {
  for (const WellKnown& w : kWellKnown) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

// First match wins. An empty result means "no mapping", so no table may map a key to an empty
// value.
std::string_view lookup(std::span<const Mapping> table, std::string_view key) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return {};
}

// IDs that mean something to the application (its views and the cache's list queries), and so must not be
// taken by a server folder's name.
bool reservedID(std::string_view id) {
  // The escape prefix is itself reserved, so the name "folder:x" becomes "folder:folder:x" and
  // cannot collide with the escaped "x". Comparisons are case-sensitive: "Starred" stays
  // unescaped.
  return wellKnown(id) != nullptr || id == kUnifiedFolderID || id == "all" || id.starts_with(kLabelPrefix) ||
         id.starts_with(kCustomEscape);
}

// The remaining members of Folder take their defaults, so a standard folder has no RemoteName of
// its own.
Folder standardFolder(const WellKnown& w) { return {std::string(w.id), std::string(w.name), std::string(w.icon)}; }

}  // namespace

std::string customFolderID(std::string_view serverName) {
  if (reservedID(serverName)) return std::string(kCustomEscape) + std::string(serverName);
  return std::string(serverName);
}

// Only one escape is removed, exactly undoing customFolderID. Well-known IDs pass through
// unchanged.
std::string serverNameOfCustomID(std::string_view folderID) {
  if (folderID.starts_with(kCustomEscape)) folderID.remove_prefix(kCustomEscape.size());
  return std::string(folderID);
}

// Example: no special use and the name " Sent Items " trim and lower-case to "sent items", which
// maps to "sent". The ID, name and icon become "sent", "已发送" and "send". RemoteName keeps the
// untrimmed server name, so the folder still reaches the server.
Folder fromMailFolder(const mail::Folder& f) {
  Folder out;
  out.ID = customFolderID(f.Name);
  out.Name = f.Name;
  out.Icon = "folder";
  // Negative counts become 0, and counts above INT_MAX become INT_MAX.
  out.Unread = static_cast<int>(std::clamp<std::int64_t>(f.Unread, 0, std::numeric_limits<int>::max()));
  out.Special = f.SpecialUse;
  out.RemoteName = f.Name;
  std::string_view id = lookup(kBySpecialUse, f.SpecialUse);
  if (id.empty()) id = lookup(kByName, base::toLower(base::trimSpace(f.Name)));
  // Special and RemoteName keep the server's values even when a well-known entry renames the
  // folder.
  if (const WellKnown* w = id.empty() ? nullptr : wellKnown(id)) {
    out.ID = std::string(w->id);
    out.Name = std::string(w->name);
    out.Icon = std::string(w->icon);
  }
  return out;
}

int folderRank(std::string_view id) {
  static constexpr std::array<std::string_view, 8> kOrder = {"unified", "inbox", "drafts", "sent",
                                                             "archive", "junk",  "trash",  "starred"};
  // A missing ID makes find return end, giving kOrder.size(), that is 8. The rank is the position,
  // so reordering the array reorders the sidebar.
  const auto it = std::find(kOrder.begin(), kOrder.end(), id);
  return static_cast<int>(it - kOrder.begin());
}

void sortFolders(std::vector<Folder>& folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const Folder& a, const Folder& b) { return folderRank(a.ID) < folderRank(b.ID); });
}

// The input is taken by value and its folders are moved out. has() scans kept linearly, so the
// cost grows with the square of the folder count. The inbox is never added, so a list without one
// stays without one.
std::vector<Folder> withStandardFolders(std::vector<Folder> folders) {
  std::vector<Folder> kept;
  kept.reserve(folders.size() + kStandardIDs.size());
  auto has = [&kept](std::string_view id) {
    return std::any_of(kept.begin(), kept.end(), [id](const Folder& f) { return f.ID == id; });
  };
  for (Folder& f : folders) {
    if (!f.ID.empty() && !has(f.ID)) kept.push_back(std::move(f));
  }
  for (std::string_view id : kStandardIDs) {
    // The standard folders are appended after the server's own, and the sort that follows moves
    // them into rank order.
    if (!has(id)) kept.push_back(standardFolder(*wellKnown(id)));
  }
  sortFolders(kept);
  return kept;
}

Folder unifiedFolder() { return {std::string(kUnifiedFolderID), "所有收件箱", "inbox"}; }

std::string concreteFolderID(std::string_view folderID) {
  if (folderID.empty() || folderID == kUnifiedFolderID) return "inbox";
  return std::string(folderID);
}

std::string defaultRemoteName(std::string_view folderID) {
  static constexpr std::array<Mapping, 6> kDefaults = {{
      {"", "INBOX"},
      {"inbox", "INBOX"},
      {"sent", "Sent"},
      {"trash", "Trash"},
      {"drafts", "Drafts"},
      {"archive", "Archive"},
  }};
  const std::string_view name = lookup(kDefaults, folderID);
  // An ID absent from kDefaults, such as "junk" or "folder:starred", yields its unescaped form:
  // "junk" or "starred".
  return name.empty() ? serverNameOfCustomID(folderID) : std::string(name);
}

base::Error cacheFolders(const base::Context& ctx, store::Store* store, std::string_view accountID,
                         const std::vector<Folder>& folders) {
  // These cases return a default base::Error without touching the store.
  if (store == nullptr || accountID.empty() || accountID == kDemoAccountID) return {};
  std::vector<store::Folder> rows;
  rows.reserve(folders.size());
  for (const Folder& f : folders) {
    if (f.ID == "starred" || f.ID == "drafts" || f.ID == kUnifiedFolderID) continue;
    rows.push_back({f.ID, f.Name, f.Icon, f.RemoteName, f.Special, f.Unread, 0});
  }
  return store->SaveFolders(ctx, accountID, rows);
}

base::Result<std::vector<Folder>> cachedFolders(const base::Context& ctx, store::Store& store,
                                                std::string_view accountID) {
  auto rows = store.Folders(ctx, accountID);
  if (!rows) return base::fail(rows.error());
  std::vector<Folder> folders;
  folders.reserve(rows->size());
  for (const store::Folder& row : *rows) {
    // The cached count is clamped again, just as in fromMailFolder.
    const int unread = static_cast<int>(std::clamp<std::int64_t>(row.Unread, 0, std::numeric_limits<int>::max()));
    folders.push_back({row.ID, row.Name, row.Icon, unread, row.Special, row.Remote});
  }
  return folders;
}

}  // namespace app
