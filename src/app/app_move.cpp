// Moving, archiving and deleting messages: the single move with its undo, the bulk move of the ticked
// messages, and putting messages back into the list.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>

#include "app/app.h"
#include "app/connection_error.h"
#include "app/connection_pool.h"
#include "app/folder_model.h"
#include "app/message_actions.h"
#include "app/move_undo.h"
#include "app/ordered_tasks.h"
#include "store/store.h"

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr auto kMoveLimit = 30s;
constexpr auto kGroupMoveLimit = 60s;
constexpr auto kCacheLimit = 5s;
constexpr auto kUndoWindow = 12s;

const Folder* findFolder(const App& app, const std::string& id) {
  const auto it = std::find_if(app.folders.begin(), app.folders.end(), [&](const Folder& f) { return f.ID == id; });
  return it == app.folders.end() ? nullptr : &*it;
}

// A message without a Message-ID has "<account>#<UID>" for ID: nothing to search the server for.
std::string messageIDOf(const Message& m) {
  return m.ID == m.AccountID + "#" + std::to_string(m.UID) ? std::string() : m.ID;
}

// Inserts m after every message at least as new: the list stays newest first, equal dates in their order.
void insertByDate(std::vector<Message>& list, const Message& m) {
  const auto at = std::find_if(list.begin(), list.end(), [&](const Message& other) { return other.Date.before(m.Date); });
  list.insert(at, m);
}

// Takes the messages with those keys out of the list and the search hits, in one pass over each; the
// cursor moves on only when it stood on one of them. The keys that were among the hits.
std::set<MessageKey> removeFromLists(App& app, const std::set<MessageKey>& keys) {
  std::set<MessageKey> hits;
  std::erase_if(app.messages, [&](const Message& m) { return keys.contains(app.keyOf(m)); });
  std::erase_if(app.searchHits, [&](const Message& m) {
    const MessageKey key = app.keyOf(m);
    return keys.contains(key) && hits.insert(key).second;
  });
  app.followCursor();
  return hits;
}

bool listed(const App& app, const std::vector<Message>& list, const MessageKey& key) {
  return std::any_of(list.begin(), list.end(), [&](const Message& m) { return app.keyOf(m) == key; });
}

// Messages of one account and folder to move on the server.
struct ServerMove {
  LoginSecret login;
  std::string accountID;
  std::string fromID, toID;
  std::string fromName, toName;
  std::vector<std::uint32_t> uids;
};

// Archive and trash are made when the server has none; other folders the user picked from a list.
bool mayCreate(const std::string& folderID) { return folderID == "archive" || folderID == "trash"; }

// Moves on a worker after the account's earlier server steps, over its shared clients; done runs on the
// main loop with the outcome, then onServerMove.
void queueServerMove(App& app, ServerMove move, std::chrono::milliseconds limit,
                     std::function<void(const MoveReport&)> done) {
  const std::string turn = serverTurn(move.accountID);
  app.orderedTasks()->run(turn, [&app, pool = app.connectionPool(), move = std::move(move), limit,
                                 done = std::move(done)](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(limit);
    MoveReport report{move.accountID, move.fromID, move.toID, {}, {}};
    // A failure on a client that had waited in the pool is tried again on another: what moved before it
    // stays recorded, and only the rest is moved again.
    report.error = pool->run(ctx, move.login, [&](mail::Client& client) {
      auto attempt = [&] {
        const std::set<std::uint32_t> left(report.result.moved.begin(), report.result.moved.end());
        std::vector<std::uint32_t> rest;
        std::copy_if(move.uids.begin(), move.uids.end(), std::back_inserter(rest),
                     [&](std::uint32_t uid) { return !left.contains(uid); });
        mail::MovedMessages moved;
        const base::Error e = client.MoveMessages(ctx, move.fromName, rest, move.toName, moved);
        report.result.moved.insert(report.result.moved.end(), moved.moved.begin(), moved.moved.end());
        report.result.newUIDs.merge(moved.newUIDs);
        return std::pair{e, moved.moved.empty()};
      };
      auto [e, noneMoved] = attempt();
      if (e && noneMoved && mayCreate(move.toID) && !client.CreateFolder(ctx, move.toName)) e = attempt().first;
      return e;
    });
    app.update([&app, report = std::move(report), done] {
      done(report);
      if (app.onServerMove) app.onServerMove(report);
    });
  });
}

// The cache follows a server move after the account's earlier cache steps; then `after` runs on the main
// loop (at once without a cache). Cache failures are ignored: the next sync brings the server's state.
void queueCacheMove(App& app, const MoveReport& report, Step after = {}) {
  std::vector<store::MovedRow> rows;
  for (std::uint32_t uid : report.result.moved) {
    const auto it = report.result.newUIDs.find(uid);
    rows.push_back({uid, it == report.result.newUIDs.end() ? std::nullopt : std::optional(it->second)});
  }
  if (!app.store || rows.empty()) {
    if (after) after();
    return;
  }
  app.orderedTasks()->run(cacheTurn(report.accountID), [&app, store = app.store, report, rows = std::move(rows),
                                                        after = std::move(after)](const base::Context& worker) {
    (void)store->MoveMessagesAs(worker.withTimeout(kCacheLimit), report.accountID, report.from, report.to, rows);
    if (after) app.update(after);
  });
}

