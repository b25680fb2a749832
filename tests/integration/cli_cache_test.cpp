// `ostra index`, `list` and `search` as whole processes against the real Dovecot: what the cache lists
// and finds is what the server holds, hostile headers included.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integration/testenv.h"
#include "support/run_command.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The tool's JSON lines; the status is -1 when it did not exit normally.
struct ToolRun {
  int status = -1;
  std::vector<json> lines;
  std::string out;
};

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ToolRun runTool(const std::vector<std::string>& args) {
  std::string command = "OSTRA_PASSWORD=" + shellQuote(testenv::env().password) + " " + OSTRA_CLI_PATH;
  for (const std::string& a : args) command += " " + shellQuote(a);
  const testing_support::CommandRun done = testing_support::runCommand(command + " </dev/null 2>/dev/null");
  ToolRun run{done.status, {}, done.out};
  std::size_t start = 0;
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    run.lines.push_back(json::parse(run.out.substr(start, end - start), nullptr, false));
  }
  return run;
}

// Message i of the folder: dated i minutes after a fixed start, every seventh a reply to the one before,
// and a few written to hurt (a Message-ID posing as a local draft, none at all, broken bytes, a huge subject).
std::string numbered(int i) {
  std::string headers = fmt::format("From: Sender {} <s{}@example.test>\r\nTo: me@example.test\r\n", i % 5, i % 5);
  std::string subject = fmt::format("note {}", i);
  if (i == 5) subject = "bad \xff\xfe bytes";
  if (i == 6) subject = std::string(3000, 'x');
  headers += "Subject: " + subject + "\r\n";
  headers += fmt::format("Date: {}\r\n", base::formatRFC5322(base::Time::fromUnix(1700000000 + i * 60, 8 * 3600)));
  if (i == 3) headers += "Message-ID: <draft:../..>\r\n";
  else if (i != 4) headers += fmt::format("Message-ID: <n{}@example.test>\r\n", i);
  if (i % 7 == 0) headers += fmt::format("In-Reply-To: <n{}@example.test>\r\n", i - 1);
  return headers + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         fmt::format("body of message {} 内容\r\n", i);
}

TEST(CliCache, IndexThenListAndSearchAgreeWithTheServer) {
  const std::string user = testenv::uniqueUser("index");
  const mail::Account account = testenv::account(user);
  const base::Context ctx = base::Context().withTimeout(120s);
  auto client = testenv::connect(account, ctx);
  ASSERT_TRUE(client);
  const std::string folder = "Index Box";
  ASSERT_FALSE(client->CreateFolder(ctx, folder));
  constexpr int kCount = 1050;  // three batches of the walk
  for (int i = 1; i <= kCount; ++i) {
    const std::vector<std::string> flags = i % 3 ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{};
    ASSERT_FALSE(client->Append(ctx, folder, numbered(i), flags));
  }
  auto newest = client->SyncFolder(ctx, folder, 200);
  ASSERT_TRUE(newest.has_value()) << newest.error().message();
  (void)client->Close();

  const std::filesystem::path cache = std::filesystem::path(::testing::TempDir()) / ("cache-" + user);
  const testenv::Env& e = testenv::env();
  const std::vector<std::string> server = {"--host", e.host, "--port", std::to_string(e.sslPort), "--security", "ssl",
                                           "--user", user, "--ca", e.caFile, "--cache", cache.string()};
  auto with = [&](std::vector<std::string> args) {
    std::vector<std::string> all = server;
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };

  const ToolRun index = runTool(with({"index", folder, "--all"}));
  ASSERT_EQ(index.status, 0) << index.out;
  ASSERT_EQ(index.lines.size(), 1u) << index.out;
  EXPECT_EQ(index.lines[0]["folder"], folder);
  EXPECT_EQ(index.lines[0]["cached"], kCount);

  // The list is the window's: the newest 200 of the folder, newest first, as the server orders them.
  const ToolRun list = runTool({"--cache", cache.string(), "list", folder});
  ASSERT_EQ(list.status, 0) << list.out;
  ASSERT_EQ(list.lines.size(), newest->size());
  for (std::size_t i = 0; i < newest->size(); ++i) {
    EXPECT_EQ(list.lines[i]["uid"], (*newest)[i].UID) << i;
    EXPECT_EQ(list.lines[i]["subject"], (*newest)[i].Subject) << i;
    EXPECT_EQ(list.lines[i]["unread"], !(*newest)[i].Seen) << i;
    EXPECT_EQ(list.lines[i]["folder"], folder);
    EXPECT_EQ(list.lines[i]["account"], user);
  }

  // Conversations: 1050 answers 1049, so the first row stands for both.
  const ToolRun threads = runTool({"--cache", cache.string(), "list", folder, "--threads", "--limit", "3"});
  ASSERT_EQ(threads.status, 0) << threads.out;
  ASSERT_EQ(threads.lines.size(), 3u);
  EXPECT_EQ(threads.lines[0]["subject"], "note 1050");
  EXPECT_EQ(threads.lines[0]["count"], 2);
  EXPECT_EQ(threads.lines[1]["subject"], "note 1048");
  EXPECT_EQ(threads.lines[1]["count"], 1);

  // Search reaches the whole folder, not only the listed 200; hostile headers come back harmless.
  const ToolRun one = runTool({"--cache", cache.string(), "search", "note 1000"});
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(one.lines.size(), 1u) << one.out;
  EXPECT_EQ(one.lines[0]["uid"], 1000);
  EXPECT_EQ(one.lines[0]["id"], "n1000@example.test");
  EXPECT_EQ(one.lines[0]["folder"], folder);

  const ToolRun drafty = runTool({"--cache", cache.string(), "search", "note 3"});
  ASSERT_EQ(drafty.status, 0);
  bool sawThree = false;
  for (const json& hit : drafty.lines) {
    if (hit["uid"] != 3) continue;
    sawThree = true;
    EXPECT_EQ(hit["id"], user + "#3");  // never "draft:../.."
  }
  EXPECT_TRUE(sawThree) << drafty.out;
  const ToolRun noID = runTool({"--cache", cache.string(), "search", "body of message 4 内容"});
  ASSERT_EQ(noID.lines.size(), 1u) << noID.out;
  EXPECT_EQ(noID.lines[0]["id"], user + "#4");

  const ToolRun limited = runTool({"--cache", cache.string(), "search", "note 10", "--limit", "5"});
  EXPECT_EQ(limited.lines.size(), 5u) << limited.out;
  const ToolRun none = runTool({"--cache", cache.string(), "search", "nothing like this"});
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.lines.empty()) << none.out;

  // Indexing again replaces rather than doubles; --count takes only the newest.
  const ToolRun again = runTool(with({"index", folder, "--count", "5"}));
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.lines[0]["cached"], 5);
  EXPECT_EQ(runTool({"--cache", cache.string(), "search", "note 1000"}).lines.size(), 1u);

  // A folder the server does not have fails without touching the cache's rows.
  const ToolRun missing = runTool(with({"index", "Nope", "--all"}));
  EXPECT_EQ(missing.status, 1);
  std::filesystem::remove_all(cache);
}

}  // namespace
