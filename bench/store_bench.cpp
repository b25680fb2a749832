// Benchmarks of the local cache store on realistic generated mail (Chinese and English), printing medians.
//
// Run everything with one command from the repository root:
//   bench/store_bench.sh [build-dir]
// (builds the store_bench target in build-dir, default "build", and runs it). The binary alone:
//   <build-dir>/bench/store_bench [--rows=N] [--keep=DIR | --reuse=DIR] [Google Benchmark flags]
// --rows sets the size of the large database (default 100000; checkpoints at 10% and 50% of it),
// --keep leaves the generated databases in DIR instead of a temporary directory that is removed,
// --reuse runs the reads and writes on the databases that an earlier --keep left in DIR (for the same --rows)
// instead of generating them; the write rates and sizes, which come from generating, are then not printed.
// The reuse runs write into those databases (the stores' settings, rows added and removed again): use a copy.
// --benchmark_filter=REGEX picks benchmarks as usual.
//
// Two databases are generated with the store's own operations: one with summaries only (an initial sync)
// and one where every message also has its 2 KB plain body cached. Figures printed at the end (medians):
//   - SaveSummaries of 100 rows into the large database (new rows, and a re-sync of existing rows),
//   - Messages of a folder (limit 200), of "starred", and of the unified inbox, and its unread count,
//   - Search for English words, Chinese phrases and an e-mail address (trigram index), and a
//     two-character Chinese query (LIKE scan) at each checkpoint size of both databases, with its growth,
//   - summary writes per second with the index in place, in batches of 500, and bodies per second,
//   - the database sizes with and without the trigram index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "bench_support.h"
#include "base/time.h"
#include "mail/messages.h"
#include "store/database.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- Generator of realistic rows -------------------------------------------------------------------------

// Words drawn with a Zipf-like law, so that a few are everywhere and most are rare, as in real mail.
class Vocabulary {
 public:
  Vocabulary(std::vector<std::string> words, double exponent) : words_(std::move(words)) {
    std::vector<double> weights;
    for (std::size_t rank = 1; rank <= words_.size(); ++rank) weights.push_back(1.0 / std::pow(double(rank), exponent));
    pick_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }
  const std::string& operator()(std::mt19937& random) { return words_[pick_(random)]; }
  const std::string& at(std::size_t rank) const { return words_[rank]; }

 private:
  std::vector<std::string> words_;
  std::discrete_distribution<std::size_t> pick_;
};

// A vocabulary of `size` words: the first `common` real words keep the top ranks (function words), the other
// real words are spread over random ranks among made-up ones, so that topical words such as "invoice" are as
// rare as they are in real mail rather than all among the most frequent.
template <typename MakeWord>
std::vector<std::string> spreadVocabulary(std::vector<std::string> real, std::size_t common, std::size_t size,
                                          unsigned seed, MakeWord makeWord) {
  std::mt19937 random(seed);
  std::vector<std::string> words(real.begin(), real.begin() + std::ptrdiff_t(common));
  std::vector<std::string> tail;
  while (tail.size() + common + (real.size() - common) < size) tail.push_back(makeWord(random));
  for (std::size_t i = common; i < real.size(); ++i) {
    tail.insert(tail.begin() + std::ptrdiff_t(random() % (tail.size() + 1)), real[i]);
  }
  words.insert(words.end(), tail.begin(), tail.end());
  return words;
}

