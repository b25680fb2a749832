// The accounts file and the passwords: the exact file, its modes, atomic replacement, the demo account,
// the fallbacks of a partial file, damaged and hostile files, and the credential store on workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.h"
#include "app/demo.h"
#include "app/saved_state.h"
#include "support/fake_shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::FakeShell;

app::Account account(const std::string& id, const std::string& provider = "custom") {
  app::Account a;
  a.ID = id;
  a.Name = "Name of " + id;
  a.Email = id;
  a.Auth = "password";
  a.Provider = provider;
  a.IMAP = {"imap.example.com", 993, "ssl"};
  a.SMTP = {"smtp.example.com", 587, "starttls"};
  return a;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeAll(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned modeOf(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A fresh user-data directory (not created yet, so a save has to make it) under a private temporary root.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string root = (fs::temp_directory_path() / "ostra-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    root_ = root;
    dataDir = root_ / "userData";
    shell.dataDir = dataDir.string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dataDir, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  [[nodiscard]] fs::path file() const { return dataDir / "accounts.json"; }
  void putFile(std::string_view text) {
    fs::create_directories(dataDir);
    writeAll(file(), text);
  }
  // A new non-demo client that loads the directory's file; the password reads are left waiting.
  std::unique_ptr<app::App> loaded(bool demo = false) {
    auto a = app::newApp(shell, demo);
    a->loadState([this] { ++secretsLoadedCalls; });
    return a;
  }

  FakeShell shell;
  fs::path dataDir;
  int secretsLoadedCalls = 0;

 private:
  fs::path root_;
};

// The layout is fixed down to the byte: key order, two-space indent, server objects, no trailing newline.
TEST_F(StateFile, SaveWritesTheExactLayout) {
  auto a = app::newApp(shell, false);
  app::Account qq = account("me@qq.com", "qq");
  qq.Username = "me";
  qq.Auth = "";
  qq.SMTP = {"smtp.qq.com", 0, "none"};
  a->accounts = {account("a@example.com"), qq};
  a->activeAccount = "me@qq.com";
  a->themeMode = 2;
  a->autoLoadImages = true;
  ASSERT_TRUE(a->saveState().ok());
  EXPECT_EQ(readAll(file()), R"({
  "active_account": "me@qq.com",
  "theme_mode": 2,
  "accounts": [
    {
      "ID": "a@example.com",
      "Name": "Name of a@example.com",
      "Email": "a@example.com",
      "Username": "",
      "Auth": "password",
      "Provider": "custom",
      "IMAP": {
        "Host": "imap.example.com",
        "Port": 993,
        "TLS": "ssl"
      },
      "SMTP": {
        "Host": "smtp.example.com",
        "Port": 587,
        "TLS": "starttls"
      }
    },
    {
      "ID": "me@qq.com",
      "Name": "Name of me@qq.com",
      "Email": "me@qq.com",
      "Username": "me",
      "Auth": "",
      "Provider": "qq",
      "IMAP": {
        "Host": "imap.example.com",
        "Port": 993,
        "TLS": "ssl"
      },
      "SMTP": {
        "Host": "smtp.qq.com",
        "Port": 0,
        "TLS": "none"
      }
    }
  ],
  "auto_load_images": true
})");

  auto b = loaded();
  EXPECT_EQ(b->accounts, a->accounts);
  EXPECT_EQ(b->activeAccount, "me@qq.com");
  EXPECT_EQ(b->themeMode, 2);
  EXPECT_EQ(shell.themeSourceValue, "dark");
  EXPECT_TRUE(b->autoLoadImages);
  EXPECT_EQ(b->setup, nullptr);
}

TEST_F(StateFile, RoundTripKeepsTextThatNeedsEscapes) {
  auto a = app::newApp(shell, false);
  app::Account odd = account("张三@例子.中国");
  odd.Name = "张三 \"the\" \\ one\n\t\x01";
  odd.IMAP.Host = "";
  a->accounts = {odd};
  a->activeAccount = odd.ID;
  ASSERT_TRUE(a->saveState().ok());
  EXPECT_EQ(loaded()->accounts, a->accounts);
}

// Text that is not UTF-8 must not cost the user the whole save: it is written replaced.
TEST_F(StateFile, TextThatIsNotUTF8IsSavedReplaced) {
  auto a = app::newApp(shell, false);
  app::Account broken = account("a@example.com");
  broken.Name = "ab\xff\xfe";
  a->accounts = {broken};
  ASSERT_TRUE(a->saveState().ok());
  auto b = loaded();
  ASSERT_EQ(b->accounts.size(), 1u);
  EXPECT_EQ(b->accounts[0].Name, "ab\xef\xbf\xbd\xef\xbf\xbd");
}

TEST_F(StateFile, DirectoryIsOwnerOnlyAndFileIsOwnerReadWrite) {
  const mode_t old = ::umask(0);  // the modes must not depend on a permissive umask
  auto a = app::newApp(shell, false);
  a->accounts = {account("a@example.com")};
  const base::Error err = a->saveState();
  ::umask(old);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(modeOf(dataDir), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
}

// A file left readable by others (an older version, a copy by hand) is replaced, not rewritten in place,
// so it ends up private too.
TEST_F(StateFile, SaveMakesAnOpenOldFilePrivate) {
  putFile("{}");
  fs::permissions(file(), fs::perms(0644));
  auto a = app::newApp(shell, false);
  ASSERT_TRUE(a->saveState().ok());
  EXPECT_EQ(modeOf(file()), 0600u);
}

// Every failed save leaves the old file as it was and no temporary file behind.
class FailedSave : public StateFile {
 protected:
  void SetUp() override {
    StateFile::SetUp();
    putFile(kOld);
    app = app::newApp(shell, false);
    app->accounts = {account("a@example.com"), account("b@example.com")};
  }
  void expectOldFileKept(const base::Error& err) {
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(readAll(file()), kOld);
    EXPECT_EQ(namesIn(dataDir), std::vector<std::string>{"accounts.json"});
  }

  static constexpr std::string_view kOld = R"({"accounts": [{"ID": "old@example.com"}]})";
  std::unique_ptr<app::App> app;
};

// A write that stops half-way (disk full, quota) must not leave half a file: the limit lets 16 bytes through.
TEST_F(FailedSave, WriteCutShortKeepsTheOldFile) {
  struct rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const base::Error err = app->saveState();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  expectOldFileKept(err);
}

TEST_F(FailedSave, DirectoryWithoutWritePermissionKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  fs::permissions(dataDir, fs::perms(0500));
  const base::Error err = app->saveState();
  fs::permissions(dataDir, fs::perms::owner_all);
  expectOldFileKept(err);
}

TEST_F(FailedSave, TargetThatIsADirectoryStays) {
  fs::remove(file());
  fs::create_directory(file());
  const base::Error err = app->saveState();
  EXPECT_FALSE(err.ok());
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(namesIn(dataDir), std::vector<std::string>{"accounts.json"});
}

TEST_F(StateFile, DataDirectoryUnderAFileFailsWithoutWriting) {
  fs::create_directories(dataDir);
  writeAll(dataDir / "blocker", "x");
  shell.dataDir = (dataDir / "blocker" / "userData").string();
  auto a = app::newApp(shell, false);
  EXPECT_FALSE(a->saveState().ok());
  EXPECT_EQ(readAll(dataDir / "blocker"), "x");
}

TEST_F(StateFile, NoDataDirectoryMeansNoFile) {
  shell.dataDir = "";
  auto a = app::newApp(shell, false);
  EXPECT_EQ(a->statePath(), "");
  a->accounts = {account("a@example.com")};
  EXPECT_TRUE(a->saveState().ok());
  auto b = loaded();
  EXPECT_TRUE(b->accounts.empty());
  EXPECT_NE(b->setup, nullptr);
  EXPECT_EQ(secretsLoadedCalls, 1);  // nothing to wait for
  EXPECT_EQ(shell.pendingWorkers(), 0u);
  EXPECT_FALSE(fs::exists(dataDir));
}

TEST_F(StateFile, PathIsAccountsJSONInTheDataDirectory) {
  auto a = app::newApp(shell, false);
  EXPECT_EQ(a->statePath(), (dataDir / "accounts.json").string());
}

// A save in demo mode used to write the demo account into the file, and the next start (demo or not)
// then loaded it as a real account.
TEST_F(StateFile, DemoAccountIsNeverSaved) {
  auto demo = app::newApp(shell, true);
  demo->themeMode = 2;
  ASSERT_TRUE(demo->saveState().ok());
  const std::string text = readAll(file());
  EXPECT_EQ(text.find("\"demo\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"accounts\": []"), std::string::npos) << text;

  // Demo mode still starts as demo mode, with its sample messages.
  auto again = loaded(true);
  ASSERT_EQ(again->accounts.size(), 1u);
  EXPECT_EQ(again->accounts[0].ID, "demo");
  EXPECT_EQ(again->activeAccount, "demo");
  EXPECT_EQ(again->messages.size(), 9u);
  EXPECT_EQ(again->themeMode, 2);
  // A normal start still lands on the first-run setup.
  auto normal = loaded(false);
  EXPECT_TRUE(normal->accounts.empty());
  EXPECT_NE(normal->setup, nullptr);
}

TEST_F(StateFile, DemoBesideARealAccountSavesOnlyTheRealOne) {
  auto a = app::newApp(shell, true);
  a->accounts.push_back(account("a@example.com"));
  ASSERT_EQ(a->activeAccount, "demo");
  ASSERT_TRUE(a->saveState().ok());
  const auto decoded = app::decodeSavedState(readAll(file()));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->Accounts, std::vector<app::Account>{account("a@example.com")});
  EXPECT_EQ(decoded->ActiveAccount, "a@example.com");
}

// A file written by an older version that holds the demo account: it is dropped on load, and no
// credential entry is read for it.
TEST_F(StateFile, DemoAccountInTheFileIsNotLoaded) {
  putFile(R"({"active_account": "demo", "accounts": [{"ID": "demo"}, {"ID": "a@example.com"}]})");
  shell.secrets["account:demo"] = "demo-secret";
  auto a = loaded();
  ASSERT_EQ(a->accounts.size(), 1u);
  EXPECT_EQ(a->accounts[0].ID, "a@example.com");
  EXPECT_EQ(a->activeAccount, "a@example.com");
  shell.runWorkers();
  shell.drain();
  EXPECT_FALSE(a->secrets.contains("demo"));

  putFile(R"({"active_account": "demo", "accounts": [{"ID": "demo"}]})");
  auto onlyDemo = loaded();
  EXPECT_TRUE(onlyDemo->accounts.empty());
  EXPECT_NE(onlyDemo->setup, nullptr);
  EXPECT_EQ(onlyDemo->activeAccount, "");
}

TEST_F(StateFile, ActiveAccountResolvesToAnAccountOfTheFile) {
  struct Case {
    const char* saved;
    const char* expected;
  };
  for (const Case& c : {Case{"", "a@example.com"}, Case{"gone@example.com", "a@example.com"},
                        Case{"b@example.com", "b@example.com"}}) {
    SCOPED_TRACE(c.saved);
    putFile(fmt::format(R"({{"active_account": "{}", "accounts": [{{"ID": "a@example.com"}}, {{"ID": "b@example.com"}}]}})",
                        c.saved));
    EXPECT_EQ(loaded()->activeAccount, c.expected);
  }
}

// Records without an ID, or repeating one, cannot be told apart; the first of each ID counts.
TEST_F(StateFile, AccountsWithoutOrWithRepeatedIDsAreDropped) {
  putFile(R"({"accounts": [{"Name": "no id"}, {"ID": "a@example.com", "Name": "first"},
                            {"ID": "a@example.com", "Name": "second"}]})");
  auto a = loaded();
  ASSERT_EQ(a->accounts.size(), 1u);
  EXPECT_EQ(a->accounts[0].Name, "first");
}

