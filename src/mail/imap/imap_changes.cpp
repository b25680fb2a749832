// The changing operations: flags, moves (with the COPY/STORE/EXPUNGE fallback), appends and new folders.
#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "mail/imap/imap.h"

namespace mail {

using base::Error;
using base::errorf;
using base::fail;
using imap::Command;

namespace {

// flag = "\" atom (system flags and flag-extension) / atom (keyword). Anything else would be read by the
// server as more syntax than one flag: a space or ")" ends the list, "{" starts a literal, CR LF a command.
bool isFlag(std::string_view flag) {
  if (flag.starts_with('\\')) flag.remove_prefix(1);
  return !flag.empty() && std::all_of(flag.begin(), flag.end(), imap::isAtomChar);
}

// Without UIDPLUS only a plain EXPUNGE exists, and it removes every message flagged \Deleted, also those
// another client or the user marked and meant to keep until later. So it is sent only when the moved
// message is the one message so flagged. A refused search counts as "not alone". Another client may still
// flag a message between the search and the expunge; without UIDPLUS nothing closes that window.
base::Result<bool> onlyDeleted(const base::Context& ctx, imap::Conn& conn, std::uint32_t uid) {
  std::vector<std::uint32_t> deleted;
  auto done = conn.execute(ctx, Command("UID SEARCH").raw("DELETED"), [&](imap::Response& r) {
    if (const auto* found = std::get_if<imap::SearchData>(&r)) {
      deleted.insert(deleted.end(), found->numbers.begin(), found->numbers.end());
    }
  });
  if (!done) return fail(done.error());
  if (done->status != imap::Status::OK) return false;
  return !deleted.empty() && std::all_of(deleted.begin(), deleted.end(), [uid](std::uint32_t d) { return d == uid; });
}

}  // namespace

base::Result<std::string> normalizeFlag(std::string_view flag) {
  const std::string_view trimmed = base::trimSpace(flag);
  if (trimmed.empty()) return fail(invalidAccount("flag is empty"));
  std::string_view word = trimmed;
  if (word.starts_with('\\')) word.remove_prefix(1);
  const std::string key = base::toLower(word);
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"seen", "\\Seen"},          {"flagged", "\\Flagged"},     {"star", "\\Flagged"},       {"starred", "\\Flagged"},
      {"deleted", "\\Deleted"},    {"answered", "\\Answered"},   {"draft", "\\Draft"},        {"junk", "$Junk"},
      {"notjunk", "$NotJunk"},     {"not-junk", "$NotJunk"},     {"forwarded", "$Forwarded"}, {"important", "$Important"}};
  for (const auto& [name, imapFlag] : table) {
    if (key == name) return std::string(imapFlag);
  }
  if (!isFlag(trimmed)) {
    return fail(invalidAccount(fmt::format("flag {} is not a valid IMAP flag", base::quoted(trimmed))));
  }
  return std::string(trimmed);
}

Error Client::SetFlag(const base::Context& ctx, std::string_view folder, std::uint32_t uid, std::string_view flag,
                      bool on) {
  return SetFlags(ctx, folder, {uid}, flag, on);
}

Error Client::SetFlags(const base::Context& ctx, std::string_view folder, const std::vector<std::uint32_t>& uids,
                       std::string_view flag, bool on) {
  BASE_TRY(auto normalized, normalizeFlag(flag));
  // RFC 7162 asks clients to keep command lines under 8192 octets; the rest of the line is short.
  const std::vector<std::string> sets = imap::uidSets(uids, 7000);
  if (sets.empty()) return {};
  return Do(ctx, [&](imap::Conn& conn) -> Error {
    if (Error e = selectFolder(ctx, conn, folder, false)) return e;
    for (const std::string& set : sets) {
      if (Error e = conn.run(ctx, Command("UID STORE")
                                      .raw(set)
                                      .raw(on ? "+FLAGS.SILENT" : "-FLAGS.SILENT")
                                      .raw("(" + normalized + ")"))) {
        return e;
      }
    }
    return {};
  });
}

Error Client::Move(const base::Context& ctx, std::string_view from, std::uint32_t uid, std::string_view to) {
  auto moved = MoveReportingUID(ctx, from, uid, to);
  return moved ? Error() : moved.error();
}

