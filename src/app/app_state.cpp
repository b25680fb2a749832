// The accounts file and the passwords: loading at start, saving after changes, remembering a new secret.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "app/app.h"
#include "app/saved_state.h"
#include "app/secrets.h"
#include "store/directories.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// One bound for reading every password at start. A keyring that asks the user to unlock it needs time
// for the typing; one that never answers must not hold the first sync back for ever.
constexpr auto kSecretsLoadLimit = 60s;
// Far above any real accounts file; a larger file is damage, not something to load into memory.
constexpr std::size_t kMaxStateFileBytes = 4 << 20;


// The accounts that may come from or go into the file: the demo account never does, and a record
// without an ID (or repeating an earlier one) cannot be told apart from another.
std::vector<Account> storableAccounts(const std::vector<Account>& list) {
  std::vector<Account> out;
  std::set<std::string> seen;
  for (const Account& a : list) {
    if (a.ID.empty() || a.ID == kDemoAccountID || !seen.insert(a.ID).second) continue;
    out.push_back(a);
  }
  return out;
}

}  // namespace

std::string App::statePath() const {
  const std::string dir = shell_.userDataDir();
  if (dir.empty()) return {};
  return (std::filesystem::path(dir) / "accounts.json").string();
}

void App::loadState(Step secretsLoaded) {
  const auto finishAtOnce = [&] {
    if (secretsLoaded) secretsLoaded();
  };
  const std::string path = statePath();
  if (path.empty()) return finishAtOnce();
  auto text = readSmallFile(path, kMaxStateFileBytes);
  if (!text) return finishAtOnce();
  auto saved = decodeSavedState(*text);
  if (!saved) return finishAtOnce();

  themeMode = saved->ThemeMode;
  applyTheme();
  // Remote images stay blocked unless the user allowed them once and that was saved.
  autoLoadImages = saved->AutoLoadImages.value_or(false);

  std::vector<Account> list = storableAccounts(saved->Accounts);
  if (list.empty()) return finishAtOnce();
  accounts = std::move(list);
  setup.reset();
  activeAccount = saved->ActiveAccount;
  if (activeAccountRecord()->ID != activeAccount) activeAccount = accounts.front().ID;
  folders = defaultFolders();
  messages.clear();
  selected = -1;
  cursor.reset();
  selectedIDs.clear();
  status = "正在加载…";

  // The credential store blocks, so one worker reads every password and hands them back in one step.
  std::vector<std::string> ids;
  for (const Account& a : accounts) ids.push_back(a.ID);
  Shell& shell = shell_;
  shell_.spawn([this, &shell, ids = std::move(ids), done = std::move(secretsLoaded)](const base::Context& worker) mutable {
    const base::Context ctx = worker.withTimeout(kSecretsLoadLimit);
    std::map<std::string, std::string> found;
    for (const std::string& id : ids) {
      auto value = shell.secretGet(ctx, passwordKey(id));
      // A missing or unreadable entry leaves the account without a password; its login then says so.
      if (value && *value && !(*value)->empty()) found[id] = std::move(**value);
    }
    update([this, found = std::move(found), done = std::move(done)] {
      for (const auto& [id, password] : found) {
        const bool stillThere = std::ranges::any_of(accounts, [&](const Account& a) { return a.ID == id; });
        // A secret remembered meanwhile (the account was just signed in again) is newer than the stored one.
        if (stillThere) secrets.try_emplace(id, password);
      }
      if (done) done();
    });
  });
}

base::Error App::saveState() {
  const std::string path = statePath();
  if (path.empty()) return {};
  SavedState state;
  state.ThemeMode = themeMode;
  state.Accounts = storableAccounts(accounts);
  state.AutoLoadImages = autoLoadImages;
  // The active account as it resolves among the saved ones, so the file never names the demo account.
  for (const Account& a : state.Accounts) {
    if (a.ID == activeAccount) state.ActiveAccount = a.ID;
  }
  if (state.ActiveAccount.empty() && !state.Accounts.empty()) state.ActiveAccount = state.Accounts.front().ID;

  auto text = encodeSavedState(state);
  if (!text) return base::errorf("app: save state: {}", text.error());
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (auto err = store::makePrivateDirectories(dir)) return base::errorf("app: save state: {}", err);
  if (auto err = writeFileAtomically(path, *text, 0600)) return base::errorf("app: save state: {}", err);
  return {};
}

void App::rememberSecret(const std::string& accountID, const std::string& secret) {
  if (accountID.empty() || secret.empty()) return;
  secrets[accountID] = secret;
  // The demo account lives in memory only.
  if (accountID == kDemoAccountID) return;
  shell_.secretSetThen(passwordKey(accountID), secret, [](base::Error) {});
}

}  // namespace app
