// index, list and search: the same sync conversions, cache writes, cached listing and cache search as the
// window, driven from the command line.
#include "cli/cache_commands.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/connection_error.h"
#include "app/folder_model.h"
#include "app/message_model.h"
#include "base/text.h"
#include "cli/cli_shell.h"
#include "store/store.h"

namespace cli {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The replace handler writes invalid UTF-8 in cached text as U+FFFD instead of letting dump throw.
void printLine(const json& j) { std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n'; }

int fail(const std::string& what, const base::Error& err) {
  std::cerr << "ostra: " << what << ": " << err.message() << '\n';
  return 1;
}

base::Result<std::shared_ptr<store::Store>> openStore(const std::string& dir) {
  // Every cache command needs the cache directory; an empty one fails before any store is opened.
  if (dir.empty()) return base::fail(base::errorf("cli: --cache DIR is required"));
  BASE_TRY(auto opened, store::Store::Open(base::Context().withTimeout(std::chrono::seconds(10)), dir));
  return std::shared_ptr<store::Store>(std::move(opened));
}

// Batches of summaries handed from the connection to the thread that writes them, so that fetching the
// next batch and writing this one overlap.
class BatchWriter final {
 public:
  BatchWriter(const base::Context& ctx, store::Store& store, std::string accountID, std::string folderID)
      : ctx_(ctx), store_(store), accountID_(std::move(accountID)), folderID_(std::move(folderID)),
        thread_([this] { run(); }) {}
  // Joins the thread on every way out of runIndex, the early returns too.
  ~BatchWriter() { finish(); }

  // Queues a batch; the first write error, once there is one, stops the walk.
  base::Error add(std::vector<mail::MessageSummary> batch) {
    std::lock_guard lock(mutex_);
    // After the first failed write no batch is taken, and the error returned here ends the walk
    // instead of fetching more.
    if (err_) return err_;
    queue_.push_back(std::move(batch));
    wake_.notify_all();
    return {};
  }
  // Waits for every queued batch; the first write error.
  base::Error finish() {
    {
      std::lock_guard lock(mutex_);
      // Closing wakes run, which still writes every queued batch before it returns; the joinable
      // check makes a second call only return the error.
      closed_ = true;
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return err_;
  }
  [[nodiscard]] std::size_t written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Returns only when closed with an empty queue, so batches queued before finish are written.
      wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::vector<mail::MessageSummary> batch = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released during the write so add can queue the next batch meanwhile.
      lock.unlock();
      const base::Error err = app::cacheSummaries(ctx_, &store_, accountID_, folderID_, batch);
      lock.lock();
      // Only the first error is kept, and a failed batch is not counted in written_.
      if (err && !err_) err_ = err;
      if (!err) written_ += batch.size();
    }
  }

  // A reference, so the caller's Context has to outlive the writer, as ctx does in runIndex.
  const base::Context& ctx_;
  store::Store& store_;
  const std::string accountID_;
  const std::string folderID_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<mail::MessageSummary>> queue_;
  bool closed_ = false;
  base::Error err_;
  std::size_t written_ = 0;
  std::thread thread_;
};

// What the walk stops on once --count summaries arrived.
const base::Error& enough() {
  // A sentinel compared with base::is, so runIndex can tell this stop from a real error.
  static const base::Error& e = base::newSentinel("cli: enough summaries");
  return e;
}

void progress(std::size_t done, std::int64_t total) {
  // Progress goes only to a terminal; the carriage return rewrites the same line each time.
  if (!isatty(STDERR_FILENO)) return;
  std::fprintf(stderr, "\rindexed %zu of %lld", done, static_cast<long long>(total));
  std::fflush(stderr);
}

json messageJSON(const app::Message& m, bool threads) {
  // A zero date prints as time 0.
  json j = {{"id", m.ID},           {"account", m.AccountID}, {"folder", m.Folder},   {"uid", m.UID},
            {"subject", m.Subject}, {"from", m.FromName},     {"fromEmail", m.FromEmail},
            {"time", m.Date.isZero() ? 0 : m.Date.unix()},   {"unread", m.Unread},   {"starred", m.Starred}};
  // Only in thread view, where a row stands for a thread, is the thread's count printed.
  if (threads) j["count"] = m.ThreadCount;
  return j;
}

// An App over the cache with the tool's shell, for reading the cache as the window does.
struct CacheApp {
  // shell is declared first, so the App is built on a constructed shell and destroyed before it.
  CliShell shell;
  std::unique_ptr<app::App> app = app::newApp(shell, false);
};

}  // namespace