TEST_F(StateFile, MissingKeysTakeTheirDefaults) {
  struct Case {
    const char* file;
    int themeMode;
    bool autoLoadImages;
  };
  const Case cases[] = {
      {R"({})", 0, false},
      {R"({"theme_mode": 2})", 2, false},
      {R"({"auto_load_images": true})", 0, true},
      {R"({"theme_mode": 1, "auto_load_images": false})", 1, false},
      {R"({"theme_mode": null, "auto_load_images": null, "accounts": null, "active_account": null})", 0, false},
      {R"({"theme_mode": 7, "future_key": {"nested": [1, 2, {"x": null}]}})", 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    putFile(c.file);
    auto a = loaded();
    EXPECT_EQ(a->themeMode, c.themeMode);
    EXPECT_EQ(shell.themeSourceValue, app::themeSourceFor(c.themeMode));
    EXPECT_EQ(a->autoLoadImages, c.autoLoadImages);
    EXPECT_TRUE(a->accounts.empty());
    EXPECT_NE(a->setup, nullptr);
    EXPECT_EQ(secretsLoadedCalls, 1);
    secretsLoadedCalls = 0;
  }
}

// The file replaces the demo state: its accounts, the default folders and an empty list that is loading.
TEST_F(StateFile, AccountsFromTheFileReplaceTheDemoState) {
  putFile(R"({"accounts": [{"ID": "a@example.com"}]})");
  auto a = app::newApp(shell, true);
  a->selectRow(2);
  a->loadState();
  ASSERT_EQ(a->accounts.size(), 1u);
  EXPECT_EQ(a->accounts[0].ID, "a@example.com");
  EXPECT_EQ(a->activeAccount, "a@example.com");
  EXPECT_EQ(a->folders, app::defaultFolders());
  EXPECT_TRUE(a->messages.empty());
  EXPECT_EQ(a->selected, -1);
  EXPECT_FALSE(a->cursor.has_value());
  EXPECT_EQ(a->status, "正在加载…");
  EXPECT_EQ(a->setup, nullptr);
}

// Damaged or hostile files change nothing and crash nothing: the client starts as if there were no file.
TEST_F(StateFile, DamagedFilesKeepTheDefaults) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string deepObject = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += R"({"a":)";
    s += "1";
    s += std::string(100000, '}');
    return s;
  }();
  const auto withAccount = [](std::string_view member) {
    return fmt::format(R"({{"theme_mode": 2, "accounts": [{{"ID": "a@example.com", {}}}]}})", member);
  };
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"white space", " \n\t "},
      {"null", "null"},
      {"array", R"([{"ID": "a@example.com"}])"},
      {"string", R"("accounts")"},
      {"truncated", R"({"theme_mode": 2, "accounts": [{"ID": "a@exa)"},
      {"trailing junk", R"({"theme_mode": 2} {"theme_mode": 1})"},
      {"comment", "// settings\n{\"theme_mode\": 2}"},
      {"theme as text", R"({"theme_mode": "2"})"},
      {"theme as fraction", R"({"theme_mode": 1.5})"},
      {"theme in exponent form", R"({"theme_mode": 2e0})"},
      {"theme beyond int", R"({"theme_mode": 4294967298})"},
      {"theme beyond 64 bits", R"({"theme_mode": 99999999999999999999999})"},
      {"theme below 64 bits", R"({"theme_mode": -99999999999999999999999})"},
      {"theme out of double range", R"({"theme_mode": 1e400})"},
      {"theme as bool", R"({"theme_mode": true})"},
      {"images as text", R"({"theme_mode": 2, "auto_load_images": "true"})"},
      {"images as number", R"({"theme_mode": 2, "auto_load_images": 1})"},
      {"active as number", R"({"theme_mode": 2, "active_account": 1})"},
      {"accounts as object", R"({"theme_mode": 2, "accounts": {"ID": "a@example.com"}})"},
      {"accounts as text", R"({"theme_mode": 2, "accounts": "a@example.com"})"},
      {"account as number", R"({"theme_mode": 2, "accounts": [1]})"},
      {"account as null", R"({"theme_mode": 2, "accounts": [null]})"},
      {"ID as number", R"({"theme_mode": 2, "accounts": [{"ID": 5}]})"},
      {"name as array", withAccount(R"("Name": ["x"])")},
      {"server as text", withAccount(R"("IMAP": "imap.example.com:993")")},
      {"port as text", withAccount(R"("IMAP": {"Host": "h", "Port": "993", "TLS": "ssl"})")},
      {"port negative", withAccount(R"("IMAP": {"Port": -1})")},
      {"port above 65535", withAccount(R"("SMTP": {"Port": 65536})")},
      {"port huge", withAccount(R"("SMTP": {"Port": 18446744073709551615})")},
      {"TLS as bool", withAccount(R"("SMTP": {"TLS": true})")},
      {"not UTF-8 in a string", "{\"theme_mode\": 2, \"accounts\": [{\"ID\": \"a\xff\"}]}"},
      {"lone surrogate escape", R"({"theme_mode": 2, "accounts": [{"ID": "\ud800"}]})"},
      {"NUL byte", "{\"theme_mode\": 2,\0 \"accounts\": []}"s},
      {"deep arrays", deep},
      {"deep objects as the theme", R"({"theme_mode": )" + deepObject + "}"},
      {"deep junk inside an account", withAccount("\"IMAP\": " + deep)},
      {"over the size cap", R"({"theme_mode": 2})" + std::string(5 << 20, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putFile(c.text);
    auto a = loaded();
    EXPECT_TRUE(a->accounts.empty());
    EXPECT_NE(a->setup, nullptr);
    EXPECT_EQ(a->themeMode, 1);
    EXPECT_FALSE(a->autoLoadImages);
    EXPECT_EQ(a->status, "未连接");
    EXPECT_EQ(secretsLoadedCalls, 1);
    secretsLoadedCalls = 0;
  }
}

