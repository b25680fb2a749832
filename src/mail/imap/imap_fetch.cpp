// FetchMessage and FetchRawMessage: one whole message by UID, with the size limit checked before the body
// is stored.
#include "base/text.h"
#include "mail/mime/mime.h"
#include "mail/imap/imap.h"
#include "mail/imap/imap_parser.h"
#include "mail/imap/imap_summary.h"

namespace mail {

using base::Error;
using base::errorf;
using base::fail;

namespace {

// Literals in ordinary replies (names, subjects, header sections) stay far below this.
constexpr std::uint64_t kOrdinaryLiteralLimit = 8u << 20;

}  // namespace

// Runs one UID FETCH for `uid` and returns the whole message (BODY[]) as bytes, while also filling
// `summary` and `structure` from the same reply.
base::Result<std::string> Client::fetchWhole(const base::Context& ctx, std::string_view folder, std::uint32_t uid,
                                             bool markRead, MessageSummary& summary,
                                             std::optional<BodyStructure>& structure) {
  if (base::trimSpace(folder).empty()) return fail(invalidAccount("folder name is empty"));
  std::string body;
  const Error err = Do(ctx, [&](imap::Conn& conn) -> Error {
    if (Error e = selectFolder(ctx, conn, folder, !markRead)) return e;
    bool replied = false;
    bool tooLarge = false;
    // Called for each untagged response during execute. A FETCH without a UID compares unequal to
    // `uid` and returns here, so the later `*f->uid` always has a value.
    auto onUntagged = [&](imap::Response& r) {
      auto* f = std::get_if<imap::FetchData>(&r);
      if (!f || f->uid != uid) return;  // flag updates of other messages
      replied = true;
      // Items are applied in the order they arrive; the internal date only fills a date still unset.
      if (f->rfc822Size) summary.Size = sizeToUint32(*f->rfc822Size);
      if (f->envelope) applyEnvelope(&*f->envelope, summary);
      if (f->flags) {
        summary.Seen = hasFlag(*f->flags, "\\Seen");
        summary.Flagged = hasFlag(*f->flags, "\\Flagged");
      }
      summary.UID = *f->uid;
      if (f->body) structure = std::move(f->body);
      if (f->internalDate && summary.Date.isZero()) {
        if (auto dt = imap::parseInternalDate(*f->internalDate)) {
          summary.Date = base::Time::fromUnix(dt->unix, dt->offsetSeconds);
        }
      }
      // Only the unnamed section, BODY[], holds the whole message; named sections are passed over.
      for (imap::BodySection& s : f->sections) {
        if (!s.section.empty()) continue;
        // The reader skips a literal announced over the limit without keeping any of it.
        if (s.skippedSize > 0 || (s.data && s.data->size() > static_cast<std::size_t>(kMaxMessageBytes))) {
          tooLarge = true;
        } else if (s.data) {
          body = std::move(*s.data);
        }
      }
    };
    // Raises the kept-literal cap to the message cap, with the total cap following at that plus
    // the framer's headroom, so a message up to kMaxMessageBytes is kept rather than skipped.
    conn.setLiteralLimit(static_cast<std::uint64_t>(kMaxMessageBytes));
    // BODY[] makes the server set \Seen, while BODY.PEEK[] leaves the flags unchanged.
    auto done = conn.execute(ctx,
                             imap::Command("UID FETCH").raw(std::to_string(uid)).raw(
                                 markRead ? "(UID ENVELOPE FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY[])"
                                          : "(UID ENVELOPE FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[])"),
                             onUntagged);
    // Restored before `done` is inspected, so every outcome, failure included, puts later replies
    // back under the ordinary cap.
    conn.setLiteralLimit(kOrdinaryLiteralLimit);
    if (!done) return errorf("mail: read message body: {}", done.error());
    if (tooLarge) {
      body.clear();
      return ErrMessageTooLarge();
    }
    if (done->status != imap::Status::OK) return errorf("mail: fetch message {}: {}", uid, imap::completionError(*done));
    // An empty body counts as not found, the same as no FETCH reply for this UID.
    if (!replied || body.empty()) return ErrMessageNotFound();
    return {};
  });
  if (err) return fail(err);
  return body;
}

// Always peeks, so reading the raw bytes never marks the message read. The summary and structure
// are discarded.
base::Result<std::string> Client::FetchRawMessage(const base::Context& ctx, std::string_view folder,
                                                  std::uint32_t uid) {
  MessageSummary summary;
  std::optional<BodyStructure> structure;
  return fetchWhole(ctx, folder, uid, false, summary, structure);
}

base::Result<Message> Client::FetchMessage(const base::Context& ctx, std::string_view folder, std::uint32_t uid,
                                           bool markRead) {
  MessageSummary summary;
  std::optional<BodyStructure> structure;
  BASE_TRY(const std::string body, fetchWhole(ctx, folder, uid, markRead, summary, structure));
  summary.UID = uid;
  summary.HasAttachments = structure && bodyStructureHasAttachments(*structure);
  // Reported as seen even if the FLAGS item in the reply did not yet show \Seen.
  if (markRead) summary.Seen = true;
  return parseMessage(body, structure ? &*structure : nullptr, summary);
}

}  // namespace mail
