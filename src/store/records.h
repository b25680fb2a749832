// The rows the cache keeps: folders, message summaries with their cache fields, drafts and outbox items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "mail/messages.h"

namespace store {

// One row of "folders": an account's folder as the application shows it.
struct Folder {
  std::string ID;       // application folder ID ("inbox", "sent", a server folder name, ...)
  std::string Name;     // display name
  std::string Icon;     // icon name
  std::string Remote;   // folder name on the server
  std::string Special;  // special use reported by the server, or empty
  std::int64_t Unread = 0;
  std::int64_t Total = 0;
  bool operator==(const Folder&) const = default;
};

// One row of "messages": a summary plus where it is cached and whether its body is.
struct CachedMessage : mail::MessageSummary {
  std::string AccountID;
  std::string Folder;  // application folder ID
  bool HasBody = false;
  base::Time CachedAt;
};

// A cached body; Found is false when the message is not cached or has no body yet.
struct CachedBody {
  std::string Text;
  std::string HTML;
  bool Found = false;
};

// One row of "drafts": the compose state of an unsent message.
struct Draft {
  std::string ID;  // must not be blank
  std::string AccountID;
  std::string To;  // recipient fields as typed (comma-separated)
  std::string Cc;
  std::string Bcc;
  std::string Subject;
  std::string Body;  // plain text
  std::vector<std::string> InReplyTo;
  std::vector<std::string> References;
  std::vector<std::string> AttachmentPaths;
  base::Time UpdatedAt;
};

// One row of "outbox": a message queued for sending, with its retry state.
struct OutboxItem {
  std::string ID;  // must not be blank
  std::string AccountID;
  std::string Payload;  // the queued message, kept as opaque text
  std::vector<std::string> AttachmentPaths;
  std::int64_t Attempts = 0;  // failed send attempts so far
  std::string LastError;
  base::Time NextAttempt;
  base::Time CreatedAt;
  // Where the item stands (kOutbox* below) and what its last failure was ("network", "server", "refused",
  // "auth" or empty). Rows written before these existed read as queued.
  std::string State = "queued";
  std::string Failure;
};

// States of an outbox item. A run claims a queued item ("sending") before it talks to the server and
// records "sent" as soon as the server took it; "failed" waits for the user (the server refused the
// message for good), "paused" for new credentials (the server refused the login).
inline constexpr std::string_view kOutboxQueued = "queued";
inline constexpr std::string_view kOutboxSending = "sending";
inline constexpr std::string_view kOutboxSent = "sent";
inline constexpr std::string_view kOutboxFailed = "failed";
inline constexpr std::string_view kOutboxPaused = "paused";

}  // namespace store
