// The outbox from the command line: queueing a message and running passes through the App on the tool's
// shell, listing items and removing one.
#include "cli/outbox_commands.h"

#include <iostream>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/outbox_payload.h"
#include "app/setup_fields.h"
#include "cli/cli_io.h"
#include "cli/cli_shell.h"
#include "cli/send_commands.h"
#include "store/store.h"

namespace cli {
namespace {

using json = nlohmann::json;

// Printed to standard error with exit code 2 for any argument that does not fit.
constexpr const char* kOutboxUsage =
    "usage: ostra [--host HOST --port PORT --security MODE --user USER --email ADDRESS --name NAME\n"
    "             --auth password|oauth2 --imap-host HOST --imap-port PORT --imap-security MODE --ca FILE]\n"
    "             --cache DIR outbox [list | run | retry ID | remove ID] [--timeout SECONDS]\n"
    "list prints one JSON line per item: id, subject, state, attempts, nextAttempt, lastError.\n"
    "run sends the items that are due, and finishes sends an interrupted run left; it reads the password\n"
    "as ostra send does. retry makes one item due now (also one that failed for good) and runs.\n"
    "remove deletes an item unless a run is sending it.\n";

// The App on the tool's shell with the one account, its secret and the cache.
struct OutboxApp {
  // shell is declared before app, so the App, which is built on this shell, is destroyed first.
  CliShell shell;
  std::unique_ptr<app::App> app = app::newApp(shell, false);

  // Not copyable: the App is bound to this object's own shell.
  OutboxApp() = default;
  OutboxApp(const OutboxApp&) = delete;
  OutboxApp& operator=(const OutboxApp&) = delete;
  // Steps still on their way (a count after a pass) reach into the App: they finish before it goes.
  ~OutboxApp() { shell.runUntilIdle(); }

  // Opens the cache with a 10-second deadline and gives the App one active account, its secret
  // when one is given, the CA file and the send deadline. With an empty account ID the App keeps
  // no account, which list and remove do not need.
  base::Error open(const mail::Account& account, const std::string& secret, const std::string& caFile,
                   const std::string& cacheDir, int timeoutSeconds) {
    auto opened = store::Store::Open(base::Context().withTimeout(std::chrono::seconds(10)), cacheDir);
    if (!opened) return opened.error();
    app::App& a = *app;
    a.store = std::shared_ptr<store::Store>(std::move(*opened));
    a.cacheDir = cacheDir;
    a.setup.reset();
    if (!account.ID.empty()) {
      a.accounts = {app::fromMailAccount(account)};
      a.activeAccount = account.ID;
      if (!secret.empty()) a.secrets[account.ID] = secret;
    }
    a.network.connect.extraCAFile = caFile;
    a.sendLimits.send = std::chrono::seconds(timeoutSeconds);
    return {};
  }
};

// subject is empty when the payload does not decode; nextAttempt is given as cacheSeconds.
json itemJSON(const store::OutboxItem& item) {
  auto queued = app::decodeQueuedMessage(item.Payload);
  return {{"id", item.ID},
          {"subject", queued ? queued->message.Subject : std::string()},
          {"state", item.State},
          {"attempts", item.Attempts},
          {"nextAttempt", item.NextAttempt.cacheSeconds()},
          {"lastError", item.LastError}};
}

int failWith(const std::string& what, const base::Error& err) {
  std::cerr << "ostra: " << what << ": " << err.message() << '\n';
  return 1;
}

// Runs one pass and prints what became of the items it handled, then what is left.
int runPass(OutboxApp& o) {
  app::App& a = *o.app;
  // retryOutbox starts the pass, and the shell runs until the App clears retryingOutbox. busy
  // means another run held the outbox; that is exit code 1, as is any failure.
  a.retryOutbox();
  o.shell.runUntil([&] { return !a.retryingOutbox; });
  if (a.lastOutboxPass.busy) {
    std::cerr << "ostra: another run is sending from this outbox\n";
    return 1;
  }
  for (const auto& [id, error] : a.lastOutboxPass.failures) {
    printLine({{"id", id}, {"state", "failed"}, {"lastError", error}});
  }
  return a.lastOutboxPass.failures.empty() ? 0 : 1;
}

}  // namespace

int sendThroughOutbox(const mail::Account& account, const std::string& secret, mail::Outgoing message,
                      const mail::SendOptions& options, const std::string& cacheDir, int timeoutSeconds) {
  // Queues the message with no delay, runs the shell until the callback answers, then runs one
  // pass. If the loop ends without an answer, that is reported as a failure.
  OutboxApp o;
  if (base::Error e = o.open(account, secret, options.extraCAFile, cacheDir, timeoutSeconds)) {
    return failWith("open the cache", e);
  }
  app::App& a = *o.app;
  std::optional<base::Result<std::string>> queued;
  // a.accounts.front() needs a non-empty account.ID, since open only adds the account then.
  a.enqueueOutboxAfter(a.accounts.front(), std::chrono::milliseconds(0), std::move(message),
                       [&](base::Result<std::string> id) { queued = std::move(id); });
  o.shell.runUntil([&] { return queued.has_value(); });
  if (!queued || !*queued) return failWith("queue the message", queued ? queued->error() : base::Error("no answer"));
  const int code = runPass(o);
  // sent is true when the pass sent at least one item.
  printLine({{"id", **queued}, {"sent", a.lastOutboxPass.sent > 0}});
  return code;
}

bool isOutboxCommand(int argc, char** argv) {
  // The first word that is neither an option nor an option's value is the command. Every option before
  // "outbox" takes a value; a folder called "outbox" given to another command is that command's.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // For example, "--cache /c outbox run" skips "/c" as a value and returns true, while "sync
    // outbox" returns false.
    if (!arg.starts_with("--")) return arg == "outbox";
    ++i;
  }
  return false;
}

