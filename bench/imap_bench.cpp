// In-process IMAP benchmarks against the test Dovecot seeded by bench/imap_bench.sh (wall-clock time: the
// work runs on the operation thread of the client, not the benchmark thread): folder listing
// with STATUS, fetch-and-parse throughput of a 20 MiB message, and summary sync.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "mail/imap/imap.h"

namespace {

using namespace std::chrono_literals;

std::map<std::string, std::string> settings() {
  std::map<std::string, std::string> kv;
  const char* dir = std::getenv("OSTRA_TESTENV_DIR");
  std::ifstream in(std::string(dir ? dir : "/tmp/ostra-bench") + "/env");
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

// Implicit TLS unless `plain`: the plain listener shows what the client does when the server's TLS proxy
// is not the limit.
std::unique_ptr<mail::Client> connect(benchmark::State& state, bool plain = false) {
  static const auto kv = settings();
  if (kv.empty()) {
    state.SkipWithError("test environment not running (see bench/imap_bench.sh)");
    return nullptr;
  }
  mail::Account a;
  a.Email = a.Username = "bench";
  a.IMAP = plain ? mail::Server{kv.at("OSTRA_TEST_IMAP_HOST"), std::stoi(kv.at("OSTRA_TEST_IMAP_PLAIN_PORT")), "none"}
                : mail::Server{kv.at("OSTRA_TEST_IMAP_HOST"), std::stoi(kv.at("OSTRA_TEST_IMAP_SSL_PORT")), "ssl"};
  auto client = mail::Connect(base::Context().withTimeout(30s), kv.at("OSTRA_TEST_IMAP_PASSWORD"), a,
                              mail::ConnectOptions{kv.at("OSTRA_TEST_CA_FILE")});
  if (!client) {
    state.SkipWithError(client.error().message().c_str());
    return nullptr;
  }
  return std::move(*client);
}

void BM_ListFolders(benchmark::State& state) {
  auto client = connect(state);
  if (!client) return;
  std::size_t folders = 0;
  for (auto _ : state) {
    auto list = client->ListFolders(base::Context().withTimeout(30s));
    if (!list) {
      state.SkipWithError(list.error().message().c_str());
      return;
    }
    folders = list->size();
  }
  state.counters["folders"] = static_cast<double>(folders);
}
BENCHMARK(BM_ListFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0: implicit TLS, 1: plain. CPU time is the whole process's, so it counts the operation thread.
void BM_FetchAndParseLargeMessage(benchmark::State& state) {
  state.SetLabel(state.range(0) ? "plain" : "TLS");
  auto client = connect(state, state.range(0) != 0);
  if (!client) return;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto message = client->FetchMessage(base::Context().withTimeout(60s), "BenchBig", 1, false);
    if (!message) {
      state.SkipWithError(message.error().message().c_str());
      return;
    }
    bytes += message->Size;
    benchmark::DoNotOptimize(message->Attachments.size());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_FetchAndParseLargeMessage)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Connect, sync the newest N with previews, close: the work of one `ostra sync`, without process start.
void BM_ConnectSyncClose(benchmark::State& state) {
  for (auto _ : state) {
    auto client = connect(state);
    if (!client) return;
    auto list = client->SyncFolder(base::Context().withTimeout(30s), "Bench10k", static_cast<int>(state.range(0)));
    if (!list) {
      state.SkipWithError(list.error().message().c_str());
      return;
    }
    client->Close();
  }
}
BENCHMARK(BM_ConnectSyncClose)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
