// Benchmarks of the cached listing: a folder and the unified inbox filled from a large cache, printing medians.
//
//   <build-dir>/bench/app_cache_bench [--rows=N] [--keep=DIR | --reuse=DIR] [Google Benchmark flags]
// --rows sets how many messages the cache holds (default 100000, over two accounts), --keep leaves the
// generated cache in DIR, --reuse measures a cache that an earlier --keep left there (same --rows).
//
// The cache is written with the store's own operations: summaries in batches of 500 per folder, and a 2 KB
// plain body for every message (a cache where everything was read once, the largest table to scan).
// Measured, each through App::loadCachedMessages including the conversion into list rows:
//   - a folder (the active account's inbox, limit 200) with its badge, warm and first after opening,
//   - the unified inbox with its unread count across accounts, warm and first after opening,
// and, for reference, the store calls beneath them. "First after opening" opens the store anew before each
// measured call (the file stays in the operating system's page cache; SQLite's own cache starts empty).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "base/context.h"
#include "bench_support.h"
#include "base/time.h"
#include "mail/messages.h"
#include "store/database.h"
#include "store/message_queries.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kWork = "me@corp.example.cn";
constexpr const char* kHome = "me@qq.com";

using benchdata::check;

// Where message n lives: most mail in the work account's inbox, the rest spread like a real mailbox.
std::pair<const char*, const char*> placeOf(std::uint32_t n) {
  const std::uint32_t slot = n % 100;
  if (slot < 62) return {kWork, "inbox"};
  if (slot < 72) return {kWork, "sent"};
  if (slot < 80) return {kWork, "archive"};
  if (slot < 83) return {kWork, "Projects/2024"};
  if (slot < 96) return {kHome, "inbox"};
  return {kHome, "sent"};
}

mail::MessageSummary summaryOf(std::uint32_t n, std::uint32_t total, std::mt19937& random) {
  mail::MessageSummary s;
  s.UID = n + 1;
  s.MessageID = fmt::format("{:08x}.{}@mail.example.com", random(), n);
  s.From = {fmt::format("发件人 {}", random() % 300), fmt::format("sender{}@example.com", random() % 300)};
  s.To = {{"我", placeOf(n).first}};
  if (random() % 4 == 0) s.Cc = {{"同事", fmt::format("colleague{}@example.com", random() % 50)}};
  s.Subject = random() % 2 ? fmt::format("项目进度汇报：第{}周工作总结", n % 52) : fmt::format("Weekly report {}", n);
  if (random() % 3 == 0) {
    s.InReplyTo = fmt::format("{:08x}@mail.example.com", random());
    s.References = {s.InReplyTo};
  }
  s.Preview = std::string(120, 'p') + "，您好，请查收本周的进度与下周的安排。";
  // Three years of mail, oldest first, UIDs and dates growing together as on a server.
  s.Date = base::Time::fromUnix(1'610'000'000 + std::int64_t(n) * (94'000'000 / std::max<std::uint32_t>(total, 1)) +
                                std::int64_t(random() % 600));
  s.Size = 3000 + random() % 200'000;
  s.Seen = random() % 10 != 0;
  s.Flagged = random() % 100 < 3;
  s.HasAttachments = random() % 5 == 0;
  return s;
}