std::vector<std::string> englishWords(std::size_t size) {
  std::vector<std::string> real{
      "the", "to", "and", "of", "a", "in", "for", "is", "on", "that", "we", "you", "with", "this", "be", "it", "will",
      "are", "please", "as", "at", "from", "our", "have", "can", "by", "not", "or", "all", "your", "if", "let",
      "know", "thanks", "about", "team", "project", "new", "update", "time", "next", "week", "meeting", "review",
      "attached", "report", "plan", "customer", "release", "today", "tomorrow", "data", "server", "design", "budget",
      "schedule", "draft", "feedback", "issue", "change", "order", "account", "question", "support", "contract",
      "price", "notice", "office", "deadline", "agenda", "summary", "version", "test", "build", "quarter", "sales",
      "market", "travel", "hotel", "flight", "training", "policy", "security", "password", "document", "approval",
      "payment", "shipping", "delivery", "warehouse", "supplier", "invoice", "receipt", "refund", "discount",
      "conference", "workshop", "interview", "candidate", "offer", "salary", "holiday", "birthday", "dinner", "lunch",
      "coffee"};
  const char* syllables[] = {"ka", "lo", "mi", "ren", "tor", "van", "sel", "dra", "pe", "qui", "zen", "bor", "lin",
                             "gra", "fu", "mor", "tes", "ral", "xen", "po", "dul", "cri", "ama", "ste"};
  return spreadVocabulary(real, 34, size, 7, [&](std::mt19937& random) {
    std::string w;
    for (int n = 2 + int(random() % 2); n > 0; --n) w += syllables[random() % std::size(syllables)];
    return w;
  });
}

std::vector<std::string> chineseWords(std::size_t size) {
  std::vector<std::string> real{
      "我们", "今天", "已经", "需要", "请", "工作", "时间", "目前", "问题", "明天", "项目", "会议", "进度", "客户",
      "部门", "安排", "确认", "方案", "报告", "预算", "合同", "审批", "通知", "系统", "测试", "上线", "版本", "数据",
      "产品", "市场", "销售", "财务", "报销", "发票", "付款", "采购", "供应商", "物流", "发货", "订单", "培训",
      "招聘", "面试", "总结", "计划", "目标", "质量", "风险", "资源", "支持", "反馈", "建议", "调整", "讨论",
      "纪要", "附件", "文件", "邮件", "回复", "谢谢", "辛苦", "周末", "出差", "酒店", "机票", "假期", "活动",
      "团队", "领导", "同事", "经理", "总监", "公司", "北京", "上海", "深圳", "杭州", "成都", "季度", "年度"};
  const char* chars[] = {"的", "是", "在", "有", "和", "人", "这", "中", "大", "为", "上", "个", "国", "到", "说",
                         "们", "以", "要", "就", "出", "会", "可", "也", "你", "对", "生", "能", "而", "子", "那",
                         "得", "于", "着", "下", "自", "之", "年", "过", "发", "后", "作", "里", "用", "道", "行",
                         "所", "然", "家", "种", "事", "成", "方", "多", "经", "么", "去", "法", "学", "如", "都",
                         "同", "现", "当", "没", "动", "面", "起", "看", "定", "天", "分", "还", "进", "好", "小"};
  return spreadVocabulary(real, 8, size, 11, [&](std::mt19937& random) {
    return std::string(chars[random() % std::size(chars)]) + chars[random() % std::size(chars)];
  });
}

struct Person {
  std::string name;
  std::string email;
};

std::vector<Person> people() {
  const char* chinese[][2] = {{"张伟", "zhangwei"},   {"王芳", "wangfang"}, {"李娜", "lina"},       {"刘洋", "liuyang"},
                              {"陈静", "chenjing"},   {"杨磊", "yanglei"},  {"赵敏", "zhaomin"},    {"黄勇", "huangyong"},
                              {"周杰", "zhoujie"},    {"吴霞", "wuxia"},    {"徐明", "xuming"},     {"孙丽", "sunli"},
                              {"马超", "machao"},     {"胡军", "hujun"},    {"郭静", "guojing"},    {"何平", "heping"}};
  const char* english[][2] = {{"Alice Johnson", "alice.johnson"}, {"Bob Smith", "bob"},        {"Carol White", "carol.w"},
                              {"David Brown", "dbrown"},          {"Emma Davis", "emma"},      {"Frank Miller", "fmiller"},
                              {"Grace Lee", "grace.lee"},         {"Henry Wilson", "hwilson"}, {"GitHub", "notifications"},
                              {"Amazon", "shipment-tracking"},    {"Newsletter", "news"}};
  const char* chineseDomains[] = {"corp.example.cn", "qq.com", "163.com", "partner.example.com.cn"};
  const char* englishDomains[] = {"example.com", "gmail.com", "outlook.com", "vendor.example.org"};
  std::vector<Person> out;
  for (std::size_t d = 0; d < std::size(chineseDomains); ++d) {
    for (const auto& p : chinese) out.push_back({p[0], std::string(p[1]) + "@" + chineseDomains[d]});
  }
  for (std::size_t d = 0; d < std::size(englishDomains); ++d) {
    for (const auto& p : english) out.push_back({p[0], std::string(p[1]) + "@" + englishDomains[d]});
  }
  return out;
}