int runIndex(const IndexRequest& request) {
  const auto started = Clock::now();
  auto cache = openStore(request.cacheDir);
  if (!cache) return fail("open the cache", cache.error());
  const base::Context ctx = base::Context().withTimeout(std::chrono::seconds(request.timeoutSeconds));
  mail::ConnectOptions connect = request.connect;
  connect.examine = request.folder;
  auto client = mail::Connect(ctx, request.password, request.account, connect);
  if (!client) {
    // The user-facing connection message goes first, then fail adds the raw error.
    std::cerr << app::connectionError(client.error()) << '\n';
    return fail("connect", client.error());
  }
  const std::string& accountID = request.account.ID;
  auto listed = (*client)->ListFolders(ctx);
  if (!listed) return fail("list folders", listed.error());
  std::vector<app::Folder> folders;
  std::optional<app::Folder> target;
  std::int64_t total = 0;
  for (const mail::Folder& f : *listed) {
    folders.push_back(app::fromMailFolder(f));
    // total is the server's message count for the folder, shown as the goal of the progress line
    // with --all.
    if (f.Name == request.folder) target = folders.back(), total = f.Total;
  }
  if (!target) return fail("index", base::errorf("cli: no folder {} on the server", base::quoted(request.folder)));
  // Every listed folder is cached, not only the one indexed.
  if (base::Error err = app::cacheFolders(ctx, cache->get(), accountID, folders)) return fail("cache folders", err);

  BatchWriter writer(ctx, **cache, accountID, target->ID);
  std::size_t fetched = 0;
  base::Error err;
  // Up to 500 summaries come in one SyncFolder call; more, or --all, go through WalkFolder's
  // batches of 500.
  if (!request.all && request.count <= 500) {
    auto summaries = (*client)->SyncFolder(ctx, request.folder, request.count);
    if (!summaries) err = summaries.error();
    else err = writer.add(std::move(*summaries));
  } else {
    // With --all, wanted is SIZE_MAX, so the walk ends only with the folder.
    const std::size_t wanted = request.all ? SIZE_MAX : static_cast<std::size_t>(request.count);
    err = (*client)->WalkFolder(ctx, request.folder, 500, [&](std::vector<mail::MessageSummary> batch) -> base::Error {
      // Trims the batch that passes the wanted count: for --count 1200 the batches bring 500, 500,
      // then 200 of the third 500, fetched reaches 1200 and the walk stops with enough().
      if (batch.size() > wanted - fetched) batch.resize(wanted - fetched);
      fetched += batch.size();
      progress(fetched, request.all ? total : static_cast<std::int64_t>(wanted));
      if (base::Error e = writer.add(std::move(batch))) return e;
      return fetched >= wanted ? enough() : base::Error{};
    });
    // Stopping at the wanted count is success, so that sentinel is cleared.
    if (base::is(err, enough())) err = {};
  }
  (*client)->Close();
  // Waits for the queued batches, so written() counts every row before the report.
  const base::Error writeErr = writer.finish();
  // Ends the progress line; on the SyncFolder path fetched stays 0 and no progress was printed.
  if (isatty(STDERR_FILENO) && fetched > 0) std::fputc('\n', stderr);
  // When both the fetch and a write failed, the fetch error is the one reported.
  if (err) return fail("fetch summaries", err);
  if (writeErr) return fail("cache summaries", writeErr);
  // Many rows written at once leave the full-text index in many small pieces; searches look each one up.
  if (base::Error mergeErr = (*cache)->MergeIndex(ctx)) return fail("merge the index", mergeErr);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  printLine({{"folder", request.folder}, {"cached", writer.written()}, {"seconds", seconds}});
  return 0;
}

int runList(const ListRequest& request) {
  CacheApp c;
  app::App& a = *c.app;
  auto cache = openStore(request.cacheDir);
  if (!cache) return fail("open the cache", cache.error());
  a.store = *cache;
  std::string accountID = request.accountID;
  if (accountID.empty()) {
    // With no account given, the newest cached message across all accounts names the account; a
    // limit of 1 asks for that row only.
    auto newest = a.store->Messages(base::Context().withTimeout(a.limits.cachedListLimit), "", "all", 1);
    if (!newest) return fail("read the cache", newest.error());
    if (newest->empty()) return 0;  // an empty cache lists nothing
    accountID = newest->front().AccountID;
  }
  a.accounts = {app::Account{.ID = accountID}};
  a.activeAccount = accountID;
  a.setup.reset();
  a.threadView = request.threads;
  // Loads the account's cached folders so the name below can be matched against them.
  a.applyCachedFolders(accountID);
  // A server name is accepted for its folder's ID.
  a.folder = request.folder;
  for (const app::Folder& f : a.folders) {
    // Folders whose ID already equals the given name are skipped; when several have it as their
    // server name, the last one wins.
    if (f.ID != request.folder && f.RemoteName == request.folder) a.folder = f.ID;
  }
  a.loadCachedMessages(a.folder);
  const std::vector<app::Message> rows = a.displayedMessages();
  // A limit of 0 or below prints every displayed row.
  for (std::size_t i = 0; i < rows.size() && (request.limit <= 0 || i < static_cast<std::size_t>(request.limit)); ++i) {
    printLine(messageJSON(rows[i], request.threads));
  }
  return 0;
}

int runSearch(const SearchRequest& request) {
  CacheApp c;
  app::App& a = *c.app;
  auto cache = openStore(request.cacheDir);
  if (!cache) return fail("open the cache", cache.error());
  a.store = *cache;
  // The window lists hits of its configured accounts; here those are the accounts the cache holds.
  auto accounts = a.store->CachedAccounts(base::Context().withTimeout(a.limits.cachedListLimit));
  if (!accounts) return fail("read the cache", accounts.error());
  // Each cached account is listed by its ID only.
  for (const std::string& id : *accounts) a.accounts.push_back(app::Account{.ID = id});
  a.setup.reset();
  a.threadView = false;
  // The window waits for typing to settle; a query given whole needs no wait.
  a.limits.searchSettle = std::chrono::milliseconds(0);
  a.search = request.query;
  a.ensureSearch();
  // Pumps the shell until the search step clears searching; the displayed rows are then the hits.
  c.shell.runUntil([&] { return !a.searching; });
  const std::vector<app::Message> rows = a.displayedMessages();
  for (std::size_t i = 0; i < rows.size() && (request.limit <= 0 || i < static_cast<std::size_t>(request.limit)); ++i) {
    printLine(messageJSON(rows[i], false));
  }
  return 0;
}

}  // namespace cli