void generate(const fs::path& dir, std::uint32_t rows) {
  const base::Context ctx;
  auto s = check(store::Store::Open(ctx, dir.string()), "open");
  auto raw = check(store::Database::open((dir / store::kDatabaseFile).string()), "open raw");
  std::mt19937 random(20240601);
  const std::string body = [] {
    std::string text;
    while (text.size() < 2000) text += "您好，附件是本周的会议纪要和下周的安排，请查收并反馈意见。Thanks, see you. ";
    return text;
  }();
  for (std::uint32_t start = 0; start < rows; start += 500) {
    std::map<std::pair<std::string, std::string>, std::vector<mail::MessageSummary>> byFolder;
    const std::uint32_t end = std::min(rows, start + 500);
    for (std::uint32_t n = start; n < end; ++n) {
      const auto [account, folder] = placeOf(n);
      byFolder[{account, folder}].push_back(summaryOf(n, rows, random));
    }
    std::vector<store::Statement> bodies;
    for (const auto& [key, summaries] : byFolder) {
      check(s->SaveSummaries(ctx, key.first, key.second, summaries), "save summaries");
      for (const auto& summary : summaries) {
        bodies.push_back({"UPDATE messages SET body_text = ? WHERE account_id = ? AND folder = ? AND uid = ?",
                          {body, key.first, key.second, summary.UID}});
      }
    }
    check(raw->transaction(ctx, bodies), "save bodies");
    if (end % 10'000 == 0) fmt::print(stderr, "app_cache_bench: {} messages written\n", end);
  }
  check(s->MergeIndex(ctx), "merge index");
  check(s->Close(), "close");
}

// An App on a fake shell with the two accounts, the work account active, and the cache of `dir` open.
struct Fixture {
  testing_support::FakeShell shell;
  std::unique_ptr<app::App> a = app::newApp(shell, false);
  fs::path dir;

  explicit Fixture(fs::path cacheDir) : dir(std::move(cacheDir)) {
    app::Account work;
    work.ID = kWork;
    work.Email = kWork;
    app::Account home;
    home.ID = kHome;
    home.Email = kHome;
    a->accounts = {work, home};
    a->activeAccount = kWork;
    reopen();
  }

  void reopen() {
    if (a->store) check(a->store->Close(), "close");
    a->store.reset();
    a->store = check(store::Store::Open(base::Context(), dir.string()), "open store");
  }
};

Fixture& fixture(const fs::path& dir) {
  static Fixture f(dir);
  return f;
}

void registerAll(const fs::path& dir) {
  auto load = [dir](std::string folder, bool reopen) {
    return [dir, folder, reopen](benchmark::State& state) {
      Fixture& f = fixture(dir);
      std::size_t rows = 0;
      for (auto _ : state) {
        if (reopen) {
          state.PauseTiming();
          f.reopen();
          state.ResumeTiming();
        }
        // Alternating folders would measure a folder switch; the same folder measures a reload.
        if (!f.a->loadCachedMessages(folder)) check(base::Error("nothing loaded"), folder.c_str());
        rows = f.a->messages.size();
      }
      state.counters["rows"] = double(rows);
    };
  };
  benchmark::RegisterBenchmark("loadCachedMessages/inbox, warm", load("inbox", false))->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("loadCachedMessages/inbox, first after open", load("inbox", true))
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("loadCachedMessages/unified, warm", load("unified", false))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("loadCachedMessages/unified, first after open", load("unified", true))
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("loadCachedMessages/starred, warm", load("starred", false))
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("store/Messages unified inbox", [dir](benchmark::State& state) {
    Fixture& f = fixture(dir);
    for (auto _ : state) benchmark::DoNotOptimize(check(f.a->store->Messages(base::Context(), "", "", 200), "list"));
  })->Unit(benchmark::kMillisecond);
  for (const char* account : {"", kWork}) {
    const std::string name = fmt::format("store/CountUnread {}", *account ? "one account" : "all accounts");
    benchmark::RegisterBenchmark(name.c_str(), [dir, account](benchmark::State& state) {
      Fixture& f = fixture(dir);
      std::int64_t n = 0;
      for (auto _ : state) n = check(f.a->store->CountUnread(base::Context(), account), "count");
      state.counters["unread"] = double(n);
    })->Unit(benchmark::kMillisecond);
  }
  // What the inbox indexes cost a sync: 100 summaries that are not cached yet, removed again (outside the
  // timing) after each iteration.
  benchmark::RegisterBenchmark("store/SaveSummaries 100 new inbox rows", [dir](benchmark::State& state) {
    Fixture& f = fixture(dir);
    auto cleaner = check(store::Database::open((dir / store::kDatabaseFile).string()), "open cleaner");
    std::mt19937 random(7);
    std::vector<mail::MessageSummary> batch;
    constexpr std::uint32_t kFirstNew = 50'000'000;
    for (std::uint32_t i = 0; i < 100; ++i) batch.push_back(summaryOf(kFirstNew + i, kFirstNew, random));
    for (auto _ : state) {
      check(f.a->store->SaveSummaries(base::Context(), kWork, "inbox", batch), "save summaries");
      state.PauseTiming();
      check(cleaner->execute(base::Context(), "DELETE FROM messages WHERE uid > ?", {kFirstNew}), "clean up");
      state.ResumeTiming();
    }
  })->Iterations(20)->Unit(benchmark::kMillisecond);
}

// The query plans of the statements the store runs for the listing, so a run shows which index serves each.
void printPlans(const fs::path& dir) {
  const base::Context ctx;
  auto db = check(store::Database::open((dir / store::kDatabaseFile).string()), "open for plans");
  for (const store::Statement& statement :
       {store::listMessagesStatement(kWork, "inbox", 200), store::listMessagesStatement("", "", 200),
        store::countUnreadStatement(""), store::countUnreadStatement(kWork)}) {
    fmt::print("{}\n", statement.sql);
    for (const auto& row : check(db->query(ctx, "EXPLAIN QUERY PLAN " + statement.sql, statement.args), "plan")) {
      fmt::print("    {}\n", store::asText(row.back()));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = benchdata::parseDatasetOptions(
      argc, argv, {"--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"});
  const auto root = benchdata::datasetRoot(options, "ostra-app-cache-bench");
  if (!root) return 1;
  const fs::path dir = *root / fmt::format("cache-{}", options.rows);
  if (options.reuse.empty()) {
    fs::remove_all(dir);
    fmt::print(stderr, "app_cache_bench: generating {} messages in {}\n", options.rows, dir.string());
    generate(dir, options.rows);
  } else if (!fs::exists(dir / store::kDatabaseFile)) {
    fmt::print(stderr, "app_cache_bench: --reuse: {} is missing\n", (dir / store::kDatabaseFile).string());
    return 1;
  }

  registerAll(dir);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printPlans(dir);
  if (options.keep.empty() && options.reuse.empty()) fs::remove_all(*root);
  return 0;
}
