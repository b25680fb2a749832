// Folder listing and the summary sync of one folder, with pipelined preview fetches.
#include <algorithm>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "mail/mime/mime.h"
#include "mail/imap/imap.h"
#include "mail/imap/imap_summary.h"

namespace mail {

using base::Error;
using base::errorf;
using base::fail;
using imap::Command;
using imap::Response;

namespace {

constexpr const char* kStatusItems = "(MESSAGES UIDNEXT UIDVALIDITY UNSEEN)";

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return out;
}

// The section asked for a preview: the part number, or TEXT for the body of a single-part message.
std::string previewSection(const bodyPart& part) { return part.Path.empty() ? "TEXT" : pathString(part.Path); }

// The first 512 bytes of one section of every message in the UID set.
Command partialFetch(const std::string& uidSet, const std::string& section) {
  return Command("UID FETCH").raw(uidSet).raw("(UID BODY.PEEK[" + section + "]<0.512>)");
}

// The bytes of the requested section in a FETCH reply, if it carries them.
std::optional<std::string> sectionData(const imap::FetchData& f, const std::string& section) {
  for (const imap::BodySection& s : f.sections) {
    if (upperAscii(s.section) == section && s.data) return *s.data;
  }
  return std::nullopt;
}

// Whether BODY[1] holds the same bytes as the preview section: part 1 itself, or the body of a
// single-part message (whose only part is 1; the preview part of such a message is always text).
bool sectionOneIsPreview(const bodyPart& part) {
  return part.Path == std::vector<int>{1} || (part.Path.empty() && part.MediaType.starts_with("text/"));
}

}  // namespace

std::pair<std::string, bool> Client::listOptions() const {
  const bool rev2 = hasCapability("IMAP4REV2");
  if (!hasCapability("LIST-EXTENDED") && !rev2) return {"", false};
  std::vector<std::string> options;
  if (hasCapability("SPECIAL-USE") || rev2) options.emplace_back("SPECIAL-USE");
  if (hasCapability("LIST-STATUS") || rev2) options.push_back(std::string("STATUS ") + kStatusItems);
  if (options.empty()) return {"", false};
  std::string joined;
  for (const std::string& o : options) joined += (joined.empty() ? "" : " ") + o;
  return {"RETURN (" + joined + ")", true};
}

base::Result<std::vector<Folder>> Client::ListFolders(const base::Context& ctx) {
  std::vector<Folder> folders;
  const Error err = Do(ctx, [&](imap::Conn& conn) -> Error {
    const auto [options, withOptions] = listOptions();
    std::vector<imap::ListData> mailboxes;
    std::map<std::string, imap::StatusData> statuses;
    auto collect = [&](Response& r) {
      if (auto* list = std::get_if<imap::ListData>(&r)) mailboxes.push_back(std::move(*list));
      if (auto* status = std::get_if<imap::StatusData>(&r)) statuses[status->mailbox] = std::move(*status);
    };
    auto list = [&](bool extended) {
      mailboxes.clear();
      statuses.clear();
      Command command("LIST");
      command.string("").string("*");
      if (extended) command.raw(options);
      return conn.run(ctx, command, collect);
    };
    Error listErr = list(withOptions);
    if (listErr && withOptions) listErr = list(false);
    if (listErr) return errorf("mail: list folders: {}", listErr);

    std::vector<std::size_t> needStatus;
    for (const imap::ListData& mailbox : mailboxes) {
      if (hasMailboxAttr(mailbox.attributes, "\\Noselect") || hasMailboxAttr(mailbox.attributes, "\\NonExistent")) {
        continue;
      }
      Folder f;
      f.Name = mailbox.mailbox;
      f.Delimiter = mailbox.delimiter;
      f.SpecialUse = specialUseFromAttrs(mailbox.attributes);
      if (f.SpecialUse.empty()) f.SpecialUse = specialUseFromName(f.Name, f.Delimiter);
      if (auto it = statuses.find(f.Name); it != statuses.end()) {
        applyStatus(it->second, f);
      } else {
        needStatus.push_back(folders.size());
      }
      folders.push_back(std::move(f));
    }

    // STATUS for the rest, pipelined: the answers are matched by mailbox name, and a refused one only
    // leaves that folder's counts at zero.
    std::vector<Command> commands;
    for (std::size_t i : needStatus) commands.push_back(Command("STATUS").mailbox(folders[i].Name).raw(kStatusItems));
    statuses.clear();
    auto done = conn.pipeline(ctx, commands, collect);
    if (!done) return errorf("mail: list folders: {}", done.error());
    for (std::size_t k = 0; k < needStatus.size(); ++k) {
      Folder& f = folders[needStatus[k]];
      if ((*done)[k].status != imap::Status::OK) continue;
      if (auto it = statuses.find(f.Name); it != statuses.end()) applyStatus(it->second, f);
    }
    return {};
  });
  if (err) return fail(err);
  return sortFolders(std::move(folders));
}

