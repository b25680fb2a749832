// Read state and stars: the read cursor of the reading pane, marking read and unread, stars, the ticked
// messages and their bulk flags, with the cache and server steps that follow each change.
#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "app/connection_error.h"
#include "app/connection_pool.h"
#include "app/message_actions.h"
#include "app/ordered_tasks.h"
#include "app/secrets.h"
#include "store/store.h"

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr auto kTouchCacheLimit = 3s;
constexpr auto kTouchServerLimit = 20s;
constexpr auto kCacheLimit = 4s;
constexpr auto kServerLimit = 30s;
constexpr auto kGroupServerLimit = 60s;

constexpr std::string_view kSeenFlag = "\\Seen";
constexpr std::string_view kStarFlag = "flagged";

// Calls fn on every listed copy (list and search hits) of the message with that key.
template <typename Fn>
void forEachCopy(App& app, const MessageKey& key, Fn fn) {
  for (std::vector<Message>* list : {&app.messages, &app.searchHits}) {
    for (Message& m : *list) {
      if (app.keyOf(m) == key) fn(m);
    }
  }
}

// The listed copy with that key: the list first, then the search hits.
const Message* listedCopy(const App& app, const MessageKey& key) {
  for (const std::vector<Message>* list : {&app.messages, &app.searchHits}) {
    for (const Message& m : *list) {
      if (app.keyOf(m) == key) return &m;
    }
  }
  return nullptr;
}

// The unread counter of the message's folder. `folders` belongs to the active account: another account's
// message (unified inbox, search) has no counter here.
void adjustUnread(App& app, const Message& m, int delta) {
  const Account* active = app.activeAccountRecord();
  if (!m.AccountID.empty() && (active == nullptr || active->ID != m.AccountID)) return;
  const std::string folderID = app.folderOf(m);
  if (folderID.empty()) return;
  for (Folder& f : app.folders) {
    if (f.ID == folderID) {
      f.Unread = std::max(0, f.Unread + delta);
      return;
    }
  }
}

// The counter change when a message's read state goes from wasUnread to seen.
int unreadDelta(bool wasUnread, bool seen) {
  if (seen && wasUnread) return -1;
  if (!seen && !wasUnread) return 1;
  return 0;
}

// Writes one message's cached flag on a worker, after the account's earlier cache steps. Failures are
// ignored: the next sync brings the server's state.
void queueCacheFlag(App& app, const MessageKey& key, bool seenFlag, bool value, std::chrono::milliseconds limit) {
  if (!app.store) return;
  app.orderedTasks()->run(cacheTurn(key.AccountID), [store = app.store, key, seenFlag, value,
                                                     limit](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(limit);
    const base::Error err = seenFlag ? store->SetSeen(ctx, key.AccountID, key.Folder, key.UID, value)
                                     : store->SetFlagged(ctx, key.AccountID, key.Folder, key.UID, value);
    (void)err;
  });
}

// One flag for messages of one folder on the server, on a worker after the account's earlier server
// steps, over the account's shared clients. onDone (if any) runs on the main loop with the result; a
// secret that turns out empty on the worker (signed out) is no failure: such accounts change locally.
struct ServerFlag {
  LoginSecret login;
  std::string remoteFolder;
  std::vector<std::uint32_t> uids;
  std::string flag;
  bool on = false;
};

using ServerDone = std::function<void(const base::Error&)>;

void queueServerFlag(App& app, ServerFlag change, std::chrono::milliseconds limit, ServerDone onDone) {
  const std::string key = serverTurn(change.login.account->ID);
  app.orderedTasks()->run(key, [&app, pool = app.connectionPool(), change = std::move(change), limit,
                                onDone = std::move(onDone)](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(limit);
    base::Error err = pool->run(ctx, change.login, [&](mail::Client& client) {
      return client.SetFlags(ctx, change.remoteFolder, change.uids, change.flag, change.on);
    });
    if (base::is(err, ErrNoSecret())) err = {};
    if (onDone) app.update([onDone, err] { onDone(err); });
  });
}

// The server step for one message, when its account is known and can log in; false when there is none.
bool queueMessageFlag(App& app, const MessageKey& key, std::string_view flag, bool on, std::chrono::milliseconds limit,
                      ServerDone onDone) {
  LoginSecret login = app.loginSecretFor(accountOf(app, key.AccountID));
  if (!canLogIn(login)) return false;
  ServerFlag change{std::move(login), app.remoteForFolder(key.AccountID, key.Folder), {key.UID}, std::string(flag), on};
  queueServerFlag(app, std::move(change), limit, std::move(onDone));
  return true;
}

// The error banner's text for a failed server step; success leaves the banner alone.
ServerDone reportFailure(App& app) {
  return [&app](const base::Error& e) {
    if (e) app.err = connectionError(e);
  };
}

}  // namespace

std::shared_ptr<ConnectionPool> App::connectionPool() {
  if (!connections_) {
    Shell* shell = &shell_;
    connections_ = ConnectionPool::create(
        ConnectionPool::connectDialer(network.connect),
        [shell](std::chrono::milliseconds delay, std::function<void()> fn) {
          // The sweep closes connections, which waits a moment for each goodbye: not on the main loop.
          (void)shell->postAfter(delay, [shell, fn = std::move(fn)] {
            shell->spawn([fn](const base::Context&) { fn(); });
          });
        },
        ConnectionPool::Options{});
  }
  return connections_;
}

std::shared_ptr<OrderedTasks> App::orderedTasks() {
  if (!orderedTasks_) {
    orderedTasks_ = OrderedTasks::create([shell = &shell_](Task task) { shell->spawn(std::move(task)); });
  }
  return orderedTasks_;
}

void App::dropConnections(const std::string& accountID) {
  if (connections_) connections_->drop(accountID);
}

