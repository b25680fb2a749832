// The pieces the message actions share.
#include "app/message_actions.h"

#include <algorithm>

namespace app {

bool isLocalDraft(const Message& m) { return m.ID.starts_with("draft:"); }

// A message without a UID has nothing on the server to address, whatever its account.
bool hasStoredCopy(const Message& m) { return m.AccountID != kDemoAccountID && !isLocalDraft(m) && m.UID != 0; }

const Account* accountOf(const App& app, const std::string& accountID) {
  const auto it = std::find_if(app.accounts.begin(), app.accounts.end(),
                               [&](const Account& a) { return a.ID == accountID; });
  // The pointer goes into app.accounts and holds only while that vector is not changed.
  return it == app.accounts.end() ? nullptr : &*it;
}

bool canLogIn(const LoginSecret& login) {
  if (!login.account) return false;
  // Only an Auth of exactly "oauth2" relies on the token cache; any other value needs a non-empty
  // password.
  return login.account->Auth == "oauth2" ? login.tokens != nullptr : !login.password.empty();
}

std::vector<FolderGroup> groupByFolder(const App& app, const std::vector<Message>& list) {
  std::vector<FolderGroup> groups;
  for (const Message& m : list) {
    if (!hasStoredCopy(m)) continue;
    const MessageKey key = app.keyOf(m);
    // A linear search over the groups built so far, so groups keep the order in which their first
    // message came.
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const FolderGroup& g) { return g.accountID == key.AccountID && g.folderID == key.Folder; });
    if (it == groups.end()) it = groups.insert(groups.end(), FolderGroup{key.AccountID, key.Folder, {}});
    it->messages.push_back(m);
  }
  return groups;
}

std::vector<std::uint32_t> uidsOf(const std::vector<Message>& list) {
  std::vector<std::uint32_t> uids;
  uids.reserve(list.size());
  for (const Message& m : list) uids.push_back(m.UID);
  return uids;
}

// The different prefixes keep an account's cache turn and its server turn apart, so neither waits
// on the other.
std::string cacheTurn(std::string_view accountID) { return "cache:" + std::string(accountID); }
std::string serverTurn(std::string_view accountID) { return "server:" + std::string(accountID); }

}  // namespace app