// The file's place taken by something that is not a regular file: nothing is read, and nothing blocks.
TEST_F(StateFile, FilesThatAreNotRegularFilesAreNotRead) {
  fs::create_directories(dataDir);
  const fs::path real = dataDir / "elsewhere.json";
  writeAll(real, R"({"theme_mode": 2, "accounts": [{"ID": "a@example.com"}]})");
  const fs::path fifo = dataDir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::function<void()> make;
    bool loads;
  };
  const Case cases[] = {
      {"directory", [&] { fs::create_directory(file()); }, false},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, false},
      {"link to a pipe", [&] { fs::create_symlink(fifo, file()); }, false},
      {"dangling link", [&] { fs::create_symlink(dataDir / "missing", file()); }, false},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", file()); }, false},
      // A link kept by a dotfiles setup is followed like any file.
      {"link to a regular file", [&] { fs::create_symlink(real, file()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file());
    c.make();
    auto a = loaded();
    EXPECT_EQ(a->accounts.size(), c.loads ? 1u : 0u);
    EXPECT_EQ(a->themeMode, c.loads ? 2 : 1);
  }
}

TEST_F(StateFile, PasswordsAreReadOnAWorkerAndArriveTogether) {
  putFile(R"({"accounts": [{"ID": "a@example.com"}, {"ID": "b@example.com"}, {"ID": "c@example.com"}]})");
  shell.secrets = {{"account:a@example.com", "secret-a"}, {"account:c@example.com", "secret-c"},
                   {"oauth-refresh:b@example.com", "not a password"}};
  auto a = loaded();
  // Nothing is read on the main loop: the blocking store is only reached from the worker.
  EXPECT_TRUE(a->secrets.empty());
  EXPECT_EQ(secretsLoadedCalls, 0);
  EXPECT_EQ(shell.runWorkers(), 1);
  EXPECT_TRUE(a->secrets.empty());
  shell.drain();
  // Compared, never printed.
  const std::map<std::string, std::string> expected = {{"a@example.com", "secret-a"}, {"c@example.com", "secret-c"}};
  EXPECT_TRUE(a->secrets == expected);
  EXPECT_EQ(secretsLoadedCalls, 1);
  EXPECT_EQ(a->err, "");
}

