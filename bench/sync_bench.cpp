// Sync of a large account on the deterministic shell against the test server: the whole `sync` of an inbox
// holding many messages to the updated list, and the main-loop step that applies it (the list, the
// standard folders, the new-mail count and the cursor), printing medians of --runs (default 3).
//
//   <build-dir>/bench/sync_bench USER [--runs=N]     (a running test environment; see bench/sync_bench.sh)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "app/app.h"
#include "bench_testenv.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using benchenv::median;
using benchenv::ms;

using Clock = std::chrono::steady_clock;

struct Run {
  double toList = 0;  // sync() until the list shows the fetched inbox
  double apply = 0;   // the main-loop step that applies it
};

Run measure(const std::map<std::string, std::string>& env, const std::string& user, const std::string& dir,
            bool secondSync) {
  testing_support::FakeShell shell;
  shell.dataDir = dir;
  auto a = app::newApp(shell, false);
  a->setup.reset();
  app::Account account;
  account.ID = user;
  account.Email = user + "@example.test";
  account.Username = user;
  account.IMAP.Host = env.at("OSTRA_TEST_IMAP_HOST");
  account.IMAP.Port = std::stoi(env.at("OSTRA_TEST_IMAP_SSL_PORT"));
  account.IMAP.TLS = "ssl";
  a->accounts = {account};
  a->activeAccount = user;
  a->secrets[user] = env.at("OSTRA_TEST_IMAP_PASSWORD");
  a->network.connect.extraCAFile = env.at("OSTRA_TEST_CA_FILE");
  a->win = shell.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  a->openCache();
  if (!a->store) {
    std::fprintf(stderr, "sync_bench: %s\n", a->cacheErr.c_str());
    std::exit(1);
  }
  if (secondSync) {  // a list, folders and a cursor in place, as after an earlier sync
    a->sync();
    do shell.drain();
    while (shell.runWorkers() > 0);
    a->selectRow(40);
  }

  // The fake shell runs a worker to its end before the steps it posted, so the time to the list also holds
  // the index fold that a real worker does after the list is shown: an upper bound.
  Run run;
  const Clock::time_point start = Clock::now();
  a->sync();
  shell.runNextWorker();
  const Clock::time_point workerDone = Clock::now();
  shell.drain();
  const Clock::time_point applied = Clock::now();
  if (a->status != "刚刚同步" || a->messages.size() != 100) {
    std::fprintf(stderr, "sync_bench: sync did not succeed: %s %s\n", a->status.c_str(), a->err.c_str());
    std::exit(1);
  }
  run.apply = ms(applied - workerDone);
  run.toList = ms(applied - start);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sync_bench USER [--runs=N]\n");
    return 2;
  }
  const std::string user = argv[1];
  int runs = 3;
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--runs=")) runs = std::atoi(argv[i] + 7);
  }
  const auto env = benchenv::testenvSettings("sync_bench");
  const std::filesystem::path work = std::filesystem::temp_directory_path() / fmt::format("sync-bench-{}", getpid());

  for (const bool second : {false, true}) {
    std::vector<double> toList, apply;
    for (int i = 0; i < runs; ++i) {
      const std::string dir = (work / fmt::format("{}-{}", second, i)).string();
      const Run r = measure(env, user, dir, second);
      toList.push_back(r.toList);
      apply.push_back(r.apply);
    }
    fmt::print("{} sync of {}'s inbox (loopback TLS, newest 100), {} runs:\n", second ? "second" : "first", user, runs);
    fmt::print("  sync() to the updated list: median {:.1f} ms (incl. the index fold after the post)\n",
               median(toList));
    fmt::print("  main-loop apply step: median {:.2f} ms (runs {})\n", median(apply),
               fmt::join(apply, ", "));
  }
  std::filesystem::remove_all(work);
  return 0;
}
