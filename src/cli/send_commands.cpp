// ostra discover ADDRESS: the server settings found for an address, with their source and note.
// ostra send: one message from options and standard input, attachments from paths. The password comes
// from OSTRA_PASSWORD or the first line of standard input, never from an argument, and is never printed.
#include "cli/send_commands.h"

#include "cli/outbox_commands.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/connection_error.h"
#include "cli/cli_io.h"
#include "base/text.h"
#include "mail/discovery/discovery.h"
#include "mail/mime/mime.h"
#include "mail/send/send.h"

namespace cli {
namespace {

using json = nlohmann::json;

// Every usage error in runDiscover prints this text on standard error and returns exit code 2,
// including a --connect-to value that parseConnectRule rejects and a --timeout that is not a
// positive integer.
constexpr const char* kDiscoverUsage =
    "usage: ostra discover ADDRESS [--timeout SECONDS]\n"
    "       [--ca FILE] [--connect-to HOST:PORT:TOHOST:TOPORT]... [--resolver HOST:PORT] [--ispdb HOST]\n"
    "Prints the account found for ADDRESS with the source and note of the settings as one JSON line.\n";

constexpr const char* kSendUsage =
    "usage: ostra send --host HOST [--port PORT] [--security ssl|starttls|none] --user USER [--email ADDRESS]\n"
    "       [--name NAME] [--auth password|oauth2] [--imap-host HOST --imap-port PORT --imap-security MODE]\n"
    "       [--from ADDRESS] --to ADDRESS... [--cc ADDRESS]... [--bcc ADDRESS]... [--subject TEXT]\n"
    "       [--text TEXT | --html HTML]... [--in-reply-to ID]... [--references ID]... [--attach PATH]...\n"
    "       [--headers-from-stdin] [--ca FILE] [--timeout SECONDS] [--cache DIR]\n"
    "The password (or OAuth access token) is read from OSTRA_PASSWORD, else from the first line of standard\n"
    "input. Without --text and --html the text body is the rest of standard input; with --headers-from-stdin\n"
    "it starts with To, Cc, Bcc, Subject, From, In-Reply-To and References lines and an empty line.\n"
    "The Sent copy is stored only when an IMAP host is given. With --cache the message goes through the\n"
    "outbox kept in DIR, as the window sends it: queued, sent, and copied to the Sent folder.\n";

// "host:port:tohost:toport", any part of the first pair may be empty.
std::optional<net::ConnectRule> parseConnectRule(std::string_view text) {
  // The text is split at every colon. So "a:1:b:2" gives four parts, and "::b:2" gives {"", "",
  // "b", "2"}. Any other count is refused, which includes a host written with colons of its own.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t colon; (colon = text.find(':', start)) != std::string_view::npos; start = colon + 1) {
    parts.emplace_back(text.substr(start, colon - start));
  }
  parts.emplace_back(text.substr(start));
  if (parts.size() != 4) return std::nullopt;
  // An empty port reads as 0 and a non-empty one must pass toInt. If either port fails, the whole
  // rule fails, and runDiscover turns that into a usage error.
  const auto port = [](const std::string& p) { return p.empty() ? std::optional<int>(0) : toInt(p); };
  auto from = port(parts[1]);
  auto to = port(parts[3]);
  if (!from || !to) return std::nullopt;
  return net::ConnectRule{parts[0], *from, parts[2], *to};
}

// Drops one trailing CR so CRLF input reads like LF input. std::getline clears the string first,
// so at end of input this returns an empty line, which readHeaders takes as the end of the
// headers.
std::string readLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Prints the connectionError text first and the raw error message on the next line, then returns
// 1, the "failed" exit code.
int reportFailure(const base::Error& err) {
  std::cerr << app::connectionError(err) << '\n' << err.message() << '\n';
  return 1;
}

// Reads "Name: value" lines up to an empty line into the message.
bool readHeaders(std::istream& in, mail::Outgoing& message) {
  // Stops at the first empty line or at end of input. A line without a colon, or with any header
  // name not handled below, rejects the whole input. Names are trimmed and compared in lower case,
  // so "SUBJECT : Hi" sets the subject to "Hi".
  for (std::string line = readLine(in); !line.empty(); line = readLine(in)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = base::asciiLower(base::trimSpace(std::string_view(line).substr(0, colon)));
    const std::string value(base::trimSpace(std::string_view(line).substr(colon + 1)));
    if (name == "subject") {
      message.Subject = value;
    } else if (name == "in-reply-to") {
      // In-Reply-To is kept as one value, while References is split into ids by base::fields.
      // Repeated lines of either append.
      message.InReplyTo.push_back(value);
    } else if (name == "references") {
      for (std::string_view id : base::fields(value)) message.References.emplace_back(id);
    } else if (name == "to" || name == "cc" || name == "bcc" || name == "from") {
      // An address line with nothing parseable rejects the input. To, Cc and Bcc lines append, so
      // two To lines give both lists. From keeps only the first address, and a later From line
      // replaces an earlier one.
      auto list = mail::parseAddressList(value);
      if (list.empty()) return false;
      if (name == "from") {
        message.From = list.front();
      } else {
        auto& target = name == "to" ? message.To : name == "cc" ? message.Cc : message.Bcc;
        target.insert(target.end(), list.begin(), list.end());
      }
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Returning none for an unknown option lets runSend go on to its own options. Only the two port
// options can yield false, for example "--port abc". Other values are stored as given, with no
// check here.
std::optional<bool> accountOption(const std::string& arg, const std::string& value, mail::Account& account,
                                  std::string& caFile) {
  if (arg == "--host") account.SMTP.Host = value;
  else if (arg == "--security") account.SMTP.TLS = value;
  else if (arg == "--user") account.Username = value;
  else if (arg == "--email") account.Email = value;
  else if (arg == "--name") account.Name = value;
  else if (arg == "--auth") account.Auth = value;
  else if (arg == "--imap-host") account.IMAP.Host = value;
  else if (arg == "--imap-security") account.IMAP.TLS = value;
  else if (arg == "--ca") caFile = value;
  else if (arg == "--port" || arg == "--imap-port") {
    auto n = toInt(value);
    if (!n) return false;
    (arg == "--port" ? account.SMTP.Port : account.IMAP.Port) = *n;
  } else {
    return std::nullopt;
  }
  return true;
}

void completeAccount(mail::Account& account) {
  if (account.Email.empty()) account.Email = account.Username;
  account.ID = mail::AccountID(account.Email);
}

// Takes exactly one positional address; a second one is a usage error. Every option needs a value,
// and --connect-to may repeat, with each rule appended. The default limit is 45 seconds.
int runDiscover(int argc, char** argv) {
  std::optional<std::string> address;
  mail::DiscoveryOptions options;
  int timeoutSeconds = 45;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("--")) {
      if (address) return std::cerr << kDiscoverUsage, 2;
      address = arg;
      continue;
    }
    // An option given as the last argument has no value, so it counts as bad usage.
    if (i + 1 >= argc) return std::cerr << kDiscoverUsage, 2;
    const std::string value = argv[++i];
    if (arg == "--ca") {
      options.extraCAFile = value;
    } else if (arg == "--resolver") {
      options.resolver.servers = value;
    } else if (arg == "--ispdb") {
      options.ispdbHost = value;
    } else if (arg == "--connect-to") {
      auto rule = parseConnectRule(value);
      if (!rule) return std::cerr << kDiscoverUsage, 2;
      options.connectTo.push_back(*rule);
    } else if (arg == "--timeout") {
      auto n = toInt(value);
      if (!n || *n <= 0) return std::cerr << kDiscoverUsage, 2;
      timeoutSeconds = *n;
    } else {
      return std::cerr << kDiscoverUsage, 2;
    }
  }
  if (!address) return std::cerr << kDiscoverUsage, 2;
  // This one deadline covers the whole discovery call, whatever requests it makes inside, not each
  // request on its own.
  auto found = mail::Discover(base::Context().withTimeout(std::chrono::seconds(timeoutSeconds)), *address, options);
  if (!found) {
    std::cerr << found.error().message() << '\n';
    return 1;
  }
  printLine({{"account", accountJSON(found->Account)}, {"source", found->Source}, {"note", found->Note}});
  return 0;
}

// Reads options first and standard input after them, in a fixed order: the password, then the
// header lines (with --headers-from-stdin), then the body, then the attachment files. Each step
// takes what the one before left in the stream.
int runSend(int argc, char** argv) {
  mail::Account account;
  mail::Outgoing message;
  mail::SendOptions options;
  int timeoutSeconds = 60;
  bool headersFromStdin = false;
  bool bodyGiven = false;
  std::vector<std::string> attachPaths;
  std::string cacheDir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // This is the only option that takes no value.
    if (arg == "--headers-from-stdin") {
      headersFromStdin = true;
      continue;
    }
    // A positional argument, or an option with no value after it, is bad usage.
    if (!arg.starts_with("--") || i + 1 >= argc) return std::cerr << kSendUsage, 2;
    const std::string value = argv[++i];
    // Appends the parsed addresses and reports whether any were found. So "--to ''" is a usage
    // error, and repeated --to options build up one list.
    const auto addresses = [&](std::vector<mail::Address>& target) {
      const auto list = mail::parseAddressList(value);
      target.insert(target.end(), list.begin(), list.end());
      return !list.empty();
    };
    bool ok = true;
    // The account options come first; --ca is stored straight into options.extraCAFile.
    if (const std::optional<bool> taken = accountOption(arg, value, account, options.extraCAFile)) ok = *taken;
    else if (arg == "--cache") cacheDir = value;
    else if (arg == "--subject") message.Subject = value;
    else if (arg == "--text") message.Text = value, bodyGiven = true;
    else if (arg == "--html") message.HTML = value, bodyGiven = true;
    else if (arg == "--in-reply-to") message.InReplyTo.push_back(value);
    else if (arg == "--references") message.References.push_back(value);
    else if (arg == "--attach") attachPaths.push_back(value);
    else if (arg == "--to") ok = addresses(message.To);
    else if (arg == "--cc") ok = addresses(message.Cc);
    else if (arg == "--bcc") ok = addresses(message.Bcc);
    else if (arg == "--from") {
      // Parses into a scratch list so only the first address becomes From; an empty parse has
      // already made ok false.
      std::vector<mail::Address> from;
      ok = addresses(from);
      if (ok) message.From = from.front();
    } else if (arg == "--timeout") {
      auto n = toInt(value);
      ok = n.has_value();
      if (ok) timeoutSeconds = *n;
    } else {
      ok = false;
    }
    if (!ok) return std::cerr << kSendUsage, 2;
  }
  // Only the SMTP host is checked here; the account's email and ID are filled in after all options
  // are read.
  if (account.SMTP.Host.empty()) return std::cerr << kSendUsage, 2;
  completeAccount(account);

  // This must come before the header and body reads. When OSTRA_PASSWORD is unset, the password is
  // the first line of standard input, and the later reads consume the rest.
  const std::string secret = readPassword();
  if (headersFromStdin && !readHeaders(std::cin, message)) {
    std::cerr << "ostra: standard input does not start with header lines and an empty line\n";
    return 2;
  }
  // The rest of standard input, after the password and any header lines, becomes the text body
  // byte for byte, with its CRs kept.
  if (!bodyGiven) message.Text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  // Each file is read whole, in binary, before anything is sent. One unreadable path stops the
  // command with exit code 1. The attachment name is the last path component, so
  // "/tmp/a/report.pdf" becomes "report.pdf".
  for (const std::string& path : attachPaths) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::cerr << "ostra: cannot read attachment " << base::quoted(path) << '\n';
      return 1;
    }
    mail::Attachment attachment;
    attachment.Filename = std::filesystem::path(path).filename().string();
    attachment.Data = std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    message.Attachments.push_back(std::move(attachment));
  }

  // With --cache the outbox path does the rest, and its return value is the exit code.
  if (!cacheDir.empty()) return sendThroughOutbox(account, secret, std::move(message), options, cacheDir, timeoutSeconds);
  const base::Error err =
      mail::Send(base::Context().withTimeout(std::chrono::seconds(timeoutSeconds)), account, secret, message, options);
  // A partial error with Sent set means the message was delivered but a later step failed. It
  // still counts as success (exit code 0), with a warning on standard error and sentCopy false.
  if (const mail::PartialError* partial = base::as<mail::PartialError>(err); partial && partial->Sent) {
    std::cerr << "ostra: sent, but " << err.message() << '\n';
    printLine({{"sent", true}, {"sentCopy", false}});
    return 0;
  }
  if (err) return reportFailure(err);
  // sentCopy mirrors the rule that a Sent copy is stored only when an IMAP host is given. A host
  // made only of white space counts as none.
  printLine({{"sent", true}, {"sentCopy", !base::trimSpace(account.IMAP.Host).empty()}});
  return 0;
}

}  // namespace cli
