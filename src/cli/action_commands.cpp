// flag and move run the bulk actions of the window (bulkSeen, bulkStar, bulkMove) on an App with the
// tool's shell: the messages named by UID are listed and ticked, as a user would tick them.
#include "cli/action_commands.h"

#include <charconv>
#include <iostream>
#include <optional>

#include "app/app.h"
#include "app/move_undo.h"
#include "cli/cli_io.h"
#include "cli/cli_shell.h"

namespace cli {

namespace {

constexpr const char* kActionUsage =
    "usage: ostra [options] flag FOLDER UID... --seen|--unseen|--star|--unstar\n"
    "       ostra [options] move FOLDER UID... TARGET\n"
    "FOLDER and TARGET are server folder names; move prints each UID with the UID the server gave it\n"
    "in TARGET (null when the server did not say).\n";

int usage() {
  std::cerr << kActionUsage;
  return 2;
}

// nz-number of IMAP: 1 to 4294967295, digits only.
std::optional<std::uint32_t> parseUID(const std::string& text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign for an unsigned type and reports values above 4294967295 as out of
  // range; the end check refuses trailing text such as "12a", and 0 is refused because it is no
  // nz-number.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

app::Folder folderNamed(const std::string& name) { return {name, name, "folder", 0, "", name}; }

}  // namespace

int runAction(const ActionRequest& request) {
  const bool move = request.command == "move";
  const std::size_t least = move ? 3 : 2;
  // move needs FOLDER, at least one UID and TARGET, flag needs FOLDER and a UID; a move with a
  // change word, or a flag without one, is a usage error.
  if (request.args.size() < least || (move == !request.change.empty())) return usage();
  const std::string& folder = request.args.front();
  const std::string target = move ? request.args.back() : std::string();
  std::vector<std::uint32_t> uids;
  // For move the last argument is TARGET, so the UIDs stop one place earlier.
  for (std::size_t i = 1; i < request.args.size() - (move ? 1 : 0); ++i) {
    const auto uid = parseUID(request.args[i]);
    if (!uid) {
      std::cerr << "ostra: UID must be a number from 1 to 4294967295: " << request.args[i] << '\n';
      return 2;
    }
    uids.push_back(*uid);
  }

  CliShell shell;
  std::unique_ptr<app::App> owned = app::newApp(shell, false);
  app::App& a = *owned;
  // No setup screen and no thread view, so each UID stays a row of its own.
  a.setup.reset();
  a.threadView = false;
  app::Account account = request.account;
  // An account without an ID is keyed by its address.
  if (account.ID.empty()) account.ID = account.Email;
  a.accounts = {account};
  a.activeAccount = account.ID;
  a.secrets[account.ID] = request.password;
  a.network.connect = request.connect;
  a.folders = {folderNamed(folder)};
  // TARGET is listed only when it differs from FOLDER, so a move onto the same folder does not
  // list that folder twice.
  if (move && target != folder) a.folders.push_back(folderNamed(target));
  a.folder = folder;
  for (std::uint32_t uid : uids) {
    app::Message m;
    m.ID = account.ID + "#" + std::to_string(uid);
    m.AccountID = account.ID;
    m.Folder = folder;
    m.UID = uid;
    // The bulk actions act on the keys in selectedIDs, as when the user ticks rows.
    a.selectedIDs.insert(a.keyOf(m));
    a.messages.push_back(std::move(m));
  }
  std::vector<app::MoveReport> reports;
  // Collects the server's answer to each move; the new UIDs are printed from these after the run.
  a.onServerMove = [&](const app::MoveReport& report) { reports.push_back(report); };

  // A change word that is none of the four falls through to usage before any work is queued.
  if (move) a.bulkMove(target);
  else if (request.change == "--seen" || request.change == "--unseen") a.bulkSeen(request.change == "--seen");
  else if (request.change == "--star" || request.change == "--unstar") a.bulkStar(request.change == "--star");
  else return usage();
  // Waits for the queued server work, so reports and a.err are final when read.
  shell.runUntilIdle();

  for (const app::MoveReport& report : reports) {
    for (std::uint32_t uid : report.result.moved) {
      const auto it = report.result.newUIDs.find(uid);
      // Moved UIDs are printed even when a.err is set below; a UID missing from newUIDs prints
      // null.
      printLine({{"uid", uid}, {"newUid", it == report.result.newUIDs.end() ? nlohmann::json() : nlohmann::json(it->second)}});
    }
  }
  if (!a.err.empty()) {
    std::cerr << a.err << '\n';
    return 1;
  }
  // substr(2) drops the dashes: "--unstar" prints as "unstar".
  if (!move) printLine({{"folder", folder}, {"uids", uids}, {"change", request.change.substr(2)}});
  return 0;
}

}  // namespace cli