TEST_F(StateFile, AFailingCredentialStoreLeavesNoPasswordsAndNoMessage) {
  putFile(R"({"accounts": [{"ID": "a@example.com"}]})");
  shell.secrets = {{"account:a@example.com", "secret-a"}};
  shell.secretFailure = base::Error("keyring locked");
  auto a = loaded();
  shell.runWorkers();
  shell.drain();
  EXPECT_TRUE(a->secrets.empty());
  EXPECT_EQ(secretsLoadedCalls, 1);
  EXPECT_EQ(a->err, "");
  EXPECT_EQ(a->status, "正在加载…");
}

// Between the read and its answer the user may remove an account or sign in again: the answer neither
// brings the removed account's password back nor replaces the newer one.
TEST_F(StateFile, PasswordsArrivingLateDoNotUndoNewerChanges) {
  putFile(R"({"accounts": [{"ID": "a@example.com"}, {"ID": "b@example.com"}]})");
  shell.secrets = {{"account:a@example.com", "old-a"}, {"account:b@example.com", "old-b"}};
  auto a = loaded();
  shell.runWorkers();
  a->accounts.erase(a->accounts.begin());
  a->rememberSecret("b@example.com", "new-b");
  shell.drain();
  EXPECT_FALSE(a->secrets.contains("a@example.com"));
  EXPECT_TRUE(a->secrets.at("b@example.com") == "new-b");
}