Error Client::selectFolder(const base::Context& ctx, imap::Conn& conn, std::string_view folder, bool readOnly,
                           std::uint32_t* exists) {
  auto onUntagged = [&](Response& r) {
    const auto* n = std::get_if<imap::NumberData>(&r);
    if (n && n->name == "EXISTS" && exists) *exists = n->number;
  };
  if (Error e = conn.run(ctx, Command(readOnly ? "EXAMINE" : "SELECT").mailbox(folder), onUntagged)) {
    return errorf("mail: select folder {}: {}", base::quoted(folder), e);
  }
  return {};
}

base::Result<std::vector<MessageSummary>> Client::SyncFolder(const base::Context& ctx, std::string_view folder,
                                                             int count, const SyncOptions& options) {
  if (base::trimSpace(folder).empty()) return fail(invalidAccount("folder name is empty"));
  const std::uint32_t wanted = count <= 0 ? 50u : static_cast<std::uint32_t>(std::min(count, 500));
  std::vector<MessageSummary> summaries;
  const Error err = Do(ctx, [&](imap::Conn& conn) -> Error {
    BASE_TRY(const std::uint32_t exists, examineForSummaries(ctx, conn, folder));
    if (exists == 0) return {};
    const std::uint32_t first = exists > wanted ? exists - wanted + 1 : 1;
    return fetchSummaryRange(ctx, conn, folder, first, exists, options, summaries);
  });
  if (err) return fail(err);
  return summaries;
}

Error Client::WalkFolder(const base::Context& ctx, std::string_view folder, int batch,
                         const std::function<Error(std::vector<MessageSummary>)>& onBatch,
                         const SyncOptions& options) {
  if (base::trimSpace(folder).empty()) return invalidAccount("folder name is empty");
  const std::uint32_t size = batch <= 0 ? 500u : static_cast<std::uint32_t>(std::min(batch, 500));
  return Do(ctx, [&](imap::Conn& conn) -> Error {
    BASE_TRY(const std::uint32_t exists, examineForSummaries(ctx, conn, folder));
    // Sequence numbers stay put for the whole walk: only FETCH commands are sent, and a server may not
    // announce expunges while answering them; new mail only adds numbers above `exists`.
    for (std::uint32_t last = exists; last >= 1;) {
      const std::uint32_t first = last > size ? last - size + 1 : 1;
      std::vector<MessageSummary> summaries;
      if (Error e = fetchSummaryRange(ctx, conn, folder, first, last, options, summaries)) return e;
      if (Error e = onBatch(std::move(summaries))) return e;
      last = first - 1;
    }
    return {};
  });
}

base::Result<std::uint32_t> Client::examineForSummaries(const base::Context& ctx, imap::Conn& conn,
                                                        std::string_view folder) {
  std::uint32_t exists = 0;
  if (examined_ && examined_->folder == folder) {
    exists = examined_->exists;  // EXAMINEd in the login's flight
  } else if (Error e = selectFolder(ctx, conn, folder, true, &exists)) {
    return fail(e);
  }
  return exists;
}

