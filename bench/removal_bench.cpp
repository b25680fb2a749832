// Benchmark of removing a large account: App::removeAccount on the deterministic shell with a real cache,
// printing medians of three runs.
//
//   <build-dir>/bench/removal_bench [--rows=N] [--keep=DIR | --reuse=DIR]
// --rows sets the messages of the removed account (default 100000, each with a 2 KB plain body in the
// full-text index); a second account keeps 2,000. --keep leaves the generated cache in DIR, --reuse starts
// from one that an earlier --keep left there (same --rows). Every run removes the account from its own copy.
//
// Measured per run:
//   - the total time from removeAccount until nothing of the account is left,
//   - the longest main-loop step (removeAccount itself and every step posted back),
//   - the longest worker task (one deletion step, including the copy of the write-ahead log into the
//     database file that follows it on a connection of its own, without holding the shared one),
//   - the longest wait of another caller, which bounds how long a removal step holds the connection: a
//     thread that reads the other account's inbox list in a loop during the whole removal (one call
//     waits behind at most one step, as turns go in order of arrival), as the window and a sync would,
// and, for comparison, one DELETE of all the account's messages in a single statement, which is what held
// the main loop before (and the connection for everyone).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "base/context.h"
#include "base/time.h"
#include "bench_support.h"
#include "mail/messages.h"
#include "store/database.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using benchdata::check;

constexpr const char* kRemoved = "work@corp.example.cn";
constexpr const char* kKept = "me@qq.com";
constexpr std::uint32_t kKeptMessages = 2000;