TEST_F(StateFile, RememberSecretKeepsItInMemoryAndInTheStore) {
  auto a = app::newApp(shell, false);
  a->rememberSecret("a@example.com", "secret-a");
  EXPECT_TRUE(a->secrets.at("a@example.com") == "secret-a");  // at once, before the store answers
  EXPECT_EQ(shell.runWorkers(), 1);
  shell.drain();
  EXPECT_TRUE(shell.secrets.at("account:a@example.com") == "secret-a");

  // Empty IDs and secrets are not remembered anywhere; the demo account only in memory.
  a->rememberSecret("", "secret-x");
  a->rememberSecret("b@example.com", "");
  a->rememberSecret("demo", "secret-demo");
  EXPECT_EQ(shell.pendingWorkers(), 0u);
  EXPECT_EQ(a->secrets.size(), 2u);
  EXPECT_FALSE(a->secrets.contains(""));
  EXPECT_FALSE(a->secrets.contains("b@example.com"));
  EXPECT_EQ(shell.secrets.size(), 1u);

  // A store that refuses leaves the password in memory and says nothing.
  shell.secretFailure = base::Error("keyring locked");
  a->rememberSecret("c@example.com", "secret-c");
  shell.runWorkers();
  shell.drain();
  EXPECT_TRUE(a->secrets.at("c@example.com") == "secret-c");
  EXPECT_EQ(a->err, "");
}

// The ready handler reads the file before it applies the theme and opens the window.
TEST_F(StateFile, ReadyLoadsTheFileBeforeTheWindowOpens) {
  putFile(R"({"theme_mode": 2, "accounts": [{"ID": "a@example.com"}]})");
  auto a = app::newApp(shell, false);
  a->onReady();
  EXPECT_EQ(shell.themeSourceValue, "dark");
  EXPECT_EQ(a->setup, nullptr);
  ASSERT_EQ(a->accounts.size(), 1u);
  EXPECT_EQ(a->win, shell.windows.at(0));
}

}  // namespace
