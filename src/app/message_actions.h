// What the message actions (read state, stars, moves) share: which messages have a copy on the server,
// whether a worker can log in, and the turns that keep each account's cache and server steps in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/secrets.h"

namespace app {

// Local drafts ("draft:" IDs) exist only here: nothing on the server to mark, star or move.
[[nodiscard]] bool isLocalDraft(const Message& m);
// The messages that have a cached and a server copy to change: not the demo account's, not local drafts.
[[nodiscard]] bool hasStoredCopy(const Message& m);
[[nodiscard]] const Account* accountOf(const App& app, const std::string& accountID);
// Whether a worker will find a secret: a remembered password, or the token cache for OAuth accounts.
[[nodiscard]] bool canLogIn(const LoginSecret& login);
// Messages of one account and folder, in the order they were given.
struct FolderGroup {
  std::string accountID;
  std::string folderID;
  std::vector<Message> messages;
};
// The messages that have a stored copy, grouped by account and folder (by their keys) in order of first
// appearance: one server step each.
[[nodiscard]] std::vector<FolderGroup> groupByFolder(const App& app, const std::vector<Message>& list);
[[nodiscard]] std::vector<std::uint32_t> uidsOf(const std::vector<Message>& list);

// OrderedTasks keys: one account's cache steps run in the order the user acted, and so do its server
// steps (flags and moves alike, so that a star given before a move reaches the message where it was).
[[nodiscard]] std::string cacheTurn(std::string_view accountID);
[[nodiscard]] std::string serverTurn(std::string_view accountID);

}  // namespace app