// One generated message: its summary, where it lives, and a plain-text body of about 2 KB.
struct GeneratedMessage {
  std::string account;
  std::string folder;
  mail::MessageSummary summary;
  std::string body;
};

class MailGenerator {
 public:
  static constexpr std::size_t kBodyBytes = 2048;

  MailGenerator() : english_(englishWords(6000), 1.05), chinese_(chineseWords(4000), 1.05), people_(people()) {
    std::vector<double> weights;
    for (std::size_t rank = 1; rank <= people_.size(); ++rank) weights.push_back(1.0 / double(rank));
    std::shuffle(people_.begin(), people_.end(), random_);
    sender_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  const std::vector<Person>& senders() const { return people_; }

  // Message number n of the mailbox; UIDs and dates grow with n, as they do on a server.
  GeneratedMessage next(std::uint32_t n, std::uint32_t total) {
    GeneratedMessage m;
    const bool chinese = random_() % 100 < 60;
    const std::uint32_t slot = n % 100;
    if (slot < 62) {
      m.account = "me@corp.example.cn", m.folder = "inbox";
    } else if (slot < 72) {
      m.account = "me@corp.example.cn", m.folder = "sent";
    } else if (slot < 80) {
      m.account = "me@corp.example.cn", m.folder = "archive";
    } else if (slot < 83) {
      m.account = "me@corp.example.cn", m.folder = "Projects/2024";
    } else if (slot < 96) {
      m.account = "me@qq.com", m.folder = "inbox";
    } else {
      m.account = "me@qq.com", m.folder = "sent";
    }
    mail::MessageSummary& s = m.summary;
    s.UID = n + 1;
    s.MessageID = fmt::format("{:08x}.{}@mail.example.com", random_(), n);
    const Person& from = people_[sender_(random_)];
    s.From = {from.name, from.email};
    s.To = {{"我", m.account}};
    if (random_() % 4 == 0) s.Cc = {{people_[random_() % people_.size()].name, people_[random_() % people_.size()].email}};
    s.Subject = chinese ? chineseSubject(n) : englishSubject(n);
    if (random_() % 3 == 0) {
      s.Subject = (chinese ? "回复：" : "Re: ") + s.Subject;
      s.InReplyTo = fmt::format("{:08x}@mail.example.com", random_());
      s.References = {s.InReplyTo};
    }
    m.body = body(chinese);
    s.Preview = previewOf(m.body);
    // Three years of mail, oldest first, a few minutes to hours apart.
    const std::int64_t start = 1'610'000'000;
    s.Date = base::Time::fromUnix(start + std::int64_t(n) * (94'000'000 / std::max<std::uint32_t>(total, 1)) +
                                  std::int64_t(random_() % 600));
    s.Size = std::uint32_t(3000 + random_() % 200'000);
    s.Seen = random_() % 10 != 0;
    s.Flagged = random_() % 100 < 3;
    s.HasAttachments = random_() % 5 == 0;
    return m;
  }

 private:
  std::string englishSubject(std::uint32_t n) {
    switch (random_() % 8) {
      case 0: return fmt::format("Invoice #{} from {}", 10000 + n, people_[random_() % people_.size()].name);
      case 1: return fmt::format("Meeting notes: {} {} review", english_(random_), english_(random_));
      case 2: return fmt::format("Your order {} has shipped", 1000000 + n * 7);
      case 3: return fmt::format("Weekly report - week {}", 1 + n % 52);
      case 4: return fmt::format("[GitHub] PR #{}: fix {} in {}", n % 5000, english_(random_), english_(random_));
      case 5: return fmt::format("Question about the {} {}", english_(random_), english_(random_));
      case 6: return fmt::format("Lunch on {}?", n % 2 ? "Friday" : "Thursday");
      default: return fmt::format("{} {} {} update", english_(random_), english_(random_), english_(random_));
    }
  }

  std::string chineseSubject(std::uint32_t n) {
    switch (random_() % 8) {
      case 0: return fmt::format("关于{}{}的会议纪要", chinese_(random_), chinese_(random_));
      case 1: return fmt::format("{}月份工作总结", 1 + n % 12);
      case 2: return fmt::format("项目进度汇报：{}{}", chinese_(random_), chinese_(random_));
      case 3: return fmt::format("报销单审批提醒（单号 {}）", 20000 + n);
      case 4: return fmt::format("您的订单{}已发货", 880000 + n * 3);
      case 5: return fmt::format("周报 第{}周", 1 + n % 52);
      case 6: return fmt::format("邀请：{}{}研讨会", chinese_(random_), chinese_(random_));
      default: return fmt::format("{}{}{}的通知", chinese_(random_), chinese_(random_), chinese_(random_));
    }
  }

  std::string body(bool chinese) {
    std::string text = chinese ? "您好，\n\n" : "Hi,\n\n";
    while (text.size() < kBodyBytes) {
      const int words = 6 + int(random_() % 14);
      for (int w = 0; w < words; ++w) {
        if (!chinese && w > 0) text += ' ';
        text += chinese ? chinese_(random_) : english_(random_);
      }
      text += chinese ? "。" : ". ";
      if (random_() % 5 == 0) text += "\n\n";
    }
    text.resize(kBodyBytes);
    // Never end inside a UTF-8 sequence.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    return text;
  }

  // At most 200 characters of the body on one line, and "…" when cut, as the mail layer makes previews.
  static std::string previewOf(const std::string& body) {
    std::string preview;
    std::size_t i = 0;
    for (int chars = 0; i < body.size() && chars < 200; ++chars) {
      std::size_t len = 1;
      while (i + len < body.size() && (static_cast<unsigned char>(body[i + len]) & 0xC0) == 0x80) ++len;
      preview += body[i] == '\n' ? std::string(" ") : body.substr(i, len);
      i += len;
    }
    return i < body.size() ? preview + "…" : preview;
  }

  std::mt19937 random_{20240601};
  Vocabulary english_;
  Vocabulary chinese_;
  std::vector<Person> people_;
  std::discrete_distribution<std::size_t> sender_;
};

// ---- Datasets ----------------------------------------------------------------------------------------------

using benchdata::check;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Wall-clock and this thread's CPU seconds: on a shared machine the CPU time shows what the work itself costs.
struct Stopwatch {
  static double cpuNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  }
  Clock::time_point wall = Clock::now();
  double cpu = cpuNow();
  [[nodiscard]] double wallSeconds() const { return std::chrono::duration<double>(Clock::now() - wall).count(); }
  [[nodiscard]] double cpuSeconds() const { return cpuNow() - cpu; }
};

// Timings of one repeated step, in seconds per step.
struct Samples {
  std::vector<double> wall;
  std::vector<double> cpu;
  void add(const Stopwatch& watch, double scale = 1.0) {
    wall.push_back(watch.wallSeconds() * scale);
    cpu.push_back(watch.cpuSeconds() * scale);
  }
};

// Timings and sizes measured while the databases are generated.
struct Figures {
  Samples summaryBatches;  // per batch of 500, into a cache of summaries only
  Samples mixedBatches;    // per batch of 500, into a cache that also holds every body
  Samples bodies;          // per SaveBody
  Samples summaryMerges;   // per index merge after each checkpoint's writes, summaries only
  Samples mixedMerges;     // the same with bodies
  struct Sizes {
    std::uint64_t withIndex = 0;           // as written
    std::uint64_t withIndexCompacted = 0;  // after VACUUM
    std::uint64_t withoutIndex = 0;        // index and triggers dropped, after VACUUM
  };
  Sizes summariesOnly;
  Sizes withBodies;
};

// Copies a closed store's directory (the database is checkpointed when the last connection closes).
void copyStore(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  fs::copy_file(from / store::kDatabaseFile, to / store::kDatabaseFile);
}

// Fills a database with the store's own operations in the order a client does: summaries in batches of
// 500 (one transaction per folder, as a folder sync writes them), then, when asked, every body one by one.
// Leaves a copy named "<name>-<rows>" at each checkpoint size.
void buildDataset(const fs::path& root, const std::string& name, std::uint32_t rows,
                  const std::vector<std::uint32_t>& checkpoints, bool withBodies, Samples& batches, Samples& bodies,
                  Samples& merges) {
  const base::Context ctx;
  const fs::path dir = root / ("building-" + name);
  MailGenerator generator;
  std::uint32_t written = 0;
  for (std::uint32_t checkpoint : checkpoints) {
    auto s = check(store::Store::Open(ctx, dir.string()), "open");
    std::vector<GeneratedMessage> chunk;
    while (written < checkpoint) {
      chunk.clear();
      const std::uint32_t end = std::min(checkpoint, written + 500);
      for (std::uint32_t n = written; n < end; ++n) chunk.push_back(generator.next(n, rows));
      std::map<std::pair<std::string, std::string>, std::vector<mail::MessageSummary>> byFolder;
      for (const auto& m : chunk) byFolder[{m.account, m.folder}].push_back(m.summary);
      const Stopwatch batch;
      for (const auto& [key, summaries] : byFolder) {
        check(s->SaveSummaries(ctx, key.first, key.second, summaries), "save summaries");
      }
      batches.add(batch, 500.0 / double(chunk.size()));
      for (const auto& m : chunk) {
        if (!withBodies) break;
        const Stopwatch body;
        check(s->SaveBody(ctx, m.account, m.folder, m.summary.UID, m.body, ""), "save body");
        bodies.add(body);
      }
      written = end;
    }
    // As a sync does once it has written many rows.
    const Stopwatch merge;
    check(s->MergeIndex(ctx), "merge index");
    merges.add(merge);
    check(s->Close(), "close");
    copyStore(dir, root / fmt::format("{}-{}", name, checkpoint));
    fmt::print(stderr, "store_bench: {}: {} messages written\n", name, written);
  }
  fs::remove_all(dir);
}

std::uint64_t fileSize(const fs::path& path) { return fs::exists(path) ? fs::file_size(path) : 0; }

// The size of a database as written, compacted, and compacted without the trigram index.
Figures::Sizes measureSizes(const fs::path& dir) {
  const base::Context ctx;
  Figures::Sizes sizes;
  const fs::path built = dir / store::kDatabaseFile;
  sizes.withIndex = fileSize(built);
  const fs::path copy = dir.parent_path() / (dir.filename().string() + "-compacted.db");
  {
    auto db = check(store::Database::open(built.string()), "open for size");
    check(db->execute(ctx, "VACUUM INTO ?", {copy.string()}), "vacuum into");
  }
  sizes.withIndexCompacted = fileSize(copy);
  {
    auto db = check(store::Database::open(copy.string()), "open copy");
    for (const char* sql : {"DROP TRIGGER messages_fts_insert", "DROP TRIGGER messages_fts_update",
                            "DROP TRIGGER messages_fts_delete", "DROP TABLE messages_fts", "VACUUM"}) {
      check(db->execute(ctx, sql), sql);
    }
  }
  sizes.withoutIndex = fileSize(copy);
  fs::remove(copy);
  return sizes;
}

// ---- Benchmarks --------------------------------------------------------------------------------------------

// Opened stores by directory, kept for the whole run so that every benchmark sees a warm connection.
store::Store& openStore(const fs::path& dir) {
  static std::map<fs::path, std::unique_ptr<store::Store>> stores;
  auto& slot = stores[dir];
  if (!slot) slot = check(store::Store::Open(base::Context(), dir.string()), "open store");
  return *slot;
}

constexpr const char* kAccount = "me@corp.example.cn";

void registerReads(const fs::path& large, const std::string& addressQuery) {
  auto list = [large](std::string folder, std::string account) {
    return [large, folder, account](benchmark::State& state) {
      store::Store& s = openStore(large);
      const base::Context ctx;
      std::size_t n = 0;
      for (auto _ : state) n = check(s.Messages(ctx, account, folder, 200), "messages").size();
      state.counters["rows"] = double(n);
    };
  };
  benchmark::RegisterBenchmark("Messages/folder inbox, limit 200", list("inbox", kAccount))->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Messages/folder Projects/2024, limit 200", list("Projects/2024", kAccount))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Messages/starred", list("starred", kAccount))->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Messages/unified inbox", list("", ""))->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("CountUnread/all accounts", [large](benchmark::State& state) {
    store::Store& s = openStore(large);
    for (auto _ : state) benchmark::DoNotOptimize(check(s.CountUnread(base::Context(), ""), "count unread"));
  })->Unit(benchmark::kMillisecond);

  auto search = [large](std::string query) {
    return [large, query](benchmark::State& state) {
      store::Store& s = openStore(large);
      const base::Context ctx;
      // How many messages match at all (the index ranks every one of them before the limit applies).
      auto counter = check(store::Database::open((large / store::kDatabaseFile).string()), "open counter");
      std::string phrase = "\"";
      for (char c : query) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
      phrase += '"';
      auto matches = check(counter->query(ctx, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?", {phrase}),
                           "count matches");
      std::size_t n = 0;
      for (auto _ : state) n = check(s.Search(ctx, "", query, 0), "search").size();
      state.counters["rows"] = double(n);
      state.counters["matches"] = double(store::asInteger(matches.at(0).at(0)));
    };
  };
  for (const auto& [name, query] : std::vector<std::pair<std::string, std::string>>{
           {"Search/English word \"invoice\"", "invoice"},
           {"Search/English word \"warehouse\"", "warehouse"},
           {"Search/Chinese phrase \"会议纪要\"", "会议纪要"},
           {"Search/Chinese word \"供应商\"", "供应商"},
           {"Search/address", addressQuery}}) {
    benchmark::RegisterBenchmark(name.c_str(), search(query))->Unit(benchmark::kMillisecond);
  }
}

