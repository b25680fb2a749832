// Synchronising an inbox and loading a folder on a worker: connect, list, fetch, convert and cache.
#include "app/sync_worker.h"

#include <algorithm>

#include "app/folder_model.h"
#include "app/message_model.h"
#include "store/store.h"

namespace app {

namespace {

// Rows read back to find the highest inbox UID cached: the newest by date, where new mail lands.
constexpr int kHighestUIDWindow = 200;

std::vector<Folder> converted(const std::vector<mail::Folder>& listed) {
  std::vector<Folder> out;
  out.reserve(listed.size());
  for (const mail::Folder& f : listed) out.push_back(fromMailFolder(f));
  return out;
}

std::uint32_t highestCachedInboxUID(const base::Context& ctx, store::Store* cache, const std::string& accountID) {
  if (cache == nullptr) return 0;
  auto rows = cache->Messages(ctx, accountID, "inbox", kHighestUIDWindow);
  if (!rows) return 0;
  std::uint32_t highest = 0;
  for (const store::CachedMessage& row : *rows) highest = std::max(highest, row.UID);
  return highest;
}

// The login secret, resolved here because an OAuth refresh may wait on the token endpoint.
struct Login {
  std::string secret;
  const Account* account = nullptr;
};

Login resolveLogin(const base::Context& ctx, const LoginSecret& login) {
  if (!login.account) return {};
  return {secretForAccount(ctx, login), &*login.account};
}

}  // namespace

std::string inboxServerName(const std::vector<mail::Folder>& listed) {
  for (const mail::Folder& f : listed) {
    if (f.SpecialUse == "inbox") return f.Name;
  }
  return "INBOX";
}

InboxSync syncInbox(const base::Context& ctx, const ServerRequest& request, std::string inboxGuess) {
  InboxSync out;
  const Login login = resolveLogin(ctx, request.login);
  if (login.secret.empty()) {
    out.noSecret = true;
    return out;
  }
  if (inboxGuess.empty()) inboxGuess = "INBOX";
  mail::ConnectOptions options = request.connect;
  options.examine = inboxGuess;
  auto client = mail::Connect(ctx, login.secret, *login.account, options);
  if (!client) {
    out.error = client.error();
    return out;
  }
  // The guess is nearly always right, and fetching it first lets its EXAMINE ride with the login.
  auto summaries = (*client)->SyncFolder(ctx, inboxGuess, request.count);
  auto listed = (*client)->ListFolders(ctx);
  if (!listed) {
    // After a time-out the first failure is the cause; the listing only saw the closed connection.
    out.error = summaries ? listed.error() : summaries.error();
    return out;
  }
  if (const std::string inbox = inboxServerName(*listed); inbox != inboxGuess) {
    summaries = (*client)->SyncFolder(ctx, inbox, request.count);
  }
  if (!summaries) {
    out.error = summaries.error();
    return out;
  }
  (void)(*client)->Close();

  const std::string& accountID = login.account->ID;
  out.folders = converted(*listed);
  out.messages = messagesFromSummaries(accountID, "inbox", *summaries);
  out.cachedHighestUID = highestCachedInboxUID(ctx, request.cache.get(), accountID);
  // A failed cache write costs only the next start's cached view; the fresh list is shown either way.
  (void)cacheFolders(ctx, request.cache.get(), accountID, out.folders);
  (void)cacheSummaries(ctx, request.cache.get(), accountID, "inbox", *summaries);
  return out;
}

FolderLoad loadFolderFromServer(const base::Context& ctx, const ServerRequest& request, const std::string& folderID,
                                std::string serverName) {
  FolderLoad out;
  const Login login = resolveLogin(ctx, request.login);
  if (login.secret.empty()) {
    out.noSecret = true;
    return out;
  }
  mail::ConnectOptions options = request.connect;
  options.examine = serverName;
  auto client = mail::Connect(ctx, login.secret, *login.account, options);
  if (!client) {
    out.error = client.error();
    return out;
  }
  const std::string& accountID = login.account->ID;
  if (serverName.empty()) {
    auto listed = (*client)->ListFolders(ctx);
    if (!listed) {
      out.error = listed.error();
      return out;
    }
    const std::vector<Folder> folders = converted(*listed);
    (void)cacheFolders(ctx, request.cache.get(), accountID, folders);
    const auto it = std::ranges::find_if(folders, [&](const Folder& f) { return f.ID == folderID; });
    if (it == folders.end()) {
      out.missing = true;
      return out;
    }
    serverName = it->RemoteName;
  }
  auto summaries = (*client)->SyncFolder(ctx, serverName, request.count);
  if (!summaries) {
    out.error = summaries.error();
    return out;
  }
  (void)(*client)->Close();
  out.messages = messagesFromSummaries(accountID, folderID, *summaries);
  (void)cacheSummaries(ctx, request.cache.get(), accountID, folderID, *summaries);
  return out;
}

}  // namespace app