// The server names of both folders for the account; none when they name the same server folder.
std::optional<std::pair<std::string, std::string>> serverNames(const App& app, const std::string& accountID,
                                                               const std::string& fromID, const std::string& toID) {
  std::string from = app.remoteForFolder(accountID, fromID), to = app.remoteForFolder(accountID, toID);
  if (from == to) return std::nullopt;
  return std::pair{std::move(from), std::move(to)};
}

}  // namespace

void App::moveMessage(const MessageKey& key, const std::string& targetID) {
  for (const std::vector<Message>* list : {&messages, &searchHits}) {
    const auto it = std::ranges::find_if(*list, [&](const Message& m) { return keyOf(m) == key; });
    // A copy: the move changes the lists it was found in.
    if (it != list->end()) return moveMessage(Message(*it), targetID);
  }
}

void App::moveMessage(const Message& m, const std::string& targetID) {
  if (isLocalDraft(m)) return;
  const Folder* target = findFolder(*this, targetID);
  if (target == nullptr) {
    err = "找不到目标文件夹";
    return invalidate();
  }
  Message copy = m;
  copy.Folder = folderOf(m);
  if (copy.Folder == targetID) return;
  if (m.AccountID == kDemoAccountID) {
    (void)removeFromLists(*this, {keyOf(copy)});
    return invalidate();
  }
  const Account* account = accountOf(*this, m.AccountID);
  if (account == nullptr) return;
  LoginSecret login = loginSecretFor(account);
  if (!canLogIn(login)) {
    err = "无法移动：账户需要重新登录";
    return invalidate();
  }
  const auto names = serverNames(*this, account->ID, copy.Folder, targetID);
  if (!names || copy.UID == 0) return;
  err.clear();
  status = "正在移动到" + target->Name + "…";
  invalidate();
  ServerMove move{std::move(login), account->ID, copy.Folder, targetID, names->first, names->second, {copy.UID}};
  // The outcome works on the copy: the list may have changed meanwhile.
  queueServerMove(*this, std::move(move), kMoveLimit, [this, copy, targetID, name = target->Name](const MoveReport& r) {
    if (r.error) {
      err = connectionError(r.error);
      status = "移动失败";
      return invalidate();
    }
    queueCacheMove(*this, r);
    (void)removeFromLists(*this, {keyOf(copy)});
    const auto reported = r.result.newUIDs.find(copy.UID);
    offerUndo(copy, copy.Folder, targetID,
              reported == r.result.newUIDs.end() ? std::nullopt : std::optional(reported->second));
    status = "已移动到" + name;
    invalidate();
  });
}

void App::offerUndo(const Message& m, const std::string& from, const std::string& to,
                    std::optional<std::uint32_t> movedUID) {
  auto action = std::make_shared<UndoAction>();
  action->message = m;
  action->message.Folder = from;
  action->from = from;
  action->to = to;
  action->expiresAt = shell_.now().add(kUndoWindow);
  action->movedUID = movedUID;
  undo = std::move(action);
  showUndo = true;
  invalidate();
}

bool App::keepUndo() {
  if (undo && shell_.now().after(undo->expiresAt)) {
    undo.reset();
    showUndo = false;
  }
  return showUndo && undo != nullptr;
}

