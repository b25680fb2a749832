// What the outbox keeps and decides on its own: the queued message as JSON, recipients parsed from what
// was typed, the HTML of a plain-text body, the retry delays and how a failed send is judged.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "app/model.h"
#include "mail/mime/mime.h"

namespace app {

// The payload of an outbox row: the sending account and the message without its attachments (those are
// files beside the row). Message-ID and Date are fixed at queueing, so every attempt writes the same
// message; rows written before they were kept read with them empty.
struct QueuedMessage {
  std::string accountID;
  mail::Outgoing message;
};

// One JSON object, keys in this order: "account_id", "from", "to", "cc", "bcc", "subject", "text", "html",
// "in_reply_to", "references", then "message_id", "date" (Unix seconds) and "date_offset" (seconds east
// of UTC). Addresses are {"Name", "Email"} objects; empty lists are written as null.
[[nodiscard]] std::string encodeQueuedMessage(const QueuedMessage& queued);
// Reads what encodeQueuedMessage writes; lists may be null or arrays, the last three keys may be missing.
// Anything else malformed is an error.
[[nodiscard]] base::Result<QueuedMessage> decodeQueuedMessage(std::string_view json);

// The typed text as an RFC 5322 address list (display names and encoded words allowed). Empty text, an
// entry that is not a mailbox, and any control character are errors whose text says what is wrong.
[[nodiscard]] base::Result<std::vector<mail::Address>> parseAddresses(std::string_view text);

// "&", "<" and ">" escaped, line feeds as "<br>", inside <div style="white-space: pre-wrap">.
[[nodiscard]] std::string textToHTML(std::string_view text);

// The wait after failed attempt number n: 1, 5, 15 minutes, 1 hour, 6 hours for 5-7, then 24 hours.
[[nodiscard]] std::chrono::minutes outboxBackoff(std::int64_t attempts);

// Whether the error's text reads as a passing network fault (time-outs, refused or reset connections,
// unknown hosts, unexpected ends of the connection).
[[nodiscard]] bool isTransientSendError(const base::Error& err);

// What a failed delivery means for the item.
enum class SendFailure {
  Network,  // the connection failed or timed out: back off, and retry at once after a successful sync
  Server,   // a 4xx reply: the server asks to try later; back off
  Refused,  // a 5xx reply or a message that cannot be sent as it is: wait for the user
  Login,    // the server refused the login: pause the account's outbox until its credentials change
};
[[nodiscard]] SendFailure classifySendFailure(const base::Error& err);
// The failure column's word for it: "network", "server", "refused", "auth".
[[nodiscard]] std::string_view failureName(SendFailure failure);

// A quick reply to message's sender from account: "Re: " subject, the text and its HTML, and In-Reply-To
// and References continuing the message's thread.
[[nodiscard]] mail::Outgoing quickReplyOutgoing(const Account& account, const Message& message, std::string_view text);

// "q-" and the time in nanoseconds, never the same twice in one process even when the clock stands still.
[[nodiscard]] std::string newOutboxID(const base::Time& now);

}  // namespace app
