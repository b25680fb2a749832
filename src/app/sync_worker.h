// The network side of a sync and a folder load, run on a worker with copies taken on the main loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/model.h"
#include "app/secrets.h"
#include "base/context.h"
#include "base/error.h"
#include "mail/imap/imap.h"

namespace store {
class Store;
}

namespace app {

// What a worker needs to reach one account, copied on the main loop.
struct ServerRequest {
  LoginSecret login;
  mail::ConnectOptions connect;
  std::shared_ptr<store::Store> cache;  // absent: nothing is cached
  int count = 100;                      // summaries to fetch
};

// The result of synchronising an account's inbox and folder list.
struct InboxSync {
  base::Error error;
  bool noSecret = false;  // the account has no usable secret; nothing was contacted
  std::vector<Folder> folders;    // as the server listed them, converted
  std::vector<Message> messages;  // the newest inbox messages, newest first, in the folder "inbox"
  // The highest inbox UID the cache held before this sync wrote to it: what is above it is new mail.
  std::uint32_t cachedHighestUID = 0;
};

// Connects, fetches the inbox and lists the folders, caches both. inboxGuess is the inbox's server name as
// last listed: it is fetched first, in the login's flight, and fetched again only when the listing names
// another inbox.
[[nodiscard]] InboxSync syncInbox(const base::Context& ctx, const ServerRequest& request, std::string inboxGuess);

// The result of loading one folder's newest summaries.
struct FolderLoad {
  base::Error error;
  bool noSecret = false;
  bool missing = false;           // the server has no such folder
  std::vector<Message> messages;  // newest first, in the loaded folder
};

// Fetches and caches the newest summaries of folderID. An empty serverName means the account was never
// listed: the folder list is fetched (and cached) first to find the folder's server name.
[[nodiscard]] FolderLoad loadFolderFromServer(const base::Context& ctx, const ServerRequest& request,
                                              const std::string& folderID, std::string serverName);

// The server name of the inbox in a listing: the first folder whose special use says so, else "INBOX".
[[nodiscard]] std::string inboxServerName(const std::vector<mail::Folder>& listed);

}  // namespace app