mail::MessageSummary summaryOf(std::uint32_t uid, std::mt19937& random) {
  mail::MessageSummary s;
  s.UID = uid;
  s.MessageID = fmt::format("{:08x}.{}@mail.example.com", random(), uid);
  s.From = {fmt::format("发件人 {}", random() % 300), fmt::format("sender{}@example.com", random() % 300)};
  s.Subject = random() % 2 ? fmt::format("项目进度汇报：第{}周工作总结", uid % 52) : fmt::format("Weekly report {}", uid);
  s.Preview = "您好，请查收本周的进度与下周的安排。Please find the minutes attached.";
  s.Date = base::Time::fromUnix(1'610'000'000 + std::int64_t(uid) * 900 + std::int64_t(random() % 600));
  s.Seen = random() % 10 != 0;
  return s;
}

// Summaries and 2 KB bodies in batches of 500, a folder list, two drafts and two queued messages with files.
void fill(store::Store& s, store::Database& raw, const std::string& account, std::uint32_t rows) {
  const base::Context ctx;
  std::mt19937 random(20240601);
  std::string body;
  while (body.size() < 2000) body += "您好，附件是本周的会议纪要和下周的安排，请查收并反馈意见。Thanks, see you. ";
  for (std::uint32_t start = 1; start <= rows; start += 500) {
    const std::uint32_t end = std::min(rows + 1, start + 500);
    const char* folder = start % 5000 < 4000 ? "inbox" : "archive";
    std::vector<mail::MessageSummary> batch;
    std::vector<store::Statement> bodies;
    for (std::uint32_t uid = start; uid < end; ++uid) {
      batch.push_back(summaryOf(uid, random));
      bodies.push_back({"UPDATE messages SET body_text = ? WHERE account_id = ? AND folder = ? AND uid = ?",
                        {body + std::to_string(uid), account, folder, uid}});
    }
    check(s.SaveSummaries(ctx, account, folder, batch), "save summaries");
    check(raw.transaction(ctx, bodies), "save bodies");
    if ((end - 1) % 20'000 == 0) fmt::print(stderr, "removal_bench: {}: {} messages written\n", account, end - 1);
  }
  check(s.SaveFolders(ctx, account, {{"inbox", "收件箱", "inbox", "INBOX", "inbox", 0, 0},
                                     {"archive", "归档", "archive", "Archive", "archive", 0, 0}}),
        "save folders");
  for (int i = 1; i <= 2; ++i) {
    store::Draft draft{.ID = fmt::format("d-{}-{}", account.size(), i), .AccountID = account, .Subject = "草稿"};
    std::ofstream(fs::path(check(s.DraftDir(draft.ID), "draft dir")) / "01-plan.pdf") << body;
    check(s.SaveDraft(ctx, draft), "save draft");
    store::OutboxItem item{.ID = fmt::format("q-{}-{}", account.size(), i), .AccountID = account, .Payload = "{}"};
    std::ofstream(fs::path(check(s.OutboxDir(item.ID), "outbox dir")) / "01-plan.pdf") << body;
    check(s.Enqueue(ctx, item), "enqueue");
  }
}

void generate(const fs::path& dir, std::uint32_t rows) {
  const base::Context ctx;
  auto s = check(store::Store::Open(ctx, dir.string()), "open");
  auto raw = check(store::Database::open((dir / store::kDatabaseFile).string()), "open raw");
  fill(*s, *raw, kRemoved, rows);
  fill(*s, *raw, kKept, kKeptMessages);
  check(s->MergeIndex(ctx), "merge index");
  check(raw->close(), "close raw");
  check(s->Close(), "close");
}

struct Figures {
  double total = 0;
  double longestMainStep = 0;
  double longestWorkerStep = 0;
  double longestOtherWait = 0;
  double steps = 0;
  double otherCalls = 0;
};

app::Account accountOf(const char* id) {
  app::Account a;
  a.ID = id;
  a.Email = id;
  return a;
}

std::int64_t leftOf(const fs::path& dir, const char* account) {
  auto raw = check(store::Database::open((dir / store::kDatabaseFile).string()), "open raw");
  std::int64_t total = 0;
  for (const char* table : {"messages", "folders", "drafts", "outbox", "retired_accounts"}) {
    const std::string sql = fmt::format("SELECT count(*) FROM {} WHERE account_id = ?", table);
    const auto rows = check(raw->query(base::Context(), sql, {std::string(account)}), "count");
    total += store::asInteger(rows.front().front());
  }
  return total;
}

Figures removeOnce(const fs::path& dir) {
  testing_support::FakeShell shell;
  shell.dataDir = (dir / "user").string();
  auto a = app::newApp(shell, false);
  a->setup.reset();
  a->accounts = {accountOf(kRemoved), accountOf(kKept)};
  a->activeAccount = kRemoved;
  a->store = check(store::Store::Open(base::Context(), dir.string()), "open");
  a->applyCachedFolders(kRemoved);
  a->loadCachedMessages("inbox");

  Figures f;
  std::atomic<bool> stop{false};
  std::thread other([&] {
    const base::Context ctx;
    while (!stop.load()) {
      const auto started = Steady::now();
      check(a->store->Messages(ctx, kKept, "inbox", 200), "list the other account");
      f.longestOtherWait = std::max(f.longestOtherWait, Millis(Steady::now() - started).count());
      ++f.otherCalls;
    }
  });

  const auto started = Steady::now();
  auto timed = [](auto&& fn) {
    const auto t = Steady::now();
    fn();
    return Millis(Steady::now() - t).count();
  };
  f.longestMainStep = timed([&] { a->removeAccount(kRemoved); });
  for (;;) {
    // The steps posted back so far (a few at most, each timed with those it posts).
    while (shell.pending() > 0) {
      f.longestMainStep = std::max(f.longestMainStep, timed([&] { shell.drain(); }));
    }
    bool ran = false;
    const double step = timed([&] { ran = shell.runNextWorker(); });
    if (!ran) break;
    f.longestWorkerStep = std::max(f.longestWorkerStep, step);
    ++f.steps;
  }
  f.total = Millis(Steady::now() - started).count();
  stop = true;
  other.join();
  if (!a->removingAccounts.empty()) check(base::Error("the removal did not finish"), "remove");
  check(a->store->Close(), "close");
  if (const std::int64_t left = leftOf(dir, kRemoved); left != 0) {
    check(base::errorf("{} rows of the removed account are left", left), "remove");
  }
  return f;
}

// The former way: every message of the account in one statement.
double deleteAtOnce(const fs::path& dir) {
  auto raw = check(store::Database::open((dir / store::kDatabaseFile).string()), "open raw");
  const auto started = Steady::now();
  check(raw->execute(base::Context(), "DELETE FROM messages WHERE account_id = ?", {std::string(kRemoved)}), "delete");
  return Millis(Steady::now() - started).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void copyCache(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = benchdata::parseDatasetOptions(argc, argv, {});
  const auto root = benchdata::datasetRoot(options, "ostra-removal-bench");
  if (!root) return 1;
  const fs::path source = *root / fmt::format("cache-{}", options.rows);
  if (options.reuse.empty()) {
    fs::remove_all(source);
    fmt::print(stderr, "removal_bench: generating {} messages with bodies in {}\n", options.rows, source.string());
    generate(source, options.rows);
  } else if (!fs::exists(source / store::kDatabaseFile)) {
    fmt::print(stderr, "removal_bench: --reuse: {} is missing\n", (source / store::kDatabaseFile).string());
    return 1;
  }

  constexpr int kRuns = 3;
  const fs::path work = *root / "run";
  std::vector<Figures> runs;
  std::vector<double> atOnce;
  for (int run = 0; run < kRuns; ++run) {
    copyCache(source, work);
    runs.push_back(removeOnce(work));
    const Figures& f = runs.back();
    fmt::print("run {}: total {:.0f} ms, {:.0f} worker tasks, longest main-loop step {:.2f} ms, longest worker task "
               "{:.2f} ms, longest call of another caller {:.2f} ms of {:.0f}\n",
               run + 1, f.total, f.steps, f.longestMainStep, f.longestWorkerStep, f.longestOtherWait, f.otherCalls);
    copyCache(source, work);
    atOnce.push_back(deleteAtOnce(work));
    fmt::print("run {}: the same messages in one DELETE: {:.0f} ms\n", run + 1, atOnce.back());
  }
  fs::remove_all(work);

  auto of = [&](double Figures::*field) {
    std::vector<double> values;
    for (const Figures& f : runs) values.push_back(f.*field);
    return median(values);
  };
  fmt::print("\nremoval of {} messages with 2 KB bodies (medians of {} runs):\n", options.rows, kRuns);
  fmt::print("  total until nothing is left         {:9.0f} ms\n", of(&Figures::total));
  fmt::print("  longest main-loop step              {:9.2f} ms\n", of(&Figures::longestMainStep));
  fmt::print("  longest worker task                  {:9.2f} ms\n", of(&Figures::longestWorkerStep));
  fmt::print("  longest call of another caller      {:9.2f} ms (its wait for the connection included)\n",
             of(&Figures::longestOtherWait));
  fmt::print("  deletion steps                      {:9.0f}\n", of(&Figures::steps));
  fmt::print("  one DELETE of all its messages      {:9.0f} ms (held the connection, and before, the main loop)\n",
             median(atOnce));
  if (options.keep.empty() && options.reuse.empty()) fs::remove_all(*root);
  return 0;
}