void App::undoMove() {
  if (!undo) return;
  const UndoAction record = *undo;
  undo.reset();
  showUndo = false;
  invalidate();
  // Asked after the bar's time: the bar may simply not have been drawn since.
  if (shell_.now().after(record.expiresAt)) return;
  const std::string& accountID = record.message.AccountID;
  const Account* account = accountOf(*this, accountID);
  LoginSecret login = loginSecretFor(account);
  if (account == nullptr || !canLogIn(login)) {
    err = "无法撤销：账户未登录";
    return;
  }
  const std::string fromName = remoteForFolder(accountID, record.from), toName = remoteForFolder(accountID, record.to);
  err.clear();
  status = "正在撤销…";

  struct Outcome {
    base::Error error;
    bool gone = false;  // neither the reported UID nor the Message-ID is in the target
    std::uint32_t inTarget = 0;
    std::optional<std::uint32_t> restored;  // the UID it has back in the source, when known
  };
  orderedTasks()->run(serverTurn(accountID), [this, pool = connectionPool(), login = std::move(login), record,
                                              fromName, toName](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(kMoveLimit);
    const std::string messageID = messageIDOf(record.message);
    Outcome out;
    out.error = pool->run(ctx, login, [&](mail::Client& client) -> base::Error {
      out.gone = false;
      // The source UID means nothing in the target: the UID the server reported, else the Message-ID.
      std::optional<std::uint32_t> inTarget = record.movedUID;
      if (!inTarget && !messageID.empty()) {
        BASE_TRY(const auto hits, client.SearchMessageID(ctx, toName, messageID));
        if (!hits.empty()) inTarget = hits.back();  // the newest copy: the one the move put there
      }
      // Not found is an answer, not a failure of the connection: no other client is tried.
      if (!inTarget) return out.gone = true, base::Error();
      out.inTarget = *inTarget;
      mail::MovedMessages moved;
      if (base::Error e = client.MoveMessages(ctx, toName, {*inTarget}, fromName, moved)) return e;
      if (const auto it = moved.newUIDs.find(*inTarget); it != moved.newUIDs.end()) {
        out.restored = it->second;
      } else if (client.hasCapability("UIDPLUS")) {
        // Such a server reports every UID it moves: the message had left the target already.
        out.gone = true;
      } else if (!messageID.empty()) {
        auto back = client.SearchMessageID(ctx, fromName, messageID);
        if (back && !back->empty()) out.restored = back->back();
      }
      return {};
    });
    update([this, out = std::move(out), record] {
      if (out.error || out.gone) {
        err = out.error ? connectionError(out.error) : "无法撤销：目标文件夹中已找不到这封邮件";
        status = "撤销失败";
        return;
      }
      status = "已撤销";
      const std::string& owner = record.message.AccountID;
      if (out.restored && record.from == "inbox") {
        // Back under a new UID above those seen: it is not new mail.
        std::uint32_t& highest = inboxHighestUID_[owner];
        highest = std::max(highest, *out.restored);
      }
      Message back = record.message;
      if (out.restored) back.UID = *out.restored;
      MoveReport report{owner, record.to, record.from, {{out.inTarget}, {}}, {}};
      if (out.restored) report.result.newUIDs[out.inTarget] = *out.restored;
      // The list is restored once the cache holds the message where it is now.
      queueCacheMove(*this, report, [this, back, from = record.from, restored = out.restored.has_value()] {
        const Account* active = activeAccountRecord();
        if (folder == kUnifiedFolderID && (from == "inbox" || from == kUnifiedFolderID)) {
          (void)loadCachedMessages(std::string(kUnifiedFolderID));
          syncUnified();
        } else if (folder == from && restored && active != nullptr && active->ID == back.AccountID) {
          insertMessage(back);
        } else {
          loadFolder(folder);
        }
      });
    });
  });
}

void App::insertMessage(const Message& m) {
  if (m.ID.empty()) return;
  const MessageKey key = keyOf(m);
  if (listed(*this, messages, key)) return;
  insertByDate(messages, m);
  cursor = key;
  cursorFilter = filter;
  followCursor();
  invalidate();
}

void App::bulkMove(const std::string& targetID) {
  std::vector<Message> ticked = selectedMessages();
  std::erase_if(ticked, isLocalDraft);
  if (ticked.empty()) return;
  const Folder* target = findFolder(*this, targetID);
  if (target == nullptr) {
    err = "找不到目标文件夹";
    return invalidate();
  }
  if (targetID == folder) {
    selectedIDs.clear();
    return invalidate();
  }
  std::vector<Message> moving;
  std::set<MessageKey> keys;
  for (Message& m : ticked) {
    m.Folder = folderOf(m);
    if (m.Folder == targetID) continue;  // already there (a search or the unified inbox lists it)
    keys.insert(keyOf(m));
    moving.push_back(std::move(m));
  }
  const std::set<MessageKey> hits = removeFromLists(*this, keys);
  selectedIDs.clear();
  status = "已移动到" + target->Name;
  invalidate();

  // What the list showed when they left it: a refusal puts them back only into that same list.
  const std::string view = folder, account = activeAccount, searched = lastSearch;
  for (FolderGroup& group : groupByFolder(*this, moving)) {
    LoginSecret login = loginSecretFor(accountOf(*this, group.accountID));
    if (!canLogIn(login)) continue;
    const auto names = serverNames(*this, group.accountID, group.folderID, targetID);
    if (!names) continue;
    ServerMove move{std::move(login), group.accountID, group.folderID, targetID, names->first, names->second,
                    uidsOf(group.messages)};
    queueServerMove(*this, std::move(move), kGroupMoveLimit,
                    [this, stayedBehind = std::move(group.messages), hits, view, account, searched](const MoveReport& r) {
                      queueCacheMove(*this, r);
                      if (!r.error) return;
                      err = connectionError(r.error);
                      // The messages the server still holds where they were come back into the list.
                      const std::set<std::uint32_t> moved(r.result.moved.begin(), r.result.moved.end());
                      const bool sameList = folder == view && activeAccount == account;
                      for (const Message& m : stayedBehind) {
                        const MessageKey key = keyOf(m);
                        if (moved.contains(m.UID)) continue;
                        if (sameList && !listed(*this, messages, key)) insertByDate(messages, m);
                        if (hits.contains(key) && lastSearch == searched && !listed(*this, searchHits, key)) {
                          insertByDate(searchHits, m);
                        }
                      }
                      followCursor();
                      invalidate();
                    });
  }
}

}  // namespace app
