// Opening the cache: directory, file, schema, full-text index, reopening, and files that cannot be used.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "store_fixture.h"

namespace {

using storetest::ScratchDir;
using storetest::StoreTest;
namespace fs = std::filesystem;

// Runs one query and records a non-fatal failure on error, then returns no rows so the caller's
// comparison fails instead of reading an empty result.
std::vector<store::Row> rowsOf(store::Database& db, const std::string& sql) {
  auto rows = db.query(base::Context(), sql);
  if (!rows) ADD_FAILURE() << sql << ": " << rows.error();
  return rows ? *rows : std::vector<store::Row>{};
}

// "name type notnull default pk" for every column of a table, in order.
std::vector<std::string> columnsOf(store::Database& db, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& row : rowsOf(db, "PRAGMA table_info(" + table + ")")) {
    out.push_back(store::asText(row[1]) + " " + store::asText(row[2]) + " " + store::asText(row[3]) + " " +
                  (row[4].isNull() ? "-" : store::asText(row[4])) + " " + store::asText(row[5]));
  }
  return out;
}

// "column[ DESC]" for every key column of an index, in order.
std::vector<std::string> indexColumnsOf(store::Database& db, const std::string& index) {
  std::vector<std::string> out;
  for (const auto& row : rowsOf(db, "PRAGMA index_xinfo(" + index + ")")) {
    if (store::asInteger(row[5]) == 0) continue;  // not a key column
    out.push_back(store::asText(row[2]) + (store::asInteger(row[3]) ? " DESC" : ""));
  }
  return out;
}

TEST_F(StoreTest, OpenCreatesAPrivateDirectoryAndTheDatabaseFile) {
  ScratchDir scratch;
  const std::string dir = scratch.sub("user/data/cache");
  auto opened = store::Store::Open(ctx_, dir);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->Dir(), dir);
  EXPECT_TRUE((*opened)->FTS());
  // Each missing level, including the intermediate ones, must be created with mode 0700. Masking
  // with 0777 drops the file-type bits that stat puts in st_mode.
  for (const std::string& path : {scratch.sub("user"), scratch.sub("user/data"), dir}) {
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
  }
  EXPECT_TRUE(fs::is_regular_file(dir + "/ostra-mail.db"));
  // A falsy error means success, so Close must report nothing.
  EXPECT_FALSE((*opened)->Close());
}

