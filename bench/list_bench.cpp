// Benchmarks of the visible list: grouping into conversations at 10,000 and 100,000 messages, the work of
// one redraw on 200 rows, the local text match over 200 messages with 100 KB bodies, and the search path
// from a settled keystroke to the hits on a store of 100,000 cached messages.
//
//   <build-dir>/bench/list_bench [--store=DIR] [Google Benchmark flags]
// --store keeps the generated 100,000-row store in DIR (and reuses it when it is there); without it the
// store goes into a temporary directory that is removed at the end. The "Plain" benchmarks are the
// straightforward forms (every message against every group; lower-casing the joined text of every
// message) measured in the same run as a baseline.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/threads.h"
#include "base/text.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

namespace fs = std::filesystem;
using app::Message;

const std::vector<std::string> kWords = {"report", "meeting",  "invoice", "project", "release", "budget", "review",
                                         "周报",   "会议",     "发票",    "项目",    "季度",    "计划",   "预算",
                                         "please", "schedule", "update",  "draft",   "team",    "client", "合同"};

std::string sentence(std::mt19937& random, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    s += kWords[random() % kWords.size()];
  }
  return s;
}

// Mail in threads of one to ten messages linked by In-Reply-To and References, with a fifth of the
// messages carrying no threading headers (joined by subject), over two accounts, newest first.
std::vector<Message> threadedMail(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Message> out;
  out.reserve(n);
  for (std::size_t thread = 0; out.size() < n; ++thread) {
    const std::string topic = sentence(random, 3);
    std::vector<std::string> chain;
    const std::size_t length = 1 + random() % 10;
    for (std::size_t j = 0; j < length && out.size() < n; ++j) {
      Message m;
      m.AccountID = thread % 2 == 0 ? "a1" : "a2";
      m.Folder = "inbox";
      m.UID = static_cast<std::uint32_t>(out.size() + 1);
      const bool headers = random() % 5 != 0;
      m.ID = headers ? fmt::format("<t{}-{}@bench.example>", thread, j) : fmt::format("{}#{}", m.AccountID, m.UID);
      if (headers && !chain.empty()) {
        m.InReplyTo = chain.back();
        m.References = chain;
      }
      if (headers) chain.push_back(m.ID);
      m.Subject = (j == 0 ? "" : "Re: ") + topic;
      m.FromName = "Sender " + std::to_string(random() % 300);
      m.FromEmail = "sender" + std::to_string(random() % 300) + "@example.com";
      m.Preview = sentence(random, 25);
      m.Unread = random() % 4 == 0;
      m.Date = base::Time::fromUnix(1'700'000'000 + static_cast<std::int64_t>(out.size()) * 60 +
                                    static_cast<std::int64_t>(random() % 3600));
      out.push_back(std::move(m));
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Every message compared with every group, as the rule reads.
std::size_t plainConversationCount(std::vector<Message> list) {
  std::stable_sort(list.begin(), list.end(), [](const Message& a, const Message& b) { return a.Date.before(b.Date); });
  std::vector<std::set<std::string>> groups;
  for (const Message& m : list) {
    const std::vector<std::string> keys = app::threadKeys(m);
    std::vector<std::size_t> hit;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (const std::string& k : keys) {
        if (groups[g].contains(k)) {
          hit.push_back(g);
          break;
        }
      }
    }
    if (hit.empty()) {
      groups.emplace_back();
      hit.push_back(groups.size() - 1);
    }
    for (std::size_t i = hit.size(); i-- > 1;) {
      groups[hit[0]].merge(groups[hit[i]]);
      groups.erase(groups.begin() + std::ptrdiff_t(hit[i]));
    }
    groups[hit[0]].insert(keys.begin(), keys.end());
  }
  return groups.size();
}

void BM_BuildConversations(benchmark::State& state) {
  const std::vector<Message> mail = threadedMail(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) {
    // The list handed over is the visible list, made for the call (as threadedMessages does).
    state.PauseTiming();
    std::vector<Message> copy = mail;
    state.ResumeTiming();
    benchmark::DoNotOptimize(app::buildConversations(std::move(copy)));
  }
}
BENCHMARK(BM_BuildConversations)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PlainConversations(benchmark::State& state) {
  const std::vector<Message> mail = threadedMail(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(plainConversationCount(mail));
}
BENCHMARK(BM_PlainConversations)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);

struct ListFixture {
  explicit ListFixture(std::vector<Message> list) : a(app::newApp(shell, false)) {
    a->setup.reset();
    a->accounts = {app::Account{.ID = "a1"}, app::Account{.ID = "a2"}};
    a->activeAccount = "a1";
    a->threadView = true;
    a->replaceMessages(std::move(list), true);
  }
  testing_support::FakeShell shell;
  std::unique_ptr<app::App> a;
};

// The list's share of one redraw: the visible list, the conversation rows and the shown conversation.
void BM_Redraw200(benchmark::State& state) {
  ListFixture f(threadedMail(200, 2));
  f.a->selectRow(3);
  const Message shown = *f.a->selectedMessage();
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.a->visibleMessages());
    benchmark::DoNotOptimize(f.a->threadedMessages());
    benchmark::DoNotOptimize(f.a->threadMessagesFor(&shown));
  }
}
BENCHMARK(BM_Redraw200)->Unit(benchmark::kMicrosecond);