std::string shortSearchName(const std::string& dataset, std::uint32_t rows) {
  return fmt::format("Search/two characters \"会议\" (LIKE), {}, {} rows", dataset, rows);
}

void registerShortSearches(const fs::path& root, const std::vector<std::uint32_t>& checkpoints) {
  for (const std::string dataset : {"bodies", "summaries"}) {
    for (std::uint32_t rows : checkpoints) {
      const fs::path dir = root / fmt::format("{}-{}", dataset, rows);
      benchmark::RegisterBenchmark(shortSearchName(dataset, rows).c_str(), [dir](benchmark::State& state) {
        store::Store& s = openStore(dir);
        const base::Context ctx;
        std::size_t n = 0;
        for (auto _ : state) n = check(s.Search(ctx, "", "会议", 0), "search").size();
        state.counters["rows"] = double(n);
      })->Unit(benchmark::kMillisecond);
    }
  }
}

void registerWrites(const fs::path& large, std::uint32_t rows) {
  // 100 rows that are not in the database yet; removed again (outside the timing) after each iteration.
  benchmark::RegisterBenchmark("SaveSummaries/100 new rows", [large, rows](benchmark::State& state) {
    store::Store& s = openStore(large);
    auto cleaner = check(store::Database::open((large / store::kDatabaseFile).string()), "open cleaner");
    const base::Context ctx;
    MailGenerator generator;
    std::vector<mail::MessageSummary> batch;
    for (std::uint32_t i = 0; i < 100; ++i) batch.push_back(generator.next(rows + 1000 + i, rows).summary);
    for (auto _ : state) {
      check(s.SaveSummaries(ctx, kAccount, "inbox", batch), "save summaries");
      state.PauseTiming();
      check(cleaner->execute(ctx, "DELETE FROM messages WHERE uid > ?", {rows}), "clean up");
      state.ResumeTiming();
    }
  })->Iterations(20)->Unit(benchmark::kMillisecond);
  // A re-sync of the newest 100 summaries of the inbox, which are cached with their bodies.
  benchmark::RegisterBenchmark("SaveSummaries/100 existing rows (re-sync)", [large](benchmark::State& state) {
    store::Store& s = openStore(large);
    const base::Context ctx;
    std::vector<mail::MessageSummary> batch;
    for (const auto& m : check(s.Messages(ctx, kAccount, "inbox", 100), "messages")) {
      batch.push_back(static_cast<const mail::MessageSummary&>(m));
    }
    for (auto _ : state) check(s.SaveSummaries(ctx, kAccount, "inbox", batch), "save summaries");
  })->Iterations(20)->Unit(benchmark::kMillisecond);
}

