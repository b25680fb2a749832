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
// The list entries of summaries fetched from folderID, each with its Folder set (the unified inbox and the
// empty ID read as "inbox"), so that an action on a row never depends on which folder is selected later.
[[nodiscard]] std::vector<Message> messagesFromSummaries(std::string_view accountID, std::string_view folderID,
                                                         const std::vector<mail::MessageSummary>& summaries);

// The list entries of local drafts, in the given order, in the folder "drafts". A draft whose ID could name
// another place than its own directory (store::isSafeItemID) is left out: every action on a draft acts on
// files named after its ID.
[[nodiscard]] std::vector<Message> messagesFromDrafts(const std::vector<store::Draft>& drafts);
// The first line of a draft body, trimmed, cut to 80 code points.
[[nodiscard]] std::string draftPreview(std::string_view body);
// The comma-separated pieces of an address field as typed, trimmed, empty ones dropped.
[[nodiscard]] std::vector<std::string> splitAddressList(std::string_view text);

// Saves summaries fetched from folderID (the unified inbox and the empty ID read as "inbox"). Does nothing
// without a store, for an empty account ID or for the demo account. Workers call it with their own copy of
// the store pointer and a time limit.
base::Error cacheSummaries(const base::Context& ctx, store::Store* store, std::string_view accountID,
                           std::string_view folderID, const std::vector<mail::MessageSummary>& summaries);

}  // namespace app