// The same plus what the window adds per redraw: the search check, the cursor, the shown message.
void BM_RedrawWindow200(benchmark::State& state) {
  ListFixture f(threadedMail(200, 2));
  f.a->selectRow(3);
  for (auto _ : state) {
    f.a->ensureSearch();
    f.a->followCursor();
    benchmark::DoNotOptimize(f.a->displayedMessages());
    const std::optional<Message> shown = f.a->selectedMessage();
    benchmark::DoNotOptimize(f.a->threadMessagesFor(shown ? &*shown : nullptr));
  }
}
BENCHMARK(BM_RedrawWindow200)->Unit(benchmark::kMicrosecond);

// 200 messages whose bodies are 100 KB of mixed English and Chinese text.
std::vector<Message> bigBodies() {
  std::vector<Message> list = threadedMail(200, 3);
  std::mt19937 random(4);
  for (Message& m : list) {
    while (m.Body.size() < 100'000) m.Body += sentence(random, 12) + ". Thanks, Mei Lin\n";
  }
  return list;
}

// An absent word; an absent word beside one of the most frequent Chinese words; words found in most
// bodies; a Chinese phrase found in a few; an absent Chinese phrase.
const std::vector<std::string> kQueries = {"xylophone", "ostrich 周报", "Schedule Please Budget", "周报 会议 发票 周报",
                                           "季度报告"};

void BM_LocalTextMatch(benchmark::State& state) {
  ListFixture f(bigBodies());
  f.a->threadView = false;
  f.a->search = kQueries[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(f.a->visibleMessages());
  state.SetLabel(fmt::format("\"{}\": {} of 200 match", f.a->search, f.a->visibleMessages().size()));
}
BENCHMARK(BM_LocalTextMatch)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_PlainTextMatch(benchmark::State& state) {
  const std::vector<Message> list = bigBodies();
  const std::string q = base::toLower(kQueries[static_cast<std::size_t>(state.range(0))]);
  for (auto _ : state) {
    std::size_t found = 0;
    for (const Message& m : list) {
      const std::string text = m.FromName + " " + m.FromEmail + " " + m.Subject + " " + m.Preview + " " + m.Body;
      found += base::toLower(text).find(q) != std::string::npos;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_PlainTextMatch)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// ---- the search path on a store of 100,000 cached messages

std::string gStoreDir;

std::shared_ptr<store::Store> bigStore() {
  static std::shared_ptr<store::Store> db = [] {
    const bool fresh = !fs::exists(fs::path(gStoreDir) / store::kDatabaseFile);
    auto opened = store::Store::Open(base::Context(), gStoreDir);
    if (!opened) std::abort();
    std::shared_ptr<store::Store> s = std::move(*opened);
    if (!fresh) return s;
    std::mt19937 random(5);
    std::uint32_t uid = 0;
    for (int batch = 0; batch < 200; ++batch) {
      std::vector<mail::MessageSummary> rows;
      for (int i = 0; i < 500; ++i) {
        mail::MessageSummary m;
        m.UID = ++uid;
        m.MessageID = fmt::format("m{}@bench.example", uid);
        m.Subject = sentence(random, 5);
        m.From = {"Sender " + std::to_string(random() % 300), "sender" + std::to_string(random() % 300) + "@example.com"};
        m.Preview = sentence(random, 30);
        m.Date = base::Time::fromUnix(1'700'000'000 + uid * 60);
        m.Seen = random() % 3 != 0;
        rows.push_back(std::move(m));
      }
      if (s->SaveSummaries(base::Context(), batch % 2 == 0 ? "a1" : "a2", "inbox", rows)) std::abort();
    }
    if (s->MergeIndex(base::Context())) std::abort();
    return s;
  }();
  return db;
}

const std::vector<std::string> kSearches = {"invoice", "周报", "project update", "sender12@example.com"};

// From the settle timer firing to the hits in the list: Search on a worker, conversion, the update step.
void BM_SearchAfterSettle(benchmark::State& state) {
  ListFixture f({});
  f.a->threadView = false;
  f.a->store = bigStore();
  const std::string query = kSearches[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    f.a->setSearch("");
    f.a->setSearch(query);
    f.shell.advance(f.a->limits.searchSettle);
    f.shell.drain();
    const auto start = std::chrono::steady_clock::now();
    f.shell.runWorkers();
    f.shell.drain();
    benchmark::DoNotOptimize(f.a->displayedMessages());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetLabel(fmt::format("\"{}\": {} hits", query, f.a->searchHits.size()));
}
BENCHMARK(BM_SearchAfterSettle)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string keep;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--store=")) {
      keep = std::string(arg.substr(8));
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::string temp;
  if (keep.empty()) {
    temp = (fs::temp_directory_path() / "ostra-list-bench-XXXXXX").string();
    if (::mkdtemp(temp.data()) == nullptr) return 1;
    gStoreDir = temp;
  } else {
    gStoreDir = keep;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!temp.empty()) fs::remove_all(temp);
  return 0;
}
