// The ostra command-line tool as a whole process: usage errors, JSON output, and no password on the command line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mail/imap_fake_script.h"
#include "net/fake_server.h"
#include "support/run_command.h"

namespace {

using ToolRun = testing_support::CommandRun;

// Runs the tool with arguments (already shell-safe) and an empty standard input; `environment` (also
// shell-safe) comes before the command, as in "OSTRA_PASSWORD=pw".
ToolRun runTool(const std::string& args, const std::string& environment = "") {
  return testing_support::runCommand(environment + " " + std::string(OSTRA_CLI_PATH) + " " + args + " </dev/null 2>&1");
}

TEST(Cli, UsageErrorsExitWithTwo) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {{"", "usage"},
                        {"frobnicate", "usage"},
                        {"sync", "usage"},
                        {"fetch INBOX notanumber --host h --user u", "UID must be a positive number"},
                        {"folders --host h --user u --password secret", "usage"},
                        {"index Box --host h --user u", "usage"},
                        {"--cache /nonexistent-ostra index Box --all --count 5 --host h --user u", "usage"},
                        {"--cache /nonexistent-ostra list", "usage"},
                        {"--cache /nonexistent-ostra search one two", "usage"},
                        {"--cache /nonexistent-ostra list inbox --limit -1", "usage"},
                        {"account", "usage: ostra account"},
                        {"account add", "usage: ostra account"},
                        {"account frobnicate", "usage: ostra account"},
                        {"account list extra", "usage: ostra account"},
                        {"account remove", "usage: ostra account"},
                        {"account add a@b.test c@d.test", "usage: ostra account"},
                        {"account add a@b.test --password secret", "usage: ostra account"},
                        // Servers come in pairs, as HOST:PORT:SECURITY with one of the three modes.
                        {"account add a@b.test --imap h.test:993:ssl", "usage: ostra account"},
                        {"account add a@b.test --imap h.test:993:tls --smtp h.test:465:ssl", "usage: ostra account"},
                        {"account add a@b.test --imap h.test:0:ssl --smtp h.test:465:ssl", "usage: ostra account"},
                        {"account add a@b.test --imap h.test:70000:ssl --smtp h.test:465:ssl", "usage: ostra account"},
                        {"account add a@b.test --imap :993:ssl --smtp h.test:465:ssl", "usage: ostra account"},
                        {"account add a@b.test --imap h.test:ssl --smtp h.test:465:ssl", "usage: ostra account"}};
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, 2) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
    // A password given as an argument is refused, never echoed.
    EXPECT_EQ(run.out.find("secret"), std::string::npos) << c.args;
  }
}

TEST(Cli, DiscoverPrintsThePresetAsJSON) {
  const ToolRun run = runTool("discover Li.Lei@QQ.com");
  ASSERT_EQ(run.status, 0) << run.out;
  const auto doc = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  EXPECT_EQ(doc["source"], "provider preset");
  EXPECT_EQ(doc["account"]["provider"], "qq");
  EXPECT_EQ(doc["account"]["imap"]["host"], "imap.qq.com");
  EXPECT_EQ(doc["account"]["imap"]["port"], 993);
  EXPECT_EQ(doc["account"]["smtp"]["tls"], "ssl");
  EXPECT_EQ(doc["account"]["id"], "li.lei@qq.com");
  EXPECT_FALSE(doc["note"].get<std::string>().empty());
}

TEST(Cli, DiscoverRefusesWhatIsNotOneAddress) {
  struct Case {
    const char* args;
    const char* says;
  };
  // None of these may be read as the preset address a@qq.com that they start with.
  const Case cases[] = {
      {"discover 'a@qq.com@evil.example'", "mail: invalid account: invalid email address \"a@qq.com@evil.example\": "},
      {"discover 'a@qq.com;'", "mail: invalid account: invalid email address \"a@qq.com;\": "},
      {"discover 'a@qq.com,'", "mail: invalid account: invalid email address \"a@qq.com,\": "},
      {"discover 'a@qq.com, b@evil.example'", "mail: invalid account: invalid email address "},
      {"discover 'a@qq.com (x)'", "mail: invalid account: invalid email address "},
      {"discover 'a@'", "mail: invalid account: missing email domain"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, 1) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
    EXPECT_EQ(run.out.find("\"source\""), std::string::npos) << c.args << "\n" << run.out;
  }
}

TEST(Cli, FailedLoginIsWordedAndExitsNonZero) {
  // Nothing listens on port 1 of the loopback address: the connection is refused at once.
  const ToolRun run = runTool("folders --host 127.0.0.1 --port 1 --security none --user someone");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("连接失败："), std::string::npos) << run.out;
}

// An empty cache lists and finds nothing and says so by printing nothing; a cache that cannot be opened
// is an error of its own.
TEST(Cli, CacheCommandsOnAnEmptyOrBrokenCache) {
  const std::string dir = ::testing::TempDir() + "/ostra-cli-empty-cache";
  for (const std::string& args : {"--cache " + dir + " list inbox", "--cache " + dir + " list unified --threads",
                                  "--cache " + dir + " search anything"}) {
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 0) << args << "\n" << run.out;
    EXPECT_EQ(run.out, "") << args;
  }
  const ToolRun broken = runTool("--cache /dev/null list inbox");
  EXPECT_EQ(broken.status, 1) << broken.out;
  EXPECT_NE(broken.out.find("ostra: open the cache: store:"), std::string::npos) << broken.out;
}

// A server that drops the connection while the previews are fetched costs the previews only: the
// tool still prints every summary and succeeds.
TEST(Cli, SyncPrintsTheSummariesWhenThePreviewsAreLost) {
  testing_support::FakeServer server([](testing_support::Peer& p) {
    imap_fake::greetAndLogin(p);
    imap_fake::serveSummaries(p, {{5, "\\Seen"}, {9, ""}});
    imap_fake::expectLine(p, "a4 UID FETCH 5,9 (UID BODY.PEEK[TEXT]<0.512>)\r\n");
    p.close();
  });
  const ToolRun run = runTool("sync Box --host 127.0.0.1 --port " + std::to_string(server.port()) +
                                  " --security none --user me@example.test",
                              "OSTRA_PASSWORD=pw");
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<nlohmann::json> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(run.out.substr(start, end - start), nullptr, false));
  }
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0]["uid"], 9);
  EXPECT_EQ(lines[0]["subject"], "m9");
  EXPECT_EQ(lines[0]["preview"], "");
  EXPECT_EQ(lines[1]["uid"], 5);
  EXPECT_EQ(lines[1]["seen"], true);
}

}  // namespace