Error Client::fetchSummaryRange(const base::Context& ctx, imap::Conn& conn, std::string_view folder,
                                std::uint32_t first, std::uint32_t last, const SyncOptions& options,
                                std::vector<MessageSummary>& summaries) {
  // By sequence number, with the UID among the items: an EXAMINEd session is not renumbered during a
  // FETCH (expunges wait for a command that allows them), so this one round gives what asking for the
  // UIDs first and then for the summaries of those UIDs gave.
  std::unordered_map<std::uint32_t, imap::FetchData> byUID;
  // The start of section 1 rides along: it is the preview section of most mail (a single-part body, or
  // the first part of a multipart one), whose preview then needs no round of its own.
  const bool speculative = options.pipelinePreviews && options.speculativePreviews;
  const Error e = conn.run(
      ctx,
      Command("FETCH").raw(fmt::format("{}:{}", first, last)).raw(
          speculative ? "(UID ENVELOPE FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE "
                        "BODY.PEEK[HEADER.FIELDS (References)] BODY.PEEK[1]<0.512>)"
                      : "(UID ENVELOPE FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE "
                        "BODY.PEEK[HEADER.FIELDS (References)])"),
      [&](Response& r) {
        // Only the asked range: a FETCH the server volunteers for another message (a flag change) is
        // not one of them.
        auto* f = std::get_if<imap::FetchData>(&r);
        if (f && f->uid && *f->uid != 0 && f->seq >= first && f->seq <= last) byUID[*f->uid] = std::move(*f);
      });
  if (e) return errorf("mail: fetch messages in {}: {}", base::quoted(folder), e);
  std::vector<std::uint32_t> uids;
  uids.reserve(byUID.size());
  for (const auto& [uid, data] : byUID) uids.push_back(uid);
  std::sort(uids.begin(), uids.end(), std::greater<>());

  std::vector<std::optional<bodyPart>> parts;
  for (std::uint32_t uid : uids) {
    const imap::FetchData& f = byUID.find(uid)->second;
    // A message flagged \Deleted is on its way out (a move without MOVE and UIDPLUS may leave its
    // original so); showing it would bring a moved message back into the folder it left.
    if (f.flags && hasFlag(*f.flags, "\\Deleted")) continue;
    MessageSummary s = summaryFromFetchBuffer(f);
    for (const imap::BodySection& section : f.sections) {
      if (!upperAscii(section.section).starts_with("HEADER.FIELDS") || !section.data) continue;
      if (auto refs = parseReferencesHeader(*section.data); !refs.empty()) s.References = std::move(refs);
    }
    std::optional<bodyPart> part = previewPart(f.body ? &*f.body : nullptr);
    if (speculative && part && sectionOneIsPreview(*part)) {
      if (auto bytes = sectionData(f, "1")) {
        s.Preview = previewText(*bytes, part, part->MediaType == "text/html");
        part.reset();  // already there
      }
    }
    summaries.push_back(std::move(s));
    parts.push_back(std::move(part));
  }
  if (Error pe = fetchPreviews(ctx, conn, summaries, parts, options.pipelinePreviews)) {
    return errorf("mail: fetch previews in {}: {}", base::quoted(folder), pe);
  }
  return {};
}

