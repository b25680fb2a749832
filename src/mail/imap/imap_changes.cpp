// The changing operations: flags, single moves (imap_move.cpp does the work), appends and new folders.
#include <algorithm>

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
  // One leading backslash is dropped before the atom check, so "\Seen" is checked as "Seen", a
  // bare "\" leaves nothing and fails, and "\\X" fails because a backslash is not an atom
  // character.
  if (flag.starts_with('\\')) flag.remove_prefix(1);
  return !flag.empty() && std::all_of(flag.begin(), flag.end(), imap::isAtomChar);
}

}  // namespace

// Trims the input, then matches friendly names case-insensitively, with or without a leading
// backslash; for example " Starred " and "\STAR" both give "\Flagged". Any other text is returned
// as trimmed, keeping its case, but only if it is a single flag; "$Label1" passes and "a b" fails.
base::Result<std::string> normalizeFlag(std::string_view flag) {
  const std::string_view trimmed = base::trimSpace(flag);
  if (trimmed.empty()) return fail(invalidAccount("flag is empty"));
  std::string_view word = trimmed;
  if (word.starts_with('\\')) word.remove_prefix(1);
  // Only the table lookup uses this lowercased key. An unknown keyword is returned in its original
  // case.
  const std::string key = base::toLower(word);
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"seen", "\\Seen"},          {"flagged", "\\Flagged"},     {"star", "\\Flagged"},       {"starred", "\\Flagged"},
      {"deleted", "\\Deleted"},    {"answered", "\\Answered"},   {"draft", "\\Draft"},        {"junk", "$Junk"},
      {"notjunk", "$NotJunk"},     {"not-junk", "$NotJunk"},     {"forwarded", "$Forwarded"}, {"important", "$Important"}};
  for (const auto& [name, imapFlag] : table) {
    if (key == name) return std::string(imapFlag);
  }
  // The check runs on the trimmed text with its backslash, so "\Custom" passes as a
  // flag-extension.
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
  // The flag is checked before any connection work, so an invalid flag fails without contacting
  // the server.
  BASE_TRY(auto normalized, normalizeFlag(flag));
  // RFC 7162 asks clients to keep command lines under 8192 octets; the rest of the line is short.
  const std::vector<std::string> sets = imap::uidSets(uids, 7000);
  // An empty UID list succeeds without selecting the folder.
  if (sets.empty()) return {};
  return Do(ctx, [&](imap::Conn& conn) -> Error {
    // The folder is selected once and every piece runs against it. The first failing STORE stops
    // the loop, and any pieces already sent stay applied.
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
  // The new UID is dropped, and only the error is kept.
  auto moved = MoveReportingUID(ctx, from, uid, to);
  return moved ? Error() : moved.error();
}

base::Result<std::optional<std::uint32_t>> Client::MoveReportingUID(const base::Context& ctx, std::string_view from,
                                                                    std::uint32_t uid, std::string_view to) {
  MovedMessages moved;
  if (Error e = MoveMessages(ctx, from, {uid}, to, moved)) return fail(e);
  // A moved message without an entry in newUIDs gives nullopt, which still counts as success.
  const auto it = moved.newUIDs.find(uid);
  return it == moved.newUIDs.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

Error Client::Append(const base::Context& ctx, std::string_view folder, std::string_view message,
                     const std::vector<std::string>& flags) {
  // These checks and the flag normalization below all run before Do, so bad input never reaches
  // the connection.
  if (base::trimSpace(folder).empty()) return invalidAccount("folder name is empty");
  if (message.empty()) return invalidAccount("message is empty");
  std::string flagList;
  for (const std::string& flag : flags) {
    BASE_TRY(auto normalized, normalizeFlag(flag));
    // Flags are joined with single spaces; for example {"seen","star"} gives "\Seen \Flagged". No
    // flags gives "()".
    flagList += (flagList.empty() ? "" : " ") + normalized;
  }
  return Do(ctx, [&](imap::Conn& conn) -> Error {
    const base::Time now = base::Time::now();
    const base::Time::Fields t = now.fields();
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The offset in minutes keeps its sign, and the sign is printed apart from the magnitude; for
    // example -19800 s gives -330, written "-0530".
    const int offset = now.offsetSeconds() / 60;
    // The date is built as quoted "DD-Mon-YYYY HH:MM:SS +HHMM". months[t.month - 1] expects month
    // to be 1 to 12.
    const std::string date = fmt::format("\"{:02d}-{}-{:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}\"", t.day,
                                         months[t.month - 1], t.year, t.hour, t.minute, t.second,
                                         offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
    Command command("APPEND");
    // The message is referenced, not copied. This works because Do runs the operation on the
    // calling thread while message is still alive.
    command.mailbox(folder).raw("(" + flagList + ")").raw(date).borrowedLiteral(message);
    if (Error e = conn.run(ctx, command)) return errorf("mail: append message to {}: {}", base::quoted(folder), e);
    return {};
  });
}

Error Client::CreateFolder(const base::Context& ctx, std::string_view name) {
  if (base::trimSpace(name).empty()) return invalidAccount("folder name is empty");
  return Do(ctx, [&](imap::Conn& conn) -> Error {
    // mailbox() sends any casing of "inbox" as INBOX and encodes other names.
    if (Error e = conn.run(ctx, Command("CREATE").mailbox(name))) {
      return errorf("mail: create folder {}: {}", base::quoted(name), e);
    }
    return {};
  });
}

}  // namespace mail
