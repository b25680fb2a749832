// The local cache: one SQLite database per user with folders, messages, bodies, a full-text index,
// drafts and the outbox. One Store is shared by every task; its calls run one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "store/records.h"

namespace store {

class Database;

// The file name of the database inside the store's directory.
inline constexpr std::string_view kDatabaseFile = "ostra-mail.db";

// One message moved on the server: its UID in the source folder and, when the server said, in the target.
struct MovedRow {
  std::uint32_t uid = 0;
  std::optional<std::uint32_t> newUID;
};

// Every operation takes the caller's time limit first: it bounds the wait for the connection and
// interrupts a running statement. Failures come back wrapped with a "store: <step>: " prefix.
class Store final {
 public:
  using Clock = std::function<base::Time()>;

  // Creates dir (mode 0700) when missing, opens "ostra-mail.db" in it and creates the schema.
  // `now` gives the times the store writes by itself (cached_at, a draft's or an item's first time).
  [[nodiscard]] static base::Result<std::unique_ptr<Store>> Open(const base::Context& ctx, const std::string& dir,
                                                                 Clock now = &base::Time::now);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  base::Error Close();
  [[nodiscard]] const std::string& Dir() const { return dir_; }
  // Whether the full-text index could be created; without it, search scans the table.
  [[nodiscard]] bool FTS() const { return fts_; }

  // Folders and messages.
  [[nodiscard]] base::Error SaveFolders(const base::Context& ctx, std::string_view accountID,
                                        const std::vector<Folder>& folders);
  [[nodiscard]] base::Result<std::vector<Folder>> Folders(const base::Context& ctx, std::string_view accountID);
  [[nodiscard]] base::Error SaveSummaries(const base::Context& ctx, std::string_view accountID,
                                          std::string_view folderID, const std::vector<mail::MessageSummary>& summaries);
  // folderID: empty = the inbox, "starred" = flagged messages of every folder, "all" = every folder.
  // An empty accountID covers all accounts. A limit of 0 or less means 200.
  [[nodiscard]] base::Result<std::vector<CachedMessage>> Messages(const base::Context& ctx, std::string_view accountID,
                                                                  std::string_view folderID, int limit);
  [[nodiscard]] base::Error SaveBody(const base::Context& ctx, std::string_view accountID, std::string_view folderID,
                                     std::uint32_t uid, std::string_view text, std::string_view html);
  [[nodiscard]] base::Result<CachedBody> Body(const base::Context& ctx, std::string_view accountID,
                                              std::string_view folderID, std::uint32_t uid);
  [[nodiscard]] base::Error SetSeen(const base::Context& ctx, std::string_view accountID, std::string_view folderID,
                                    std::uint32_t uid, bool seen);
  [[nodiscard]] base::Error SetFlagged(const base::Context& ctx, std::string_view accountID, std::string_view folderID,
                                       std::uint32_t uid, bool flagged);
  [[nodiscard]] base::Error MoveMessage(const base::Context& ctx, std::string_view accountID,
                                        std::string_view fromFolderID, std::uint32_t uid, std::string_view toFolderID);
  // Cached rows of messages the server moved from one folder to another, in one transaction: each goes
  // under the UID the server gave it in the target, or leaves the cache when the server gave none (the
  // target's next sync brings it; its old UID there may name another message).
  [[nodiscard]] base::Error MoveMessagesAs(const base::Context& ctx, std::string_view accountID,
                                           std::string_view fromFolderID, std::string_view toFolderID,
                                           const std::vector<MovedRow>& rows);
  // Unread inbox messages of the account, or of all accounts for an empty ID.
  [[nodiscard]] base::Result<std::int64_t> CountUnread(const base::Context& ctx, std::string_view accountID);

  // Removing an account. Its data may be large (tens of thousands of messages with bodies and their index
  // entries), so it goes in two stages that never hold the connection for long:
  // RetireAccount marks the account as removed, in the database, so the mark survives a restart. From
  // then on every write naming the account fails with ErrAccountRemoved (a sync still running for it cannot
  // write its rows back) and the lists, counts and searches leave its rows out. One short transaction.
  [[nodiscard]] base::Error RetireAccount(const base::Context& ctx, std::string_view accountID);
  // One short step of deleting a retired account: its outbox items with their directories first (while
  // one is left it could still be sent), then its drafts with their directories, then a batch of its
  // messages, and finally its folders together with the retire mark, after which the ID may be used again.
  // Returns true once nothing is left. Other callers get their turn between steps.
  [[nodiscard]] base::Result<bool> RemoveRetiredBatch(const base::Context& ctx, std::string_view accountID);
  // Accounts with cached messages, in ID order; accounts being removed are left out.
  [[nodiscard]] base::Result<std::vector<std::string>> CachedAccounts(const base::Context& ctx);
  // Accounts whose removal has begun but not finished (the program ended during it).
  [[nodiscard]] base::Result<std::vector<std::string>> RetiredAccounts(const base::Context& ctx);
  // Retires the account and deletes everything of it, step after step, until nothing is left or ctx ends
  // (then the rest is still hidden and refused, and FinishRemovals completes it). Blocks: call it on a worker.
  [[nodiscard]] base::Error DeleteAccount(const base::Context& ctx, std::string_view accountID);
  // Completes every removal that an earlier run left unfinished. Blocks: call it on a worker.
  [[nodiscard]] base::Error FinishRemovals(const base::Context& ctx);

