// Moves over UID sets with the new UIDs the server reports, and finding a message by its Message-ID.
#include "mail/imap/imap_move.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/text.h"
#include "mail/imap/imap.h"

namespace mail {

using base::Error;
using base::errorf;
using base::fail;
using imap::Command;

namespace imap {

namespace {

// nz-number: digits without a leading zero that fit 32 bits.
std::optional<std::uint32_t> parseUID(std::string_view text) {
  if (text.empty() || text.front() == '0' ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> parseUIDSet(std::string_view text, std::size_t cap) {
  std::vector<std::uint32_t> uids;
  if (text.empty()) return std::nullopt;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view piece = text.substr(start, comma - start);
    start = comma + 1;
    const std::size_t colon = piece.find(':');
    const auto first = parseUID(piece.substr(0, colon));
    const auto last = colon == std::string_view::npos ? first : parseUID(piece.substr(colon + 1));
    if (!first || !last) return std::nullopt;
    const auto [low, high] = std::minmax(*first, *last);
    if (high - low >= cap || uids.size() + (high - low) >= cap) return std::nullopt;
    for (std::uint64_t uid = low; uid <= high; ++uid) uids.push_back(static_cast<std::uint32_t>(uid));
  }
  return uids;
}

std::map<std::uint32_t, std::uint32_t> copyUIDPairs(std::string_view args, const std::vector<std::uint32_t>& moved) {
  const std::vector<std::string_view> fields = base::fields(args);
  if (fields.size() != 3 || !parseUID(fields[0])) return {};
  const auto sources = parseUIDSet(fields[1], moved.size());
  const auto targets = parseUIDSet(fields[2], moved.size());
  if (!sources || !targets || sources->size() != targets->size()) return {};
  const std::set<std::uint32_t> asked(moved.begin(), moved.end());
  std::map<std::uint32_t, std::uint32_t> pairs;
  std::set<std::uint32_t> given;
  for (std::size_t i = 0; i < sources->size(); ++i) {
    const std::uint32_t from = (*sources)[i], to = (*targets)[i];
    if (!asked.contains(from) || !given.insert(to).second || !pairs.emplace(from, to).second) return {};
  }
  return pairs;
}

}  // namespace imap

namespace {

// Without UIDPLUS only a plain EXPUNGE exists, and it removes every message flagged \Deleted, also those
// another client or the user marked and meant to keep until later. So it is sent only when the moved
// messages are the only ones so flagged. A refused search counts as "not alone". Another client may still
// flag a message between the search and the expunge; without UIDPLUS nothing closes that window.
base::Result<bool> onlyThoseDeleted(const base::Context& ctx, imap::Conn& conn, const std::vector<std::uint32_t>& uids) {
  std::vector<std::uint32_t> deleted;
  auto done = conn.execute(ctx, Command("UID SEARCH").raw("DELETED"), [&](imap::Response& r) {
    if (const auto* found = std::get_if<imap::SearchData>(&r)) {
      deleted.insert(deleted.end(), found->numbers.begin(), found->numbers.end());
    }
  });
  if (!done) return fail(done.error());
  if (done->status != imap::Status::OK) return false;
  const std::set<std::uint32_t> ours(uids.begin(), uids.end());
  return !deleted.empty() && std::all_of(deleted.begin(), deleted.end(), [&](std::uint32_t d) { return ours.contains(d); });
}

// The Message-ID as it stands between its angle brackets, or empty when it cannot be searched for: a
// control character would end the command line and non-ASCII would need a charset no Message-ID needs.
std::string searchableMessageID(std::string_view id) {
  id = base::trimSpace(id);
  if (id.starts_with('<') && id.ends_with('>') && id.size() >= 2) id = id.substr(1, id.size() - 2);
  if (id.empty()) return {};
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7e || c == '<' || c == '>') return {};
  }
  return std::string(id);
}

}  // namespace

Error Client::MoveMessages(const base::Context& ctx, std::string_view from, const std::vector<std::uint32_t>& uids,
                           std::string_view to, MovedMessages& out) {
  out = {};
  if (base::trimSpace(to).empty()) return invalidAccount("destination folder is empty");
  // RFC 7162 asks clients to keep command lines under 8192 octets; the rest of the line is short.
  const std::vector<std::string> sets = imap::uidSets(uids, 7000);
  if (sets.empty()) return {};
  return Do(ctx, [&](imap::Conn& conn) -> Error {
    if (Error e = selectFolder(ctx, conn, from, false)) return e;
    for (const std::string& set : sets) {
      const std::vector<std::uint32_t> chunk = imap::parseUIDSet(set, uids.size()).value_or(std::vector<std::uint32_t>{});
      // COPYUID arrives in the tagged OK of COPY, or in an untagged OK before the tagged one of MOVE.
      auto noteCopyUID = [&](const imap::StatusResponse& st) {
        if (!st.code || st.code->name != "COPYUID") return;
        for (const auto& [old, fresh] : imap::copyUIDPairs(st.code->args, chunk)) out.newUIDs[old] = fresh;
      };
      auto step = [&](const Command& command) -> Error {
        BASE_TRY(auto done, conn.execute(ctx, command, [&](imap::Response& r) {
          if (const auto* st = std::get_if<imap::StatusResponse>(&r)) noteCopyUID(*st);
        }));
        noteCopyUID(done);
        return done.status == imap::Status::OK ? Error() : imap::completionError(done);
      };
      Error e;
      if (hasCapability("MOVE")) {
        e = step(Command("UID MOVE").raw(set).mailbox(to));
      } else {
        e = step(Command("UID COPY").raw(set).mailbox(to));
        if (!e) e = step(Command("UID STORE").raw(set).raw("+FLAGS.SILENT").raw("(\\Deleted)"));
        if (!e && hasCapability("UIDPLUS")) {
          e = step(Command("UID EXPUNGE").raw(set));
        } else if (!e) {
          // When another message is flagged too, the originals stay flagged \Deleted (summary syncs hide
          // them) until something else expunges the folder.
          auto alone = onlyThoseDeleted(ctx, conn, chunk);
          if (!alone) e = alone.error();
          else if (*alone) e = step(Command("EXPUNGE"));
        }
      }
      if (e) {
        const std::string what = uids.size() == 1 ? fmt::format("message {}", uids.front()) : "messages " + set;
        return errorf("mail: move {} from {} to {}: {}", what, base::quoted(from), base::quoted(to), e);
      }
      out.moved.insert(out.moved.end(), chunk.begin(), chunk.end());
    }
    return {};
  });
}

base::Result<std::vector<std::uint32_t>> Client::SearchMessageID(const base::Context& ctx, std::string_view folder,
                                                                 std::string_view messageID) {
  const std::string id = searchableMessageID(messageID);
  if (id.empty()) return std::vector<std::uint32_t>{};
  std::vector<std::uint32_t> found;
  const Error err = Do(ctx, [&](imap::Conn& conn) -> Error {
    if (Error e = selectFolder(ctx, conn, folder, true)) return e;
    // HEADER matches substrings; with the brackets only the whole ID matches, as a header holds one.
    const Command search = Command("UID SEARCH").raw("HEADER").raw("Message-ID").string("<" + id + ">");
    if (Error e = conn.run(ctx, search, [&](imap::Response& r) {
          if (const auto* hits = std::get_if<imap::SearchData>(&r)) {
            found.insert(found.end(), hits->numbers.begin(), hits->numbers.end());
          }
        })) {
      return errorf("mail: search message {} in {}: {}", base::quoted(id), base::quoted(folder), e);
    }
    return {};
  });
  if (err) return fail(err);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::erase(found, 0u);
  return found;
}

}  // namespace mail
