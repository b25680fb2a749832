// The message being composed: what the compose window edits, and what sending and drafts read from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model.h"
#include "app/shell.h"
#include "mail/messages.h"

namespace app {

enum class ComposeMode { New, Reply, Forward };

struct ComposeState {
  // The sending account by ID, looked up in the account list when it is used: the list may change (or the
  // account be removed) while the window is open, so no reference into it is kept.
  std::string accountID;
  ComposeMode mode = ComposeMode::New;
  // A copy of the message replied to or forwarded; its ID gives In-Reply-To and References.
  std::optional<Message> original;
  // Which copy of that message it was (the ID alone may name several): its attachments are loaded by it.
  std::optional<MessageKey> originalKey;
  // Text fields as typed; recipients are comma-separated.
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  bool showCc = false;
  bool sending = false;
  std::string err;  // the window's error line
  std::vector<mail::Attachment> attachments;
  // For each attachment, at the same index, the file it was read from or stored in.
  std::vector<std::string> attachmentPaths;
  std::string draftID;  // empty until the first save
  std::string draftAccountID;
  bool finished = false;    // sent or queued: closing must not keep a draft
  bool draftSaved = false;  // a compose state keeps at most one draft
  // "添加原附件" was asked while the forwarded message's files were still being downloaded: they join
  // this compose when they arrive.
  bool wantsOriginalAttachments = false;
};

// The compose window's options at creation.
[[nodiscard]] WindowOptions composeWindowOptions();

}  // namespace app
