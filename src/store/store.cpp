// Opening the cache: the directory, the connection, the pragmas, the schema and the optional full-text index.
#include "store/store.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>

#include "store/database.h"
#include "store/directories.h"
#include "store/removal.h"
#include "store/value.h"

namespace store {
namespace {

// Each statement may run again on an existing database without changing anything.
constexpr std::array kSchema = {
    std::string_view(R"(CREATE TABLE IF NOT EXISTS folders (
  account_id TEXT NOT NULL,
  id TEXT NOT NULL,
  name TEXT NOT NULL,
  icon TEXT NOT NULL DEFAULT '',
  remote TEXT NOT NULL DEFAULT '',
  special TEXT NOT NULL DEFAULT '',
  unread INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, id)
))"),
    std::string_view(R"(CREATE TABLE IF NOT EXISTS messages (
  account_id TEXT NOT NULL,
  folder TEXT NOT NULL,
  uid INTEGER NOT NULL,
  message_id TEXT NOT NULL DEFAULT '',
  in_reply_to TEXT NOT NULL DEFAULT '',
  refs TEXT NOT NULL DEFAULT '',
  from_name TEXT NOT NULL DEFAULT '',
  from_email TEXT NOT NULL DEFAULT '',
  to_addrs TEXT NOT NULL DEFAULT '',
  cc_addrs TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  preview TEXT NOT NULL DEFAULT '',
  date INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  seen INTEGER NOT NULL DEFAULT 0,
  flagged INTEGER NOT NULL DEFAULT 0,
  has_attachments INTEGER NOT NULL DEFAULT 0,
  body_text TEXT,
  body_html TEXT,
  cached_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, folder, uid)
))"),
    std::string_view(
        "CREATE INDEX IF NOT EXISTS messages_folder_date ON messages (account_id, folder, date DESC, uid DESC)"),
    std::string_view("CREATE INDEX IF NOT EXISTS messages_flagged ON messages (account_id, flagged, date DESC)"),
    // The unified inbox reads the newest inbox rows of every account and counts their unread ones. Without
    // these, both scanned the whole table (11 and 65 ms on 100,000 cached messages). Partial, so they cost
    // nothing for rows outside the inbox; the count reads only the unread part of the second one, without
    // touching the table. Caches made before them gain them at their next open.
    std::string_view("CREATE INDEX IF NOT EXISTS messages_inbox_date ON messages (date DESC, uid DESC) "
                     "WHERE folder = 'inbox'"),
    std::string_view("CREATE INDEX IF NOT EXISTS messages_inbox_seen ON messages (seen, account_id) "
                     "WHERE folder = 'inbox'"),
    std::string_view(R"(CREATE TABLE IF NOT EXISTS drafts (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL DEFAULT '',
  to_addrs TEXT NOT NULL DEFAULT '',
  cc_addrs TEXT NOT NULL DEFAULT '',
  bcc_addrs TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  in_reply_to TEXT NOT NULL DEFAULT '',
  refs TEXT NOT NULL DEFAULT '',
  attachments TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL DEFAULT 0
))"),
    std::string_view("CREATE INDEX IF NOT EXISTS drafts_account ON drafts (account_id, updated_at DESC)"),
    std::string_view(R"(CREATE TABLE IF NOT EXISTS outbox (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL DEFAULT '',
  payload TEXT NOT NULL DEFAULT '',
  attachments TEXT NOT NULL DEFAULT '',
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '',
  next_attempt INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT 0
))"),
    std::string_view("CREATE INDEX IF NOT EXISTS outbox_due ON outbox (next_attempt)"),
    // Accounts being removed. Kept in the database, not in memory: the refusal below then holds under the
    // write lock that the removal itself takes (for every connection, the command-line tool's included),
    // and a removal cut short by the end of the program is found and finished at the next start.
    std::string_view("CREATE TABLE IF NOT EXISTS retired_accounts (account_id TEXT PRIMARY KEY) WITHOUT ROWID"),
};

// Every write naming a retired account fails, so that a sync or a send that started before the removal
// cannot put rows back behind it. The removal only deletes, which no trigger here stops.
const std::vector<std::string>& refusalTriggers() {
  static const std::vector<std::string> triggers = [] {
    std::vector<std::string> out;
    for (std::string_view table : {"folders", "messages", "drafts", "outbox"}) {
      for (std::string_view event : {"INSERT", "UPDATE"}) {
        out.push_back(fmt::format(
            "CREATE TRIGGER IF NOT EXISTS {0}_refuse_removed_{1} BEFORE {2} ON {0} "
            "WHEN EXISTS (SELECT 1 FROM retired_accounts WHERE account_id = new.account_id) "
            "BEGIN SELECT RAISE(ABORT, '{3}'); END",
            table, event == "INSERT" ? "insert" : "update", event, kRemovedAccountRefusal));
      }
    }
    return out;
  }();
  return triggers;
}

