// Outbox benchmarks on the deterministic shell: the send button's click until the compose window is gone
// with 25 MiB attached, the peak memory of a pass sending that message (in a forked child, against an
// idle child), and a pass draining 100 small messages on loopback. bench/outbox_bench.sh starts the
// servers: the test environment's Dovecot and SMTP, and a sink that takes messages past the test SMTP
// server's 25 MiB limit.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/app.h"
#include "app/compose_state.h"
#include "app/setup_fields.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::map<std::string, std::string> settings() {
  std::map<std::string, std::string> kv;
  const char* dir = std::getenv("OSTRA_TESTENV_DIR");
  std::ifstream in(std::string(dir ? dir : "/nonexistent") + "/env");
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

struct Bench {
  testing_support::FakeShell shell;
  std::unique_ptr<app::App> app = app::newApp(shell, false);
  fs::path dir;

  explicit Bench(int smtpPort) {
    static const auto kv = settings();
    dir = fs::temp_directory_path() / ("ostra-outbox-bench-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    app->win = shell.createWindow(app::WindowRole::Main, app::mainWindowOptions());
    app::Account a;
    a.ID = "bench";
    a.Name = "Bench";
    a.Email = "bench-" + std::to_string(::getpid()) + "@example.test";
    a.Username = a.Email.substr(0, a.Email.find('@'));
    a.SMTP = {"127.0.0.1", smtpPort, "none"};
    if (kv.contains("OSTRA_TEST_IMAP_PLAIN_PORT")) a.IMAP = {"127.0.0.1", std::stoi(kv.at("OSTRA_TEST_IMAP_PLAIN_PORT")), "none"};
    app->accounts = {a};
    app->activeAccount = "bench";
    app->secrets["bench"] = kv.contains("OSTRA_TEST_IMAP_PASSWORD") ? kv.at("OSTRA_TEST_IMAP_PASSWORD") : "x";
    auto opened = store::Store::Open(base::Context().withTimeout(10s), (dir / "cache").string());
    if (!opened) std::abort();
    app->store = std::move(*opened);
    app->cacheDir = (dir / "cache").string();
  }
  ~Bench() {
    settle();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void settle() {
    for (int i = 0; i < 8; ++i) {
      shell.drain();
      shell.runWorkers();
    }
  }
  void compose(const std::string& subject, const base::SharedBytes& attachment) {
    app->openCompose();
    app->compose->to = "Receiver <receiver@example.test>";
    app->compose->subject = subject;
    app->compose->body = "body of " + subject;
    if (!attachment.empty()) {
      mail::Attachment a;
      a.Filename = "big.bin";
      a.ContentType = "application/octet-stream";
      a.Size = static_cast<std::int64_t>(attachment.size());
      a.Data = attachment;
      app->compose->attachments = {a};
    }
  }
};

const base::SharedBytes& bigAttachment() {
  static const base::SharedBytes bytes = [] {
    std::string data(26'214'400, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (char& c : data) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    return base::SharedBytes(std::move(data));
  }();
  return bytes;
}

int port(const char* key) {
  static const auto kv = settings();
  if (const char* env = std::getenv(key)) return std::atoi(env);
  return kv.contains(key) ? std::stoi(kv.at(key)) : 0;
}

// From the click to the closed window; the files are written after, on the worker, outside the timing.
void BM_QueueWith25MiBClosesTheCompose(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Bench b(1);
    b.compose("25 MiB", bigAttachment());
    state.ResumeTiming();
    b.app->sendCompose();
    if (b.app->compose || b.app->composeWin) state.SkipWithError("the compose is still open");
    state.PauseTiming();
    b.settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_QueueWith25MiBClosesTheCompose)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Peak resident memory, in MB, of a child that lets the queued items fall due and runs the pass the send
// timer starts; a child doing the same over an empty outbox is the idle process.
double childPassPeakMB(Bench& b, int expectSent) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    b.shell.advance(6s);
    b.settle();
    std::_Exit(b.app->lastOutboxPass.sent == expectSent ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PassSending25MiBPeakMemory(benchmark::State& state) {
  const int sink = port("OSTRA_BENCH_SINK_PORT");
  if (sink == 0) {
    state.SkipWithError("no sink SMTP server (run bench/outbox_bench.sh)");
    return;
  }
  const base::SharedBytes& attachment = bigAttachment();  // resident in both children alike
  for (auto _ : state) {
    Bench idle(sink);
    const double idlePeak = childPassPeakMB(idle, 0);
    Bench b(sink);
    b.compose("25 MiB", attachment);
    b.app->sendCompose();
    b.settle();
    const double peak = childPassPeakMB(b, 1);
    if (idlePeak < 0 || peak < 0) {
      state.SkipWithError("a pass failed");
      return;
    }
    state.counters["idle_MB"] = idlePeak;
    state.counters["peak_over_idle_MB"] = peak - idlePeak;
  }
}
BENCHMARK(BM_PassSending25MiBPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_Drain100SmallMessages(benchmark::State& state) {
  const int smtp = port("OSTRA_TEST_SMTP_PLAIN_PORT");
  if (smtp == 0) {
    state.SkipWithError("test environment not running (run bench/outbox_bench.sh)");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    Bench b(smtp);
    for (int i = 0; i < 100; ++i) {
      mail::Outgoing m;
      m.From = {"Bench", b.app->accounts[0].Email};
      m.To = {{"", b.app->accounts[0].Username + "-to@example.test"}};
      m.Subject = "small " + std::to_string(i);
      m.Text = "a small message";
      b.app->enqueueOutboxAfter(b.app->accounts[0], 0ms, m, [](base::Result<std::string>) {});
    }
    b.settle();
    state.ResumeTiming();
    b.app->retryOutbox();
    b.settle();
    state.PauseTiming();
    if (b.app->lastOutboxPass.sent != 100) state.SkipWithError("not every message went out");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Drain100SmallMessages)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
