// ostra: list folders, sync summaries and fetch messages of one IMAP account, and fill, list and search
// the local cache, printing JSON lines.
// The password comes from OSTRA_PASSWORD or the first line of standard input, never from an argument.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/connection_error.h"
#include "cli/account_commands.h"
#include "cli/action_commands.h"
#include "cli/cache_commands.h"
#include "cli/cli_io.h"
#include "cli/outbox_commands.h"
#include "cli/sanitize_command.h"
#include "cli/send_commands.h"
#include "mail/imap/imap.h"

namespace {

using json = nlohmann::json;

// Printed to standard error with exit code 2 whenever the arguments do not parse or do not fit the
// command.
constexpr const char* kUsage =
    "usage: ostra [options] folders\n"
    "       ostra [options] sync FOLDER [--count N] [--one-by-one]\n"
    "       ostra [options] fetch FOLDER UID [--raw] [--mark-read]\n"
    "       ostra [options] --cache DIR index FOLDER [--count N | --all] [--account ID]\n"
    "       ostra --cache DIR list FOLDER [--account ID] [--limit N] [--threads]\n"
    "       ostra --cache DIR search QUERY [--limit N]\n"
    "       ostra discover ADDRESS ...      ostra send ...      ostra account ...\n"
    "       ostra [send's account options] --cache DIR outbox [list | run | remove ID]\n"
    "       ostra sanitize [--allow-remote] [--text] < message.html\n"
    "       ostra [options] flag FOLDER UID... --seen|--unseen|--star|--unstar\n"
    "       ostra [options] move FOLDER UID... TARGET\n"
    "       (each prints its own usage)\n"
    "options: --host HOST --port PORT --security ssl|starttls|none --user USER [--email ADDRESS]\n"
    "         [--ca FILE] [--timeout SECONDS]\n"
    "index caches under --account (default: the address); list defaults to the account of the newest\n"
    "cached message; FOLDER of list is a folder ID such as inbox, unified or starred, or a server name.\n"
    "The password is read from OSTRA_PASSWORD, else from the first line of standard input.\n";

// Holds every option any of the main commands accepts; each command reads only its own. countGiven
// records an explicit --count so that --all together with it can be rejected.
struct Options {
  mail::Account account;
  mail::ConnectOptions connect;
  int timeoutSeconds = 60;
  int count = 100;
  bool oneByOne = false;
  bool raw = false;
  bool markRead = false;
  bool all = false;
  bool threads = false;
  bool countGiven = false;
  int limit = 0;
  std::string cacheDir;
  std::string accountID;
  std::vector<std::string> positional;
  std::string flagChange;  // flag: --seen, --unseen, --star or --unstar
};

// Returns none on an unknown option, an option without its value, a bad number, a second flag
// change, or no positional word. Options and words may interleave: "sync INBOX --count 5" gives
// positional {sync, INBOX} and count 5.
std::optional<Options> parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument as the value by advancing i, so the outer loop skips it.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (arg == "--one-by-one") { o.oneByOne = true; continue; }
    if (arg == "--raw") { o.raw = true; continue; }
    if (arg == "--mark-read") { o.markRead = true; continue; }
    if (arg == "--all") { o.all = true; continue; }
    if (arg == "--threads") { o.threads = true; continue; }
    // Only one flag change may be given; a second one, even the same one repeated, fails the
    // parse.
    if (arg == "--seen" || arg == "--unseen" || arg == "--star" || arg == "--unstar") {
      if (!o.flagChange.empty()) return std::nullopt;
      o.flagChange = arg;
      continue;
    }
    // Any word not starting with "--" is positional, including "-5" and a lone "-".
    if (!arg.starts_with("--")) { o.positional.push_back(arg); continue; }
    // Every other "--" option takes a value, so an option given as the last argument fails here.
    if (!(v = value())) return std::nullopt;
    if (arg == "--host") o.account.IMAP.Host = *v;
    else if (arg == "--security") o.account.IMAP.TLS = *v;
    else if (arg == "--user") o.account.Username = *v;
    else if (arg == "--email") o.account.Email = *v;
    else if (arg == "--ca") o.connect.extraCAFile = *v;
    else if (arg == "--cache") o.cacheDir = *v;
    else if (arg == "--account") o.accountID = *v;
    else if (arg == "--port" || arg == "--timeout" || arg == "--count" || arg == "--limit") {
      // Numbers must be whole non-negative decimals, so "--count 0" and "--port 0" pass this
      // check.
      auto n = cli::toInt(*v);
      if (!n || *n < 0) return std::nullopt;
      (arg == "--port" ? o.account.IMAP.Port : arg == "--timeout" ? o.timeoutSeconds
                                           : arg == "--count" ? o.count : o.limit) = *n;
      o.countGiven = o.countGiven || arg == "--count";
    } else {
      return std::nullopt;
    }
  }
  if (o.positional.empty()) return std::nullopt;
  // The address defaults to the user name when --email is absent.
  if (o.account.Email.empty()) o.account.Email = o.account.Username;
  return o;
}

