// Turning the mail layer's summaries, cached rows and local drafts into the application's messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/model.h"
#include "base/context.h"
#include "base/error.h"
#include "mail/messages.h"
#include "store/records.h"

namespace store {
class Store;
}

namespace app {

// The list entry of a summary. Its ID is the Message-ID, else "<account>#<UID>"; a Message-ID that would
// pass for a local draft ("draft:...") is never taken, so no server message can act as a local file.
[[nodiscard]] Message fromMailSummary(std::string_view accountID, const mail::MessageSummary& summary);
// The list entry of a cached row: its summary, account and folder.
[[nodiscard]] Message fromCachedMessage(const store::CachedMessage& row);

}  // namespace app
