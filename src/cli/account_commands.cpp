// ostra account: adds an account through discovery (or given servers) and the connection test of the
// setup screens, lists the saved accounts, and removes one, all through the App on the tool's shell.
#include "cli/account_commands.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <vector>

#include "app/app.h"
#include "app/secrets.h"
#include "app/setup_fields.h"
#include "cli/cli_io.h"
#include "cli/cli_shell.h"
#include "cli/system_services.h"
#include "store/store.h"

namespace cli {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: ostra account add ADDRESS [--imap HOST:PORT:SECURITY --smtp HOST:PORT:SECURITY] [--user NAME]\n"
    "                         [--ca FILE]\n"
    "       ostra account list\n"
    "       ostra account remove ID\n"
    "add discovers the server settings (or takes the given ones; SECURITY is ssl, starttls or none), tests\n"
    "them by logging in and fetching the newest inbox mail, and saves the account as the window does.\n"
    "The password is read from OSTRA_PASSWORD, else from the first line of standard input.\n";

// Time allowed for opening the cache; when it runs out, openCache goes on without one.
constexpr auto kCacheOpenLimit = 10s;

struct AddRequest {
  std::string address;
  std::optional<mail::Server> imap, smtp;
  std::string user;
  std::string caFile;
};

int usage() {
  std::cerr << kUsage;
  return 2;
}

std::optional<AddRequest> parseAdd(int argc, char** argv) {
  AddRequest r;
  // Starts at 2 because argv[0] is "account" and argv[1] is "add"; a bare word is the address and
  // may appear only once, and every option takes the next word as its value.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--")) {
      if (!r.address.empty()) return std::nullopt;
      r.address = arg;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (arg == "--imap") {
      if (!(r.imap = parseServerSpec(value))) return std::nullopt;
    } else if (arg == "--smtp") {
      if (!(r.smtp = parseServerSpec(value))) return std::nullopt;
    } else if (arg == "--user") {
      r.user = value;
    } else if (arg == "--ca") {
      r.caFile = value;
    } else {
      return std::nullopt;
    }
  }
  // Servers come as a pair or not at all: --imap without --smtp is a usage error, so runAdd can
  // use request.smtp whenever request.imap is set.
  if (r.address.empty() || r.imap.has_value() != r.smtp.has_value()) return std::nullopt;
  return r;
}

// The App on the tool's shell, with the saved accounts and their passwords loaded.
class Session final {
 public:
  // Pumps the shell's loop until loadState's callback has run, so every command starts from the
  // loaded accounts and passwords; shell_ is declared before app_, so the App is destroyed before
  // the shell it runs on.
  Session(SystemServices& services) : shell_(services.userDataDir(), services.credentials()) {
    app_ = app::newApp(shell_, false);
    bool loaded = false;
    app_->loadState([&loaded] { loaded = true; });
    shell_.runUntil([&loaded] { return loaded; });
  }
  ~Session() {
    // Steps still queued reach into the App; they go with the shell's workers first.
    shell_.runUntilIdle();
  }
  [[nodiscard]] app::App& app() { return *app_; }
  [[nodiscard]] CliShell& shell() { return shell_; }

 private:
  CliShell shell_;
  std::unique_ptr<app::App> app_;
};

void openCache(app::App& a) {
  const std::string dir = a.shell().userDataDir();
  if (dir.empty()) return;
  // The cache lives in the "cache" directory under the per-user data directory.
  auto opened = store::Store::Open(base::Context().withTimeout(kCacheOpenLimit), (std::filesystem::path(dir) / "cache").string());
  // Without a cache the account is still added; the window fills the cache at its next sync.
  if (opened) a.store = std::move(*opened);
}

// Whether the credential store holds secret under key, asked from a worker as the App would.
bool secretStored(Session& session, const std::string& key, const std::string& secret) {
  std::optional<bool> stored;
  // stored is true only when the lookup gave a result, that result holds a value, and the value
  // equals secret; a failed or empty lookup makes it false.
  session.shell().secretGetThen(key, [&](app::Shell::SecretValue value) {
    stored = value && *value && **value == secret;
  });
  // The loop runs until the callback has set stored; value_or gives false if it ends without it.
  session.shell().runUntil([&] { return stored.has_value(); });
  return stored.value_or(false);
}