json address(const mail::Address& a) { return {{"name", a.Name}, {"email", a.Email}}; }
json addresses(const std::vector<mail::Address>& list) {
  json out = json::array();
  for (const auto& a : list) out.push_back(address(a));
  return out;
}

// date is in Unix seconds, or 0 when the message has no date.
json summaryJSON(const mail::MessageSummary& s) {
  return {{"uid", s.UID},
          {"messageId", s.MessageID},
          {"inReplyTo", s.InReplyTo},
          {"references", s.References},
          {"from", address(s.From)},
          {"to", addresses(s.To)},
          {"cc", addresses(s.Cc)},
          {"subject", s.Subject},
          {"preview", s.Preview},
          {"date", s.Date.isZero() ? 0 : s.Date.unix()},
          {"size", s.Size},
          {"seen", s.Seen},
          {"flagged", s.Flagged},
          {"hasAttachments", s.HasAttachments}};
}

// Prints the connection-error text and then the error's own message, and gives exit code 1.
int reportFailure(const base::Error& err) {
  std::cerr << app::connectionError(err) << '\n' << err.message() << '\n';
  return 1;
}

// The message bytes go to standard output as received, not as a JSON line.
base::Error fetchRaw(mail::Client& client, const base::Context& ctx, const std::string& folder, std::uint32_t uid) {
  BASE_TRY(const std::string raw, client.FetchRawMessage(ctx, folder, uid));
  std::fwrite(raw.data(), 1, raw.size(), stdout);
  return {};
}

// All three commands take exactly one word after their name and need --cache. list and search only
// read the cache and never ask for a password.
int runCacheCommand(const Options& o) {
  const std::string& command = o.positional[0];
  if (o.positional.size() != 2 || o.cacheDir.empty() || (o.all && o.countGiven)) {
    std::cerr << kUsage;
    return 2;
  }
  if (command == "list") return cli::runList({o.cacheDir, o.positional[1], o.accountID, o.limit, o.threads});
  if (command == "search") return cli::runSearch({o.cacheDir, o.positional[1], o.limit});
  // The password is read only here, for index, which connects to the server.
  cli::IndexRequest request{o.account, o.connect, cli::readPassword(), o.cacheDir, o.positional[1], o.count, o.all,
                            o.timeoutSeconds};
  // The ID falls back to the address, which parseArgs already filled from --user when --email was
  // absent. With neither given, index refuses.
  request.account.ID = o.accountID.empty() ? o.account.Email : o.accountID;
  if (request.account.ID.empty()) {
    std::cerr << "ostra: index needs --account ID or an address\n";
    return 2;
  }
  return cli::runIndex(request);
}

}  // namespace