// Collects the median of every benchmark while the console reporter prints as usual.
class MedianCollector final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        const double toMs = 1000.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        auto counter = [&](const char* key) {
          const auto it = run.counters.find(key);
          return it == run.counters.end() ? -1.0 : double(it->second);
        };
        medians[run.run_name.function_name] = {run.GetAdjustedRealTime() * toMs, run.GetAdjustedCPUTime() * toMs,
                                               counter("rows"), counter("matches")};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  struct Median {
    double ms;
    double cpuMs;
    double rows;
    double matches;
  };
  std::map<std::string, Median> medians;
};

void printSummary(const MedianCollector& collector, const Figures& figures, std::uint32_t rows,
                  const std::vector<std::uint32_t>& checkpoints, const std::string& address) {
  auto get = [&](const std::string& name) {
    auto it = collector.medians.find(name);
    return it == collector.medians.end() ? MedianCollector::Median{std::nan(""), std::nan(""), -1, -1} : it->second;
  };
  auto timing = [&](const std::string& name) {
    const auto m = get(name);
    return fmt::format("{:8.2f} ms {:8.2f} ms", m.ms, m.cpuMs);
  };
  auto line = [](const std::string& what, const std::string& value, const std::string& note) {
    fmt::print("  {:<64} {:>24}   {}\n", what, value, note);
  };
  fmt::print("\nStore figures, medians on this machine: {} generated messages; reads and writes use the database in\n"
             "which every message has its 2 KB plain body cached unless said otherwise.\n\n",
             rows);
  line("", "wall        cpu", "");
  line("SaveSummaries, 100 new rows", timing("SaveSummaries/100 new rows"), "target <= 10 ms");
  line("SaveSummaries, 100 existing rows (re-sync, bodies kept)", timing("SaveSummaries/100 existing rows (re-sync)"),
       "");
  line("Messages, folder inbox, limit 200", timing("Messages/folder inbox, limit 200"), "target <= 5 ms");
  line("Messages, small folder Projects/2024, limit 200", timing("Messages/folder Projects/2024, limit 200"), "");
  line("Messages, \"starred\"", timing("Messages/starred"), "target <= 10 ms");
  line("Messages, unified inbox (all accounts)", timing("Messages/unified inbox"), "");
  line("CountUnread, all accounts (the unified inbox's badge)", timing("CountUnread/all accounts"), "");
  for (const auto& [name, label] : std::vector<std::pair<std::string, std::string>>{
           {"Search/English word \"invoice\"", "Search \"invoice\" (English word, also in subjects)"},
           {"Search/English word \"warehouse\"", "Search \"warehouse\" (English word)"},
           {"Search/Chinese phrase \"会议纪要\"", "Search \"会议纪要\" (Chinese phrase, also in subjects)"},
           {"Search/Chinese word \"供应商\"", "Search \"供应商\" (Chinese word)"},
           {"Search/address", "Search \"" + address + "\" (address)"}}) {
    line(label, timing(name), fmt::format("target <= 10 ms; {} messages match", int(get(name).matches)));
  }
  for (const std::string dataset : {"bodies", "summaries"}) {
    const double first = get(shortSearchName(dataset, checkpoints.front())).ms;
    for (std::uint32_t n : checkpoints) {
      const std::string name = shortSearchName(dataset, n);
      line(fmt::format("Search \"会议\" (2 chars, LIKE), {} rows, {}", n,
                       dataset == "bodies" ? "all bodies cached" : "summaries only"),
           timing(name),
           fmt::format("{:.1f}x the {}-row time{}", get(name).ms / first, checkpoints.front(),
                       n == rows ? "; target <= 150 ms" : ""));
    }
  }
  if (figures.summaryBatches.wall.empty()) {
    fmt::print("\n  (databases reused: write rates and sizes are measured only while generating)\n");
    return;
  }
  auto rate = [](const Samples& samples, double per, const char* unit) {
    return fmt::format("{:6.0f} {} {:6.0f} {}", per / median(samples.wall), unit, per / median(samples.cpu), unit);
  };
  line("Summary writes with the index, batches of 500, summaries only", rate(figures.summaryBatches, 500, "/s"),
       fmt::format("target >= 10,000 msg/s; {:.1f} ms per batch", median(figures.summaryBatches.wall) * 1000));
  line("Summary writes with the index, batches of 500, all bodies cached", rate(figures.mixedBatches, 500, "/s"),
       fmt::format("{:.1f} ms per batch", median(figures.mixedBatches.wall) * 1000));
  // The median hides the batches that pay for large merges; the overall rate counts them.
  auto overall = [](const Samples& samples) {
    double total = 0;
    for (double w : samples.wall) total += w;
    return fmt::format("overall {:.0f} msg/s over {} batches", 500.0 * double(samples.wall.size()) / total,
                       samples.wall.size());
  };
  line("  the same, summaries only, every batch counted", overall(figures.summaryBatches), "");
  line("  the same, all bodies cached, every batch counted", overall(figures.mixedBatches), "");
  auto merges = [](const Samples& samples) {
    std::string out;
    for (double w : samples.wall) out += fmt::format("{}{:.2f} s", out.empty() ? "" : ", ", w);
    return out;
  };
  line("Index merge after each checkpoint's writes, summaries only", merges(figures.summaryMerges), "");
  line("Index merge after each checkpoint's writes, all bodies cached", merges(figures.mixedMerges), "");
  line("SaveBody of a 2 KB plain body, one at a time (bodies per second)", rate(figures.bodies, 1, "/s"),
       fmt::format("{:.3f} ms each", median(figures.bodies.wall) * 1000));
  auto mb = [](std::uint64_t bytes) { return fmt::format("{:.1f} MB", double(bytes) / 1e6); };
  for (const auto& [label, sizes] : {std::pair{"summaries only", figures.summariesOnly},
                                     std::pair{"all bodies cached", figures.withBodies}}) {
    line(fmt::format("Database size, {} messages, {}, with index", rows, label), mb(sizes.withIndex),
         fmt::format("{} after VACUUM", mb(sizes.withIndexCompacted)));
    line(fmt::format("Database size, {} messages, {}, without index", rows, label), mb(sizes.withoutIndex),
         "after VACUUM");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Medians of five repetitions unless the caller asks otherwise.
  const benchdata::DatasetOptions options = benchdata::parseDatasetOptions(
      argc, argv, {"--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"});
  const std::uint32_t rows = options.rows;
  const std::string& keep = options.keep;
  const std::string& reuse = options.reuse;
  const auto madeRoot = benchdata::datasetRoot(options, "ostra-store-bench");
  if (!madeRoot) return 1;
  const fs::path root = *madeRoot;

  const std::vector<std::uint32_t> checkpoints{rows / 10, rows / 2, rows};
  Figures figures;
  if (reuse.empty()) {
    fmt::print(stderr, "store_bench: generating {} messages twice in {}\n", rows, root.string());
    Samples unused;
    buildDataset(root, "summaries", rows, checkpoints, false, figures.summaryBatches, unused, figures.summaryMerges);
    buildDataset(root, "bodies", rows, checkpoints, true, figures.mixedBatches, figures.bodies, figures.mixedMerges);
    figures.summariesOnly = measureSizes(root / fmt::format("summaries-{}", rows));
    figures.withBodies = measureSizes(root / fmt::format("bodies-{}", rows));
  } else {
    for (const std::string dataset : {"summaries", "bodies"}) {
      for (std::uint32_t n : checkpoints) {
        const fs::path db = root / fmt::format("{}-{}", dataset, n) / store::kDatabaseFile;
        if (!fs::exists(db)) {
          fmt::print(stderr, "store_bench: --reuse: {} is missing\n", db.string());
          return 1;
        }
      }
    }
  }

  // An address of a regular, not the most frequent, correspondent.
  const std::string address = MailGenerator().senders().at(5).email;
  const fs::path large = root / fmt::format("bodies-{}", rows);
  registerReads(large, address);
  registerShortSearches(root, checkpoints);
  registerWrites(large, rows);

  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  printSummary(collector, figures, rows, checkpoints, address);

  if (keep.empty() && reuse.empty()) fs::remove_all(root);
  return 0;
}