  // Subjects, senders, previews and plain-text bodies containing the query as plain text.
  // An empty accountID covers all accounts. A limit of 0 or less means 100.
  [[nodiscard]] base::Result<std::vector<CachedMessage>> Search(const base::Context& ctx, std::string_view accountID,
                                                                std::string_view query, int limit);
  // Folds the full-text index's pieces together after a sync wrote many rows: searches then look each
  // trigram up in fewer places. Works in short steps that each take a turn of their own, so other calls
  // run in between; stops when nothing is left to fold or ctx ends. Results of Search do not change.
  // Does nothing without the index.
  [[nodiscard]] base::Error MergeIndex(const base::Context& ctx);

  // Drafts. SaveDraft fills in a zero UpdatedAt with the current time.
  [[nodiscard]] base::Error SaveDraft(const base::Context& ctx, store::Draft& draft);
  // Fills `out` and returns true when the draft exists; otherwise zeroes `out` and returns false.
  [[nodiscard]] base::Result<bool> Draft(const base::Context& ctx, std::string_view id, store::Draft& out);
  [[nodiscard]] base::Result<std::vector<store::Draft>> Drafts(const base::Context& ctx, std::string_view accountID);
  [[nodiscard]] base::Error DeleteDraft(const base::Context& ctx, std::string_view id);
  // The draft's own directory for its attachment copies, "<dir>/drafts/<id>", created when missing. IDs
  // that could name another place are refused and nothing is created.
  [[nodiscard]] base::Result<std::string> DraftDir(std::string_view id) const;

  // Outbox. Enqueue fills in a zero CreatedAt with the current time and a zero NextAttempt with CreatedAt;
  // re-queuing an ID keeps its first CreatedAt.
  [[nodiscard]] base::Error Enqueue(const base::Context& ctx, OutboxItem& item);
  // All items, due or not, the earliest next attempt first.
  [[nodiscard]] base::Result<std::vector<OutboxItem>> Outbox(const base::Context& ctx);
  [[nodiscard]] base::Error MarkOutboxAttempt(const base::Context& ctx, std::string_view id, std::int64_t attempts,
                                              std::string_view lastError, const base::Time& nextAttempt);
  [[nodiscard]] base::Error RemoveOutbox(const base::Context& ctx, std::string_view id);
  // The item's own directory "<dir>/outbox/<id>", created when missing. IDs that could name another place
  // are refused and nothing is created.
  [[nodiscard]] base::Result<std::string> OutboxDir(std::string_view id) const;
  // The send states of the outbox (outbox_state.cpp). Each is one statement, so each is atomic.
  // Takes a queued item for sending; false when it is not (or no longer) queued.
  [[nodiscard]] base::Result<bool> ClaimOutbox(const base::Context& ctx, std::string_view id);
  [[nodiscard]] base::Error MarkOutboxSent(const base::Context& ctx, std::string_view id);
  // A failed attempt: the count, the error, when to try again, the state it leaves the item in and why.
  [[nodiscard]] base::Error MarkOutboxFailure(const base::Context& ctx, std::string_view id, std::int64_t attempts,
                                              std::string_view lastError, const base::Time& nextAttempt,
                                              std::string_view state, std::string_view failure);
  // Removes the item only while no run has claimed it; false when it was claimed or is gone.
  [[nodiscard]] base::Result<bool> RemoveUnclaimedOutbox(const base::Context& ctx, std::string_view id);
  // Makes the account's queued items whose last failure was `failure` due at `when` (after a successful
  // sync: those that failed for the network).
  [[nodiscard]] base::Error ReleaseOutbox(const base::Context& ctx, std::string_view accountID,
                                          std::string_view failure, const base::Time& when);
  // Puts the account's paused items back in the queue, due at `when` (its credentials changed).
  [[nodiscard]] base::Error ResumePausedOutbox(const base::Context& ctx, std::string_view accountID,
                                               const base::Time& when);
  // The user's retry of one item that is not being sent: queued again, due at `when`.
  [[nodiscard]] base::Error RequeueOutbox(const base::Context& ctx, std::string_view id, const base::Time& when);

 private:
  Store(std::unique_ptr<Database> db, std::string dir, Clock now);
  base::Error migrate(const base::Context& ctx);
  // Adds the outbox's send-state columns to a cache made before them, keeping its rows.
  base::Error migrateOutbox(const base::Context& ctx);
  // Removes up to one batch of the account's outbox items or drafts (table "outbox" or "drafts"), each
  // with its directory under `subdirectory`; false when none was left.
  base::Result<bool> removeItemsWithDirectories(const base::Context& ctx, std::string_view table,
                                                std::string_view subdirectory, std::string_view accountID);
  base::Result<bool> removeMessageBatch(const base::Context& ctx, std::string_view accountID);
  // Copies the write-ahead log into the database file through a connection of its own, without taking a
  // turn on the shared one (see account_removal.cpp).
  void checkpointOutsideTheTurn(const base::Context& ctx);

  std::unique_ptr<Database> db_;
  std::string dir_;
  Clock now_;
  bool fts_ = false;
  // Messages deleted per removal step, tuned as steps run so that each one stays short.
  std::atomic<std::int64_t> removalBatch_;
  // The removal's checkpoint connection, opened at its first use.
  std::mutex checkpointMutex_;
  std::unique_ptr<Database> checkpointer_;
};

// What a write naming a removed (retired) account fails with, inside the operation's own error.
[[nodiscard]] const base::Error& ErrAccountRemoved();  // "account removed"

// True for an outbox item ID that may name a directory: not empty, not "." or "..", and free of
// / \ : * ? " < > | and NUL.
[[nodiscard]] bool isSafeItemID(std::string_view id);

}  // namespace store
