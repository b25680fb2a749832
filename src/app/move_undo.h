// The pending undo of a single move, and what a server move reports back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/model.h"
#include "base/error.h"
#include "base/time.h"
#include "mail/imap/imap.h"

namespace app {

// The one pending undo of a single move; a new single move replaces it.
struct UndoAction {
  Message message;  // the moved message as it was, its Folder the source folder ID
  std::string from;
  std::string to;
  base::Time expiresAt;  // the move's moment plus 12 seconds, on the shell's clock
  // The message's UID in the target when the server reported it; else the undo looks it up by Message-ID.
  std::optional<std::uint32_t> movedUID;
};

// One server move of messages of one account and folder, as it ended (for the command-line tool).
struct MoveReport {
  std::string accountID;
  std::string from;  // folder IDs
  std::string to;
  mail::MovedMessages result;
  base::Error error;
};

}  // namespace app