TEST_F(StoreTest, SchemaIsCreatedAsSpecified) {
  auto db = raw();
  EXPECT_EQ(store::asText(rowsOf(*db, "PRAGMA journal_mode").at(0).at(0)), "wal");

  EXPECT_EQ(columnsOf(*db, "folders"),
            (std::vector<std::string>{"account_id TEXT 1 - 1", "id TEXT 1 - 2", "name TEXT 1 - 0",
                                      "icon TEXT 1 '' 0", "remote TEXT 1 '' 0", "special TEXT 1 '' 0",
                                      "unread INTEGER 1 0 0", "total INTEGER 1 0 0"}));
  EXPECT_EQ(columnsOf(*db, "messages"),
            (std::vector<std::string>{
                "account_id TEXT 1 - 1", "folder TEXT 1 - 2", "uid INTEGER 1 - 3", "message_id TEXT 1 '' 0",
                "in_reply_to TEXT 1 '' 0", "refs TEXT 1 '' 0", "from_name TEXT 1 '' 0", "from_email TEXT 1 '' 0",
                "to_addrs TEXT 1 '' 0", "cc_addrs TEXT 1 '' 0", "subject TEXT 1 '' 0", "preview TEXT 1 '' 0",
                "date INTEGER 1 0 0", "size INTEGER 1 0 0", "seen INTEGER 1 0 0", "flagged INTEGER 1 0 0",
                "has_attachments INTEGER 1 0 0", "body_text TEXT 0 - 0", "body_html TEXT 0 - 0",
                "cached_at INTEGER 1 0 0"}));
  EXPECT_EQ(columnsOf(*db, "drafts"),
            (std::vector<std::string>{"id TEXT 0 - 1", "account_id TEXT 1 '' 0", "to_addrs TEXT 1 '' 0",
                                      "cc_addrs TEXT 1 '' 0", "bcc_addrs TEXT 1 '' 0", "subject TEXT 1 '' 0",
                                      "body TEXT 1 '' 0", "in_reply_to TEXT 1 '' 0", "refs TEXT 1 '' 0",
                                      "attachments TEXT 1 '' 0", "updated_at INTEGER 1 0 0"}));
  EXPECT_EQ(columnsOf(*db, "outbox"),
            (std::vector<std::string>{"id TEXT 0 - 1", "account_id TEXT 1 '' 0", "payload TEXT 1 '' 0",
                                      "attachments TEXT 1 '' 0", "attempts INTEGER 1 0 0", "last_error TEXT 1 '' 0",
                                      "next_attempt INTEGER 1 0 0", "created_at INTEGER 1 0 0",
                                      "state TEXT 1 'queued' 0", "failure TEXT 1 '' 0"}));

  EXPECT_EQ(indexColumnsOf(*db, "messages_folder_date"),
            (std::vector<std::string>{"account_id", "folder", "date DESC", "uid DESC"}));
  EXPECT_EQ(indexColumnsOf(*db, "messages_flagged"), (std::vector<std::string>{"account_id", "flagged", "date DESC"}));
  EXPECT_EQ(indexColumnsOf(*db, "drafts_account"), (std::vector<std::string>{"account_id", "updated_at DESC"}));
  EXPECT_EQ(indexColumnsOf(*db, "outbox_due"), (std::vector<std::string>{"next_attempt"}));

  // Virtual-table columns carry no declared type. The empty type field therefore leaves two spaces
  // between the name and "0".
  EXPECT_EQ(columnsOf(*db, "messages_fts"),
            (std::vector<std::string>{"subject  0 - 0", "sender  0 - 0", "preview  0 - 0", "body  0 - 0"}));
  // sqlite_schema keeps the CREATE statement as written, so the tokenizer option can be checked as
  // text.
  const auto fts = rowsOf(*db, "SELECT sql FROM sqlite_schema WHERE name = 'messages_fts'");
  ASSERT_EQ(fts.size(), 1u);
  EXPECT_NE(store::asText(fts[0][0]).find("tokenize = 'trigram'"), std::string::npos);
  std::vector<std::string> triggers;
  // Ordering by name makes the expected list alphabetical, not the order in which the triggers
  // were created.
  for (const auto& row : rowsOf(*db, "SELECT name FROM sqlite_schema WHERE type = 'trigger' AND name LIKE "
                                     "'messages_fts%' ORDER BY name")) {
    triggers.push_back(store::asText(row[0]));
  }
  EXPECT_EQ(triggers, (std::vector<std::string>{"messages_fts_delete", "messages_fts_insert", "messages_fts_update"}));

  // Accounts being removed, and the triggers that refuse their writes on every table that names an account.
  // The key of a table WITHOUT ROWID is NOT NULL.
  EXPECT_EQ(columnsOf(*db, "retired_accounts"), (std::vector<std::string>{"account_id TEXT 1 - 1"}));
  std::vector<std::string> refusals;
  // ORDER BY 1 sorts on the joined "table trigger" text, which groups the triggers by table and
  // then by name.
  for (const auto& row : rowsOf(*db, "SELECT tbl_name || ' ' || name FROM sqlite_schema WHERE type = 'trigger' AND "
                                     "name LIKE '%refuse_removed%' ORDER BY 1")) {
    refusals.push_back(store::asText(row[0]));
  }
  EXPECT_EQ(refusals, (std::vector<std::string>{
                          "drafts drafts_refuse_removed_insert", "drafts drafts_refuse_removed_update",
                          "folders folders_refuse_removed_insert", "folders folders_refuse_removed_update",
                          "messages messages_refuse_removed_insert", "messages messages_refuse_removed_update",
                          "outbox outbox_refuse_removed_insert", "outbox outbox_refuse_removed_update"}));
}

// Writes a file that SQLite cannot use as the database.
void writeFile(const std::string& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
  // The default trunc mode replaces any earlier contents. Callers can pass another mode to change
  // that.
  std::ofstream out(path, std::ios::binary | std::ios::out | mode);
  out << bytes;
}