int runOutbox(int argc, char** argv) {
  mail::Account account;
  std::string caFile;
  std::string cacheDir;
  int timeoutSeconds = 60;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    if (i + 1 >= argc) return std::cerr << kOutboxUsage, 2;
    const std::string value = argv[++i];
    bool ok = true;
    // accountOption gives none for an option it does not know, else whether the value was
    // accepted; --timeout must be positive.
    if (const std::optional<bool> taken = accountOption(arg, value, account, caFile)) {
      ok = *taken;
    } else if (arg == "--cache") {
      cacheDir = value;
    } else if (arg == "--timeout") {
      const auto n = toInt(value);
      ok = n && *n > 0;
      if (ok) timeoutSeconds = *n;
    } else {
      ok = false;
    }
    if (!ok) return std::cerr << kOutboxUsage, 2;
  }
  if (positional.empty() || positional[0] != "outbox" || cacheDir.empty()) return std::cerr << kOutboxUsage, 2;
  // "outbox" alone means list.
  const std::string command = positional.size() > 1 ? positional[1] : "list";
  const bool takesID = command == "remove" || command == "retry";
  // wanted counts the words including "outbox": "outbox remove ID" needs exactly 3, and list or
  // run allow at most 2.
  const std::size_t wanted = takesID ? 3 : (command == "list" || command == "run") ? 2 : 0;
  if (wanted == 0 || positional.size() > wanted || (takesID && positional.size() != 3)) {
    return std::cerr << kOutboxUsage, 2;
  }

  const bool sends = command == "run" || command == "retry";
  // Sending needs an SMTP host; the password is read only for run and retry.
  if (sends && account.SMTP.Host.empty()) return std::cerr << kOutboxUsage, 2;
  if (!account.Username.empty() || !account.Email.empty()) completeAccount(account);
  OutboxApp o;
  if (base::Error e = o.open(account, sends ? readPassword() : std::string(), caFile, cacheDir, timeoutSeconds)) {
    return failWith("open the cache", e);
  }
  app::App& a = *o.app;
  int code = 0;
  if (command == "run") {
    code = runPass(o);
  } else if (command == "retry") {
    a.retryOutboxItem(positional[2]);
    // The first wait covers a pass that starts only after queued steps run, and the second waits
    // for it to end. If no pass starts, runUntil still returns once nothing is left to run.
    o.shell.runUntil([&] { return a.retryingOutbox; });
    o.shell.runUntil([&] { return !a.retryingOutbox; });
    code = a.lastOutboxPass.failures.empty() ? 0 : 1;
  } else if (command == "remove") {
    std::optional<bool> removed;
    // removed is false when the item was not deleted, for example while a run is sending it; that
    // gives exit code 1.
    a.removeOutboxItem(positional[2], [&](bool gone) { removed = gone; });
    o.shell.runUntil([&] { return removed.has_value(); });
    printLine({{"id", positional[2]}, {"removed", removed.value_or(false)}});
    if (!removed.value_or(false)) code = 1;
  }
  // The store is read again after every command; each command but remove prints every item, so
  // after run the list shows what is left.
  auto rows = a.store->Outbox(base::Context().withTimeout(std::chrono::seconds(10)));
  if (!rows) return failWith("read the outbox", rows.error());
  if (command != "remove") {
    for (const store::OutboxItem& item : *rows) printLine(itemJSON(item));
  }
  return code;
}

}  // namespace cli