base::Result<std::optional<std::uint32_t>> Client::MoveReportingUID(const base::Context& ctx, std::string_view from,
                                                                    std::uint32_t uid, std::string_view to) {
  if (base::trimSpace(to).empty()) return fail(invalidAccount("destination folder is empty"));
  std::optional<std::uint32_t> newUID;
  // COPYUID arrives in the tagged OK of COPY, or in an untagged OK before the tagged one of MOVE.
  auto noteCopyUID = [&](const imap::StatusResponse& st) {
    if (!st.code || st.code->name != "COPYUID") return;
    const std::vector<std::string_view> args = base::fields(st.code->args);
    if (args.size() != 3 || args[2].find_first_of(",:") != std::string_view::npos) return;
    std::uint32_t value = 0;
    if (std::from_chars(args[2].data(), args[2].data() + args[2].size(), value).ec == std::errc()) newUID = value;
  };
  auto onUntagged = [&](imap::Response& r) {
    if (const auto* st = std::get_if<imap::StatusResponse>(&r)) noteCopyUID(*st);
  };
  const Error err = Do(ctx, [&](imap::Conn& conn) -> Error {
    if (Error e = selectFolder(ctx, conn, from, false)) return e;
    const std::string id = std::to_string(uid);
    auto step = [&](Command command) -> Error {
      BASE_TRY(auto done, conn.execute(ctx, command, onUntagged));
      noteCopyUID(done);
      return done.status == imap::Status::OK ? Error() : imap::completionError(done);
    };
    Error e;
    if (hasCapability("MOVE")) {
      e = step(Command("UID MOVE").raw(id).mailbox(to));
    } else {
      e = step(Command("UID COPY").raw(id).mailbox(to));
      if (!e) e = step(Command("UID STORE").raw(id).raw("+FLAGS.SILENT").raw("(\\Deleted)"));
      if (!e && hasCapability("UIDPLUS")) {
        e = step(Command("UID EXPUNGE").raw(id));
      } else if (!e) {
        // When another message is flagged too, the original stays flagged \Deleted (summary syncs hide
        // it) until something else expunges the folder.
        auto alone = onlyDeleted(ctx, conn, uid);
        if (!alone) e = alone.error();
        else if (*alone) e = step(Command("EXPUNGE"));
      }
    }
    if (e) return errorf("mail: move message {} from {} to {}: {}", uid, base::quoted(from), base::quoted(to), e);
    return {};
  });
  if (err) return fail(err);
  return newUID;
}

Error Client::Append(const base::Context& ctx, std::string_view folder, std::string_view message,
                     const std::vector<std::string>& flags) {
  if (base::trimSpace(folder).empty()) return invalidAccount("folder name is empty");
  if (message.empty()) return invalidAccount("message is empty");
  std::string flagList;
  for (const std::string& flag : flags) {
    BASE_TRY(auto normalized, normalizeFlag(flag));
    flagList += (flagList.empty() ? "" : " ") + normalized;
  }
  return Do(ctx, [&](imap::Conn& conn) -> Error {
    const base::Time now = base::Time::now();
    const base::Time::Fields t = now.fields();
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int offset = now.offsetSeconds() / 60;
    const std::string date = fmt::format("\"{:02d}-{}-{:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}\"", t.day,
                                         months[t.month - 1], t.year, t.hour, t.minute, t.second,
                                         offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
    Command command("APPEND");
    command.mailbox(folder).raw("(" + flagList + ")").raw(date).literal(message);
    if (Error e = conn.run(ctx, command)) return errorf("mail: append message to {}: {}", base::quoted(folder), e);
    return {};
  });
}

Error Client::CreateFolder(const base::Context& ctx, std::string_view name) {
  if (base::trimSpace(name).empty()) return invalidAccount("folder name is empty");
  return Do(ctx, [&](imap::Conn& conn) -> Error {
    if (Error e = conn.run(ctx, Command("CREATE").mailbox(name))) {
      return errorf("mail: create folder {}: {}", base::quoted(name), e);
    }
    return {};
  });
}

}  // namespace mail