TEST(StoreOpen, UnusableFilesAndDirectories) {
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> prepare;
    std::string dir;
    std::string error;
  };
  // Each case prepares a fresh scratch directory, names the directory to open (empty means the
  // scratch root), and gives the exact error text.
  const Case cases[] = {
      {"not a database",
       [](const ScratchDir& d) { writeFile(d.sub("ostra-mail.db"), std::string(8192, 'x')); },
       "",
       "store: enable WAL: file is not a database"},
      {"corrupt database",
       [](const ScratchDir& d) {
         // A real database is created first, so the file keeps a valid header and only its schema
         // page is damaged.
         ASSERT_TRUE(store::Store::Open(base::Context(), d.path().string()));
         // Keep the 100-byte file header, scribble over the schema table's page.
         std::fstream f(d.sub("ostra-mail.db"), std::ios::binary | std::ios::in | std::ios::out);
         // The first page starts with the 100-byte file header, and the schema table's b-tree
         // follows it on the same page. Writing from offset 100 overwrites that b-tree while
         // keeping the header.
         f.seekp(100);
         f << std::string(3000, '\x5a');
       },
       "",
       "store: enable WAL: database disk image is malformed"},
      {"database name taken by a directory",
       [](const ScratchDir& d) { fs::create_directory(d.sub("ostra-mail.db")); },
       "",
       "store: open database: unable to open database file"},
      {"directory path runs through a file",
       [](const ScratchDir& d) { writeFile(d.sub("plain-file"), "x"); },
       "plain-file/cache",
       "store: create data directory: mkdir {root}/plain-file: Not a directory"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    c.prepare(scratch);
    // When dir is empty, Open targets the scratch root itself. Otherwise the relative path is
    // joined under it.
    const std::string dir = c.dir.empty() ? scratch.path().string() : scratch.sub(c.dir);
    auto opened = store::Store::Open(base::Context(), dir);
    ASSERT_FALSE(opened) << c.name;
    std::string expected = c.error;
    // The scratch path is random, so "{root}" (6 characters) is replaced after the fact. For
    // example, "mkdir {root}/plain-file" becomes "mkdir /tmp/ostra-store-test-abc123/plain-file".
    if (auto at = expected.find("{root}"); at != std::string::npos) expected.replace(at, 6, scratch.path().string());
    EXPECT_EQ(opened.error().message(), expected) << c.name;
  }
}

// Runs fn as an unprivileged user (permission bits do not stop root) and returns what it printed to the pipe.
std::string asUnprivileged(const std::function<std::string()>& fn) {
  // A forked child shares no memory with the parent, so its string result travels back through a
  // pipe.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const int status = storetest::inChild([&] {
    ::close(fds[0]);
    // Ids are changed only when running as root. The group is set before the user because a
    // process that has dropped root can no longer change its group. Status 2 means the switch
    // failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    const std::string out = fn();
    // Status 3 means the child wrote only part of its output.
    return ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 3;
  });
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // The loop reads until end-of-file (0) or an error (-1), appending each chunk of up to 512
  // bytes.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // A non-zero status replaces the output, so a failed switch or write shows up in the comparison
  // instead of an empty string.
  return status == 0 ? out : "child failed with status " + std::to_string(status);
}

// Reduces the result to a string so it can cross the pipe. Success becomes "opened".
std::string openError(const std::string& dir) {
  auto opened = store::Store::Open(base::Context(), dir);
  return opened ? "opened" : opened.error().message();
}

TEST(StoreOpen, ReadOnlyDirectories) {
  ScratchDir scratch;
  // Others get read and search rights on the root so the unprivileged child can reach the
  // directories below it.
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string empty = scratch.sub("empty");
  const std::string filled = scratch.sub("filled");
  fs::create_directory(empty);
  {
    // The store lives only inside this block and is destroyed before the permissions change,
    // leaving a database file behind in "filled".
    auto s = store::Store::Open(base::Context(), filled);
    ASSERT_TRUE(s) << s.error();
  }
  for (const std::string& dir : {empty, filled}) {
    // No one keeps write permission on either directory, though the owner and others can still
    // list and enter them.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  }
  // With no file present and no right to create one, the open itself fails.
  EXPECT_EQ(asUnprivileged([&] { return openError(empty); }), "store: open database: unable to open database file");
  // The existing file opens, but switching the journal to WAL needs a write, so that step fails.
  EXPECT_EQ(asUnprivileged([&] { return openError(filled); }), "store: enable WAL: attempt to write a readonly database");
  // Creating a directory under a read-only one fails at mkdir, and the path appears in the
  // message.
  EXPECT_EQ(asUnprivileged([&] { return openError(empty + "/sub"); }),
            "store: create data directory: mkdir " + empty + "/sub: Permission denied");
}

}  // namespace