Error Client::fetchPreviews(const base::Context& ctx, imap::Conn& conn, std::vector<MessageSummary>& summaries,
                            const std::vector<std::optional<bodyPart>>& parts, bool pipelined) {
  std::vector<std::size_t> wanted;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    if (parts[i]) wanted.push_back(i);
  }
  auto apply = [&](std::size_t i, const std::string& bytes) {
    summaries[i].Preview = previewText(bytes, parts[i], parts[i]->MediaType == "text/html");
  };
  if (!pipelined) {
    for (std::size_t i : wanted) {
      auto bytes = fetchPartialSection(ctx, conn, summaries[i].UID, parts[i]->Path);
      if (bytes) apply(i, *bytes);
      if (Error e = ctx.err()) return e;
    }
    return {};
  }
  // Messages whose previews come from the same section are asked for in one command, and all commands go
  // out at once; each reply names its UID, so the answers are matched to their messages exactly as if they
  // had been asked one by one. A refused command (one broken message can fail it) is asked again message
  // by message, so that a refusal only ever costs the preview of the message it concerns.
  std::map<std::string, std::vector<std::size_t>> bySection;
  for (std::size_t i : wanted) bySection[previewSection(*parts[i])].push_back(i);
  std::vector<std::vector<std::size_t>> groups;
  for (auto& [section, members] : bySection) groups.push_back(std::move(members));
  std::vector<std::optional<std::string>> received(summaries.size());
  // Sends one command per group at once and keeps the previews of the groups the server answered; returns
  // the messages of refused groups that are worth asking again one by one.
  auto fetchGroups = [&](const std::vector<std::vector<std::size_t>>& asked) -> base::Result<std::vector<std::size_t>> {
    std::vector<Command> commands;
    std::unordered_map<std::uint32_t, std::size_t> indexOfUID;
    for (const auto& group : asked) {
      std::vector<std::uint32_t> uids;
      for (std::size_t i : group) {
        uids.push_back(summaries[i].UID);
        indexOfUID[summaries[i].UID] = i;
      }
      commands.push_back(partialFetch(imap::uidSet(uids), previewSection(*parts[group.front()])));
    }
    std::vector<std::optional<std::string>> got(summaries.size());
    auto done = conn.pipeline(ctx, commands, [&](Response& r) {
      const auto* f = std::get_if<imap::FetchData>(&r);
      if (!f || !f->uid) return;
      auto it = indexOfUID.find(*f->uid);
      if (it == indexOfUID.end()) return;
      if (auto data = sectionData(*f, previewSection(*parts[it->second]))) got[it->second] = std::move(*data);
    });
    if (!done) {
      // What arrived before the connection broke is each message's own section, as a lone fetch gives it.
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i]) received[i] = std::move(got[i]);
      }
      return fail(done.error());
    }
    std::vector<std::size_t> refused;
    for (std::size_t k = 0; k < asked.size(); ++k) {
      if ((*done)[k].status != imap::Status::OK) {
        if (asked[k].size() > 1) refused.insert(refused.end(), asked[k].begin(), asked[k].end());
        continue;
      }
      // A message the server did not answer for gets an empty preview, as a lone fetch would give it.
      for (std::size_t i : asked[k]) received[i] = got[i] ? std::move(got[i]) : std::string();
    }
    return refused;
  };
  // A dropped connection or an unreadable reply costs the previews that had not arrived, not the sync;
  // only the end of the time limit fails it.
  auto refused = fetchGroups(groups);
  if (refused && !refused->empty()) {
    std::vector<std::vector<std::size_t>> oneByOne;
    for (std::size_t i : *refused) oneByOne.push_back({i});
    (void)fetchGroups(oneByOne);
  }
  if (Error e = ctx.err()) return e;
  for (std::size_t i : wanted) {
    if (received[i]) apply(i, *received[i]);  // a refused preview stays empty
  }
  return {};
}

base::Result<std::string> Client::fetchPartialSection(const base::Context& ctx, imap::Conn& conn, std::uint32_t uid,
                                                      const std::vector<int>& path) {
  const std::string section = path.empty() ? "TEXT" : pathString(path);
  bool replied = false;
  std::string bytes;
  if (Error e = conn.run(ctx, partialFetch(std::to_string(uid), section), [&](Response& r) {
        const auto* f = std::get_if<imap::FetchData>(&r);
        if (!f || f->uid != uid) return;
        replied = true;
        if (auto data = sectionData(*f, section)) bytes = std::move(*data);
      })) {
    return fail(e);
  }
  if (!replied) return fail(ErrMessageNotFound());
  return bytes;
}

}  // namespace mail
