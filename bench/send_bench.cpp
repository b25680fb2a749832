// Sending and discovery benchmarks: Discover answered from a preset and from the cache, a domain with
// nothing configured where every candidate refuses at once, MIME writing throughput, and Send of 10 MiB
// of attachments with the Sent copy against the test environment (bench/send_bench.sh starts it).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "mail/discovery/discovery.h"
#include "mail/send/send.h"

namespace {

using namespace std::chrono_literals;

// Reads the test environment's settings as key=value lines from "env" in $OSTRA_TESTENV_DIR, or in
// /tmp/ostra-bench-send-<uid> when that variable is unset. A missing file gives an empty map, so
// callers fall back to defaults or skip.
std::map<std::string, std::string> settings() {
  std::map<std::string, std::string> kv;
  const char* dir = std::getenv("OSTRA_TESTENV_DIR");
  std::ifstream in(std::string(dir ? dir : "/tmp/ostra-bench-send-" + std::to_string(getuid())) + "/env");
  for (std::string line; std::getline(in, line);) {
    // Splits at the first '=', so "A=b=c" gives A -> "b=c". Lines without '=' are ignored, and a
    // repeated key keeps its last value.
    if (auto eq = line.find('='); eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

// Every connection refused at once: HTTPS, probes and DNS all go to a loopback port nobody listens on
// (the test environment's DNS server when it runs, so SRV lookups get real "no such name" answers).
mail::DiscoveryOptions refusingEverywhere(mail::DiscoveryCache* cache) {
  // Static, so the file is read once, on the first call; later edits to it are not seen by this
  // process.
  static const auto kv = settings();
  mail::DiscoveryOptions options;
  // Falls back to port 1 when the environment gives none; std::stoi throws on a value that is not
  // a number.
  const int closed = kv.contains("OSTRA_TEST_CLOSED_PORT") ? std::stoi(kv.at("OSTRA_TEST_CLOSED_PORT")) : 1;
  options.connectTo = {{"", 0, "127.0.0.1", closed}};
  options.resolver.servers = kv.contains("OSTRA_TEST_DNS_SERVER") ? kv.at("OSTRA_TEST_DNS_SERVER") : "127.0.0.1:1";
  options.ispdbHost = "ispdb.test";
  options.cache = cache;
  return options;
}

void BM_DiscoverPreset(benchmark::State& state) {
  for (auto _ : state) {
    mail::DiscoveryCache cache;  // empty every time: the preset table answers
    auto found = mail::Discover(base::Context(), "someone@qq.com", refusingEverywhere(&cache));
    // Checking Source fails the run when the answer came from anywhere but the preset table, so
    // only the preset path is timed.
    if (!found || found->Source != "provider preset") {
      state.SkipWithError("preset not found");
      return;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DiscoverPreset)->Unit(benchmark::kMicrosecond);

void BM_DiscoverCached(benchmark::State& state) {
  // The entry is stored once, before the loop, under "corp.test", the domain of the address below.
  // Every iteration is answered from it, and the refusing options leave no other source to
  // succeed.
  mail::DiscoveryCache cache;
  mail::discoveryResult entry;
  entry.account.IMAP = {"imap.corp.test", 993, "ssl"};
  entry.account.SMTP = {"smtp.corp.test", 465, "ssl"};
  entry.source = "Mozilla autoconfig";
  entry.usernameTemplate = "%EMAILLOCALPART%";
  cache.store("corp.test", entry);
  for (auto _ : state) {
    auto found = mail::Discover(base::Context(), "Zhang.San@corp.test", refusingEverywhere(&cache));
    if (!found) {
      state.SkipWithError(found.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DiscoverCached)->Unit(benchmark::kMicrosecond);

void BM_DiscoverNothingConfigured(benchmark::State& state) {
  for (auto _ : state) {
    mail::DiscoveryCache cache;
    auto result = mail::Discover(base::Context().withTimeout(45s), "someone@nothing.test", refusingEverywhere(&cache));
    // Passes only when Discover fails with ErrNoAutomaticConfig. Any success, or another error
    // such as running out the 45 s limit, skips the benchmark.
    if (result || !base::is(result.error(), mail::ErrNoAutomaticConfig())) {
      state.SkipWithError("expected no configuration");
      return;
    }
  }
}
// Real time and five fixed iterations, because each run waits on refused connections and DNS
// answers rather than on the CPU.
BENCHMARK(BM_DiscoverNothingConfigured)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Builds four attachments of totalBytes/4 each, all with the same deterministic bytes, so 10 MiB
// gives four 2,621,440-byte parts. Any remainder of the division by 4 is dropped, and the text and
// HTML bodies add about 4 KB on top.
mail::Outgoing messageWithAttachments(std::size_t totalBytes) {
  mail::Outgoing m;
  m.From = {"李雷", "li@example.test"};
  m.To = {{"Han", "han@example.test"}};
  m.Subject = "季度报告 quarterly report";
  m.Text = std::string(2000, 'x') + "\n正文\n";
  m.HTML = "<p>" + std::string(2000, 'y') + "</p>";
  std::string data;
  data.reserve(totalBytes / 4);
  for (std::size_t i = 0; i < totalBytes / 4; ++i) data += static_cast<char>((i * 131 + 7) % 256);
  for (int i = 0; i < 4; ++i) m.Attachments.push_back({.Filename = "part" + std::to_string(i) + ".bin", .Data = data});
  return m;
}

void BM_BuildOutgoingMessage(benchmark::State& state) {
  // range(0) is in MiB: Arg(10) << 20 is 10,485,760 bytes.
  const mail::Outgoing m = messageWithAttachments(static_cast<std::size_t>(state.range(0)) << 20);
  std::size_t written = 0;
  for (auto _ : state) {
    auto built = mail::buildOutgoingMessage(m);
    if (!built) {
      state.SkipWithError(built.error().message().c_str());
      return;
    }
    written = built->bytes.size();
    benchmark::DoNotOptimize(built);
  }
  // Throughput counts the attachment and body bytes given, not the (larger) encoded output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (state.range(0) << 20));
  // Taken from the last iteration only, and in MiB.
  state.counters["output_MiB"] = static_cast<double>(written) / (1 << 20);
}
BENCHMARK(BM_BuildOutgoingMessage)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_SendWithSentCopy(benchmark::State& state) {
  static const auto kv = settings();
  // Only the SMTP port is checked here. The other keys are read with at(), which throws if the
  // file lacks them.
  if (!kv.contains("OSTRA_TEST_SMTP_SSL_PORT")) {
    state.SkipWithError("SMTP test server not running (see bench/send_bench.sh)");
    return;
  }
  mail::Account account;
  account.Name = "Bench";
  account.Email = "bench-sender@example.test";
  account.Username = "bench-sender";
  account.IMAP = {kv.at("OSTRA_TEST_IMAP_HOST"), std::stoi(kv.at("OSTRA_TEST_IMAP_SSL_PORT")), "ssl"};
  account.SMTP = {kv.at("OSTRA_TEST_SMTP_HOST"), std::stoi(kv.at("OSTRA_TEST_SMTP_SSL_PORT")), "ssl"};
  mail::Outgoing m = messageWithAttachments(10 << 20);
  m.From = {};
  m.To = {{"", "bench-recipient@example.test"}};
  const mail::SendOptions options{kv.at("OSTRA_TEST_CA_FILE")};
  for (auto _ : state) {
    // Every iteration performs a full send under a 60 s limit. The first error ends the run with
    // its message.
    if (base::Error e = mail::Send(base::Context().withTimeout(60s), account, kv.at("OSTRA_TEST_IMAP_PASSWORD"), m, options)) {
      state.SkipWithError(e.message().c_str());
      return;
    }
  }
  // Counts the 10 MiB of attachments per send, not the larger encoded message.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (10 << 20));
}
BENCHMARK(BM_SendWithSentCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
