// ostra account add and list as whole processes: the window's onboarding against the test Dovecot, saved
// in a private data directory (XDG_DATA_HOME) and a real keyring on the session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "integration/send_env.h"
#include "store/scratch.h"
#include "support/run_command.h"

namespace {

using json = nlohmann::json;

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct ToolRun {
  int status = -1;
  std::string out, err;
};

class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus == nullptr || *bus == '\0') {
      GTEST_SKIP() << "no D-Bus session bus: run under dbus-run-session with gnome-keyring-daemon (test.sh does)";
    }
    user_ = testenv::uniqueUser("cli-add");
  }

  // The tool with a private data directory, the password in the environment, standard error kept apart.
  ToolRun ostra(const std::vector<std::string>& args, const std::string& password) {
    std::string command = "XDG_DATA_HOME=" + shellQuote(data_.path().string()) +
                          " OSTRA_PASSWORD=" + shellQuote(password) + " " + OSTRA_CLI_PATH;
    for (const std::string& a : args) command += " " + shellQuote(a);
    const std::string errFile = data_.sub("stderr");
    const auto done = testing_support::runCommand(command + " </dev/null 2>" + shellQuote(errFile));
    std::ifstream in(errFile);
    std::stringstream err;
    err << in.rdbuf();
    return {done.status, done.out, err.str()};
  }
  std::vector<std::string> addArgs() const {
    const auto server = [](int port) { return "127.0.0.1:" + std::to_string(port) + ":ssl"; };
    return {"account", "add", user_ + "@example.test", "--imap", server(testenv::env().sslPort),
            "--smtp", server(sendenv::env().smtpSSLPort), "--user", user_, "--ca", testenv::env().caFile};
  }
  // Where the window keeps its accounts file under this data directory.
  std::filesystem::path stateFile() const { return data_.path() / "Ostra Mail" / "accounts.json"; }

  storetest::ScratchDir data_;
  std::string user_;
};

TEST_F(AccountCommands, AddTestsSavesAndListsTheAccount) {
  const ToolRun add = ostra(addArgs(), testenv::env().password);
  ASSERT_EQ(add.status, 0) << add.out << add.err;
  const json added = json::parse(add.out, nullptr, false);
  ASSERT_FALSE(added.is_discarded()) << add.out;
  const std::string id = user_ + "@example.test";
  EXPECT_EQ(added["id"], id);
  EXPECT_EQ(added["status"], "账户已添加");
  EXPECT_EQ(added["inbox"], 0);
  EXPECT_EQ(added["imap"]["port"], testenv::env().sslPort);
  EXPECT_EQ(added["provider"], "custom");
  EXPECT_EQ(add.out.find(testenv::env().password), std::string::npos);
  EXPECT_EQ(add.err.find(testenv::env().password), std::string::npos);
  // The same files the window reads: its accounts file (no password in it) and its cache.
  ASSERT_TRUE(std::filesystem::exists(stateFile()));
  std::ifstream file(stateFile());
  const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find(id), std::string::npos);
  EXPECT_EQ(saved.find(testenv::env().password), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(data_.path() / "Ostra Mail" / "cache" / "ostra-mail.db"));

  // Another process finds the account active with its password in the keyring.
  const ToolRun list = ostra({"account", "list"}, "");
  ASSERT_EQ(list.status, 0) << list.out << list.err;
  const json listed = json::parse(list.out, nullptr, false);
  ASSERT_FALSE(listed.is_discarded()) << list.out;
  EXPECT_EQ(listed["id"], id);
  EXPECT_EQ(listed["active"], true);
  EXPECT_EQ(listed["hasPassword"], true);
}

TEST_F(AccountCommands, AWrongPasswordAddsNothing) {
  const ToolRun add = ostra(addArgs(), "wrong-password");
  EXPECT_EQ(add.status, 1) << add.out;
  EXPECT_NE(add.err.find("登录失败：请确认邮箱地址和密码或客户端授权码是否正确。"), std::string::npos) << add.err;
  EXPECT_EQ(add.out, "");
  EXPECT_FALSE(std::filesystem::exists(stateFile()));
  const ToolRun list = ostra({"account", "list"}, "");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "");
}

}  // namespace