// The trigram index over subject, sender ("name address"), preview and plain-text body. Its rowid is the
// rowid of the message it indexes; the triggers keep it in step with every insert, update and delete.
constexpr std::array kFullText = {
    std::string_view(
        "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(subject, sender, preview, body, tokenize = 'trigram')"),
    std::string_view(R"(CREATE TRIGGER IF NOT EXISTS messages_fts_insert AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts (rowid, subject, sender, preview, body)
  VALUES (new.rowid, new.subject, new.from_name || ' ' || new.from_email, new.preview, coalesce(new.body_text, ''));
END)"),
    // Only when an indexed value changes: flag changes, moves and re-synchronised unchanged summaries would
    // otherwise re-index the whole body each time.
    std::string_view(R"(CREATE TRIGGER IF NOT EXISTS messages_fts_update AFTER UPDATE ON messages
WHEN old.subject IS NOT new.subject OR old.from_name IS NOT new.from_name OR old.from_email IS NOT new.from_email
  OR old.preview IS NOT new.preview OR old.body_text IS NOT new.body_text BEGIN
  DELETE FROM messages_fts WHERE rowid = old.rowid;
  INSERT INTO messages_fts (rowid, subject, sender, preview, body)
  VALUES (new.rowid, new.subject, new.from_name || ' ' || new.from_email, new.preview, coalesce(new.body_text, ''));
END)"),
    std::string_view(R"(CREATE TRIGGER IF NOT EXISTS messages_fts_delete AFTER DELETE ON messages BEGIN
  DELETE FROM messages_fts WHERE rowid = old.rowid;
END)"),
};

// Merge settings of the index, kept in its own config table. FTS5 writes each transaction's (and each
// statement's) new terms as a small segment and by default merges as soon as four segments share a level:
// on 100,000 summaries that rewrote every row many times and took most of a sync's write time. Waiting for
// sixteen rewrites each row about half as often (summary writes 4,000 -> 6,000 a second); MergeIndex folds the
// remainder together after a sync. Searches read the same rows either way.
//
// The level that holds sixteen segments was then also merged whole at once (FTS5's "crisis" merge, which
// starts at sixteen by default), inside whichever commit got there: on a cache of 100,000 messages with
// bodies that held the connection for 100-300 ms several times during an account removal, and as long
// within a sync. From 64 on, the incremental merging that each commit does keeps ahead of the segments,
// and the longest call waiting behind a removal step went from 216 to 58 ms.
struct FullTextSetting {
  std::string_view key;
  std::int64_t value;
};
constexpr std::array kFullTextSettings = {FullTextSetting{"automerge", 16}, FullTextSetting{"crisismerge", 64}};

// Settings of this connection. recursive_triggers makes the delete trigger run for rows that UPDATE OR
// REPLACE removes (a move onto an existing UID); without it their index rows would be left behind.
// A 32 MiB page cache keeps the hot part of the full-text index in memory: ranked searches and index
// merges then read far fewer pages (the default of 2 MiB roughly doubles search times on 100,000 messages).
// Memory-mapping the file (up to SQLite's default ceiling of 2 GiB) lets a scan of the whole table read
// pages in place instead of copying each one in with a read call: a substring search over 100,000 cached
// bodies reads some 400 MB and spent more time copying than comparing.
constexpr std::array kPragmas = {
    std::string_view("PRAGMA synchronous = NORMAL"),
    std::string_view("PRAGMA temp_store = MEMORY"),
    std::string_view("PRAGMA recursive_triggers = ON"),
    std::string_view("PRAGMA cache_size = -32768"),
    std::string_view("PRAGMA mmap_size = 2147418112"),
};

}  // namespace

Store::Store(std::unique_ptr<Database> db, std::string dir, Clock now)
    : db_(std::move(db)), dir_(std::move(dir)), now_(std::move(now)), removalBatch_(kFirstRemovalBatch) {}

Store::~Store() = default;

base::Result<std::unique_ptr<Store>> Store::Open(const base::Context& ctx, const std::string& dir, Clock now) {
  if (auto err = makePrivateDirectories(dir)) return base::fail(base::errorf("store: create data directory: {}", err));
  const std::string path = (std::filesystem::path(dir) / kDatabaseFile).string();
  auto db = Database::open(path);
  if (!db) return base::fail(base::errorf("store: open database: {}", db.error()));
  std::unique_ptr<Store> store(new Store(std::move(*db), dir, std::move(now)));
  if (auto err = store->migrate(ctx)) {
    (void)store->Close();
    return base::fail(err);
  }
  return store;
}

base::Error Store::migrate(const base::Context& ctx) {
  if (auto rows = db_->query(ctx, "PRAGMA journal_mode = WAL"); !rows) {
    return base::errorf("store: enable WAL: {}", rows.error());
  }
  for (std::string_view pragma : kPragmas) {
    if (auto err = db_->execute(ctx, pragma)) return base::errorf("store: {}: {}", pragma, err);
  }
  for (std::string_view statement : kSchema) {
    if (auto err = db_->execute(ctx, statement)) return base::errorf("store: create schema: {}", err);
  }
  if (auto err = migrateOutbox(ctx)) return err;
  for (const std::string& statement : refusalTriggers()) {
    if (auto err = db_->execute(ctx, statement)) return base::errorf("store: create schema: {}", err);
  }
  // Without FTS5 or its trigram tokenizer the store works on; search then scans the table.
  fts_ = true;
  for (std::string_view statement : kFullText) {
    if (db_->execute(ctx, statement)) {
      fts_ = false;
      break;
    }
  }
  // A tuning only: an index that refuses it still works, merging as before. Written once, not at every
  // start, so that opening an up-to-date cache stays a read.
  for (const FullTextSetting& setting : kFullTextSettings) {
    if (!fts_) break;
    auto current = db_->query(ctx, "SELECT v FROM messages_fts_config WHERE k = ?", {setting.key});
    if (!current || current->empty() || asInteger((*current)[0][0]) != setting.value) {
      (void)db_->execute(ctx, "INSERT INTO messages_fts (messages_fts, rank) VALUES (?, ?)",
                         {setting.key, setting.value});
    }
  }
  return {};
}

base::Error Store::Close() {
  {
    std::lock_guard lock(checkpointMutex_);
    if (checkpointer_) (void)checkpointer_->close();
  }
  return db_->close();
}

}  // namespace store