int runAdd(SystemServices& services, const AddRequest& request) {
  Session session(services);
  app::App& a = session.app();
  // The extra CA file is used both by discovery and by the connection test, so a server signed by
  // it passes either path.
  a.network.connect.extraCAFile = request.caFile;
  a.network.discovery.extraCAFile = request.caFile;
  openCache(a);

  auto state = std::make_shared<app::SetupState>();
  state->email = request.address;
  state->password = readPassword();
  state->username = request.user;
  // With this state as the App's setup, the setup steps read and write these fields just as the
  // screens would.
  a.setup = state;
  if (request.imap) {
    // The result step with its manual fields filled in, then "继续".
    state->step = 1;
    state->manual = true;
    app::Account given;
    given.Username = request.user;
    given.IMAP = *request.imap;
    given.SMTP = *request.smtp;
    // Copies the given servers and user name into the manual fields that continueSetup then tests.
    app::prefillManualFields(*state, given);
    a.continueSetup();
  } else {
    a.startDiscovery();
  }
  // Waits until the App has put another setup in place of this state or neither discovery nor the
  // test is running; a setup that is still this state afterwards is taken as a failure and
  // reported with its error.
  session.shell().runUntil([&] { return a.setup != state || (!state->discovering && !state->testing); });
  if (a.setup == state) {
    std::cerr << "ostra: " << (state->err.empty() ? "the account was not added" : state->err) << '\n';
    return 1;
  }
  // Lets the steps queued after saving finish before the saved record is read.
  session.shell().runUntilIdle();
  const app::Account* added = a.activeAccountRecord();
  if (added == nullptr) return 1;
  // OAuth accounts keep no password, so only other accounts are checked, by reading the password
  // back through the credential store.
  if (added->Auth != "oauth2" && !secretStored(session, app::passwordKey(added->ID), state->password)) {
    std::cerr << "ostra: the account was saved, but its password could not be stored in the credential store\n";
    return 1;
  }
  nlohmann::json line = accountJSON(*added);
  // Adds the App's status line, and the number of messages the App holds after the test as
  // "inbox".
  line["status"] = a.status;
  line["inbox"] = a.messages.size();
  printLine(line);
  return 0;
}

int runList(SystemServices& services) {
  Session session(services);
  const app::App& a = session.app();
  const app::Account* active = a.activeAccountRecord();
  for (const app::Account& account : a.accounts) {
    nlohmann::json line = accountJSON(account);
    // Compares addresses, which matches only when activeAccountRecord returned this very element
    // of a.accounts.
    line["active"] = active == &account;
    // Whether loadState put a password for this account into a.secrets.
    line["hasPassword"] = a.secrets.contains(account.ID);
    printLine(line);
  }
  return 0;
}

int runRemove(SystemServices& services, const std::string& id) {
  Session session(services);
  app::App& a = session.app();
  // Evaluated again after the removal to check that it took effect.
  const auto known = [&] { return std::ranges::any_of(a.accounts, [&](const app::Account& x) { return x.ID == id; }); };
  if (!known()) {
    std::cerr << "ostra: no account with ID " << id << '\n';
    return 1;
  }
  openCache(a);
  // The window would go on to sync the account shown next; the tool removes and nothing else, so it
  // leaves the passwords where a sync would find them.
  a.secrets.clear();
  a.removeAccount(id);
  // removeAccount's steps run on the shell's workers; waiting for idle lets them finish before the
  // accounts are checked again.
  session.shell().runUntilIdle();
  if (known()) {
    std::cerr << "ostra: the account was not removed\n";
    return 1;
  }
  printLine({{"removed", id}});
  return 0;
}

}  // namespace

std::optional<mail::Server> parseServerSpec(std::string_view text) {
  // Searches from the end so colons inside an IPv6 host stay in the host: in "[::1]:993:ssl" last
  // sits before "ssl", middle before "993", and the host becomes "::1" once the brackets go; the
  // early return on last 0 keeps last - 1 from wrapping.
  const std::size_t last = text.rfind(':');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const std::size_t middle = text.rfind(':', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, middle);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  // toInt refuses trailing text, so "99x" is not a port; the range check below then keeps 1 to
  // 65535.
  const auto port = toInt(text.substr(middle + 1, last - middle - 1));
  const std::string_view security = text.substr(last + 1);
  if (host.empty() || !port || *port < 1 || *port > 65535) return std::nullopt;
  if (security != mail::kTLSSSL && security != mail::kTLSStartTLS && security != mail::kTLSNone) return std::nullopt;
  return mail::Server{std::string(host), *port, std::string(security)};
}

int runAccount(int argc, char** argv) {
  // argv[0] is "account", so fewer than two arguments means no subcommand.
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  std::optional<AddRequest> add;
  if (command == "add") {
    if (!(add = parseAdd(argc, argv))) return usage();
  } else if (command == "list") {
    if (argc != 2) return usage();
  } else if (command != "remove" || argc != 3) {
    return usage();
  }
  // Arguments are all checked before openSystemServices runs, so a usage error exits with 2
  // without opening anything.
  auto services = openSystemServices(argc, argv);
  if (!services) {
    std::cerr << "ostra: " << services.error().message() << '\n';
    return 1;
  }
  // Each subcommand works on the accounts kept in the per-user directory, so without one there is
  // nothing to read or save.
  if ((*services)->userDataDir().empty()) {
    std::cerr << "ostra: no per-user data directory\n";
    return 1;
  }
  if (add) return runAdd(**services, *add);
  if (command == "list") return runList(**services);
  return runRemove(**services, argv[2]);
}

}  // namespace cli