// discover, send, account and sanitize must be the first word; each gets the arguments from its
// own name on. The outbox is checked next, because its options come before the word outbox.
int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "discover") return cli::runDiscover(argc - 1, argv + 1);
  if (argc > 1 && std::string_view(argv[1]) == "send") return cli::runSend(argc - 1, argv + 1);
  if (argc > 1 && std::string_view(argv[1]) == "account") return cli::runAccount(argc - 1, argv + 1);
  if (argc > 1 && std::string_view(argv[1]) == "sanitize") return cli::runSanitize(argc - 1, argv + 1);
  if (cli::isOutboxCommand(argc, argv)) return cli::runOutbox(argc, argv);
  auto options = parseArgs(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& command = options->positional[0];
  if (command == "index" || command == "list" || command == "search") return runCacheCommand(*options);
  // Everything after the command word goes to runAction, for example folder, UIDs and target for
  // move.
  if (command == "flag" || command == "move") {
    return cli::runAction({options->account, options->connect, cli::readPassword(), command,
                           {options->positional.begin() + 1, options->positional.end()}, options->flagChange});
  }
  // wantArgs counts the command word itself: folders 1, sync FOLDER 2, fetch FOLDER UID 3. Any
  // other word gives 0 and the usage text.
  const std::size_t wantArgs = command == "folders" ? 1 : command == "sync" ? 2 : command == "fetch" ? 3 : 0;
  if (wantArgs == 0 || options->positional.size() != wantArgs) {
    std::cerr << kUsage;
    return 2;
  }
  std::optional<int> uid;
  // A UID of 0, a negative UID or one that is not a number stops here, before any connection is
  // made.
  if (command == "fetch" && (!(uid = cli::toInt(options->positional[2])) || *uid <= 0)) {
    std::cerr << "ostra: UID must be a positive number\n";
    return 2;
  }

  // One deadline from --timeout (60 seconds by default) covers connecting and the command
  // together.
  const base::Context ctx = base::Context().withTimeout(std::chrono::seconds(options->timeoutSeconds));
  // A sync reads one folder first: it can be examined in the login's flight.
  if (command == "sync") options->connect.examine = options->positional[1];
  // The password is read only after all argument checks, so bad arguments never consume standard
  // input.
  auto client = mail::Connect(ctx, cli::readPassword(), options->account, options->connect);
  if (!client) return reportFailure(client.error());
  base::Error err;
  if (command == "folders") {
    auto folders = (*client)->ListFolders(ctx);
    if (!folders) err = folders.error();
    // A failed listing iterates an empty vector and still reaches Close below.
    for (const mail::Folder& f : folders ? *folders : std::vector<mail::Folder>{}) {
      cli::printLine({{"name", f.Name}, {"delimiter", f.Delimiter}, {"specialUse", f.SpecialUse}, {"unread", f.Unread},
                 {"total", f.Total}, {"uidValidity", f.UIDValidity}, {"lastUID", f.LastUID}});
    }
  } else if (command == "sync") {
    auto summaries = (*client)->SyncFolder(ctx, options->positional[1], options->count,
                                           mail::SyncOptions{!options->oneByOne});
    if (!summaries) err = summaries.error();
    for (const auto& s : summaries ? *summaries : std::vector<mail::MessageSummary>{}) cli::printLine(summaryJSON(s));
  } else if (options->raw) {
    err = fetchRaw(**client, ctx, options->positional[1], static_cast<std::uint32_t>(*uid));
  } else {
    auto message = (*client)->FetchMessage(ctx, options->positional[1], static_cast<std::uint32_t>(*uid),
                                           options->markRead);
    if (!message) {
      err = message.error();
    } else {
      // fetch prints the summary fields plus text, html, rawHeaders and the attachment list as one
      // line.
      json j = summaryJSON(*message);
      j["text"] = message->Text;
      j["html"] = message->HTML;
      j["rawHeaders"] = message->RawHeaders;
      json attachments = json::array();
      for (const auto& a : message->Attachments) {
        attachments.push_back({{"part", a.Part}, {"filename", a.Filename}, {"contentType", a.ContentType},
                               {"contentId", a.ContentID}, {"inline", a.Inline}, {"size", a.Size}});
      }
      j["attachments"] = attachments;
      cli::printLine(j);
    }
  }
  (*client)->Close();
  // The client is already closed when an error is reported: exit code 1 on failure, 0 otherwise.
  return err ? reportFailure(err) : 0;
}