void App::markShown(const Message& m) {
  if (isLocalDraft(m)) return;
  const MessageKey key = keyOf(m);
  if (readCursor != key) {
    readCursor = key;
    readDone = false;
  }
  touchRead(m);
}

void App::touchRead(const Message& m) {
  if (isLocalDraft(m) || m.AccountID == kDemoAccountID || readDone) return;
  const MessageKey key = keyOf(m);
  const Message* listed = listedCopy(*this, key);
  if (listed == nullptr || !listed->Unread) return;
  readDone = true;
  adjustUnread(*this, *listed, -1);
  forEachCopy(*this, key, [](Message& copy) { copy.Unread = false; });
  if (key.UID == 0) return;
  queueCacheFlag(*this, key, true, true, kTouchCacheLimit);
  (void)queueMessageFlag(*this, key, kSeenFlag, true, kTouchServerLimit, {});
}

void App::setSeenByID(const Message& m, bool seen) {
  if (isLocalDraft(m)) return;
  const MessageKey key = keyOf(m);
  const Message* listed = listedCopy(*this, key);
  if (listed == nullptr) return;
  const bool wasUnread = listed->Unread;
  const Message copy = *listed;
  forEachCopy(*this, key, [seen](Message& c) { c.Unread = !seen; });
  if (!seen) {
    status = "已标记为未读";
    readDone = true;
  }
  adjustUnread(*this, copy, unreadDelta(wasUnread, seen));
  invalidate();
  if (!hasStoredCopy(copy)) return;
  queueCacheFlag(*this, key, true, seen, kCacheLimit);
  (void)queueMessageFlag(*this, key, kSeenFlag, seen, kServerLimit, reportFailure(*this));
}

void App::toggleStarByID(const MessageKey& key) {
  const Message* listed = listedCopy(*this, key);
  if (listed == nullptr || isLocalDraft(*listed)) return;
  const bool old = listed->Starred;
  const bool stored = hasStoredCopy(*listed);
  applyStar(key, !old);
  status = old ? "已取消星标" : "已加星标";
  if (!stored) return;
  queueCacheFlag(*this, key, false, !old, kCacheLimit);
  const std::uint64_t change = ++lastStarChange_;
  const bool queued =
      queueMessageFlag(*this, key, kStarFlag, !old, kServerLimit, [this, key, change, value = !old](const base::Error& e) {
        if (e) err = connectionError(e);
        settleStar(key, change, value, e);
      });
  if (!queued) return;
  // The server's star is the value before the first change still on its way.
  auto [it, first] = starChanges.try_emplace(key, StarChange{change, old});
  if (!first) it->second.latest = change;
}

void App::settleStar(const MessageKey& key, std::uint64_t change, bool value, const base::Error& e) {
  const auto it = starChanges.find(key);
  if (it == starChanges.end()) return;  // a bulk change came after: it decides
  if (!e) it->second.serverValue = value;
  if (it->second.latest != change) return;  // a later toggle reports for itself
  const bool serverValue = it->second.serverValue;
  starChanges.erase(it);
  if (e) applyStar(key, serverValue);
}

void App::applyStar(const MessageKey& key, bool starred) {
  forEachCopy(*this, key, [starred](Message& m) { m.Starred = starred; });
  if (!starred && folder == "starred") {
    for (std::vector<Message>* list : {&messages, &searchHits}) {
      const auto it = std::find_if(list->begin(), list->end(), [&](const Message& m) { return keyOf(m) == key; });
      if (it != list->end()) list->erase(it);
    }
    followCursor();
  }
  invalidate();
}

std::vector<Message> App::selectedMessages() const {
  std::vector<Message> ticked;
  if (selectedIDs.empty()) return ticked;
  for (Message& m : displayedMessages()) {
    if (selectedIDs.contains(keyOf(m))) ticked.push_back(std::move(m));
  }
  return ticked;
}

void App::bulkSeen(bool seen) {
  std::vector<Message> ticked = selectedMessages();
  std::erase_if(ticked, isLocalDraft);
  if (ticked.empty()) return;
  for (const Message& m : ticked) {
    const MessageKey key = keyOf(m);
    forEachCopy(*this, key, [seen](Message& c) { c.Unread = !seen; });
    adjustUnread(*this, m, unreadDelta(m.Unread, seen));
    if (hasStoredCopy(m)) queueCacheFlag(*this, key, true, seen, kCacheLimit);
  }
  selectedIDs.clear();
  status = "已更新选中邮件";
  invalidate();
  bulkServerFlag(ticked, std::string(kSeenFlag), seen);
}

void App::bulkStar(bool starred) {
  std::vector<Message> ticked = selectedMessages();
  std::erase_if(ticked, isLocalDraft);
  if (ticked.empty()) return;
  for (const Message& m : ticked) {
    const MessageKey key = keyOf(m);
    starChanges.erase(key);
    applyStar(key, starred);
    if (hasStoredCopy(m)) queueCacheFlag(*this, key, false, starred, kCacheLimit);
  }
  selectedIDs.clear();
  status = "已更新星标";
  invalidate();
  bulkServerFlag(ticked, std::string(kStarFlag), starred);
}

void App::bulkServerFlag(const std::vector<Message>& list, const std::string& flag, bool value) {
  for (FolderGroup& group : groupByFolder(*this, list)) {
    LoginSecret login = loginSecretFor(accountOf(*this, group.accountID));
    if (!canLogIn(login)) continue;
    ServerFlag change{std::move(login), remoteForFolder(group.accountID, group.folderID), uidsOf(group.messages), flag,
                      value};
    queueServerFlag(*this, std::move(change), kGroupServerLimit, reportFailure(*this));
  }
}

}  // namespace app
