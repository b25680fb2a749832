// One pass over the outbox on a worker: claims due items, sends them over one connection per account,
// records each delivery before its Sent copy, and finishes what an interrupted pass left behind.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/outbox_payload.h"
#include "app/secrets.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "mail/send/send.h"

namespace store {
class Store;
}

namespace app {

// Points of a send that fault tests stop or break at. Production passes no observer.
enum class OutboxStep : int {
  Claimed,         // the item is "sending"; nothing has gone to the server yet
  BeforeFinalDot,  // the message but its terminating dot is written
  Accepted,        // the server replied 250 to the final dot; nothing recorded yet
  Recorded,        // "sent" is recorded; the Sent copy comes next
  Copied,          // the Sent copy is stored (or not needed); the row goes next
};
using OutboxObserver = std::function<void(OutboxStep step, const std::string& itemID)>;

struct OutboxRunRequest {
  std::shared_ptr<store::Store> cache;
  // Per account ID, what a worker needs to log in; accounts not here (or the demo account) are skipped.
  std::map<std::string, LoginSecret> logins;
  mail::SendOptions send;
  std::function<base::Time()> now;
  // Accounts whose outbox is paused after a refused login, with a fingerprint of the secret that was
  // refused: their paused items go again only with another secret.
  std::map<std::string, std::size_t> refusedSecrets;
  // Accounts that synchronised successfully: their items that failed for the network are due at once.
  std::vector<std::string> releaseNetworkFailed;
  std::chrono::milliseconds readLimit{20000};
  std::chrono::milliseconds sendLimit{60000};
  std::chrono::milliseconds storeLimit{5000};
  OutboxObserver observe;
};

// What became of one item this pass touched.
struct OutboxOutcome {
  enum class Kind { Sent, SentWithoutCopy, Failed, Skipped };
  std::string id;
  std::string accountID;
  std::string subject;
  Kind kind = Kind::Skipped;
  base::Error error;  // for Failed, the send's error; for SentWithoutCopy, the copy's
  SendFailure failure = SendFailure::Network;
};

struct OutboxRunResult {
  bool busy = false;   // another pass (of this or another process) holds the outbox
  base::Error error;   // the rows could not be read
  std::vector<OutboxOutcome> outcomes;
  // Accounts whose login was refused in this pass, with the fingerprint of the refused secret.
  std::map<std::string, std::size_t> refusedSecrets;
};

// One pass. Holds the outbox's run lock (a file lock in the outbox directory, so that two processes never
// send the same rows) for its whole length; a pass that finds it held does nothing and says busy.
[[nodiscard]] OutboxRunResult runOutbox(const base::Context& ctx, const OutboxRunRequest& request);

// Removes the item's directory "<cache>/outbox/<id>" with its files; unsafe IDs touch nothing.
void removeOutboxDirectory(const std::string& cacheDir, const std::string& id);

// The message of a row: its payload with the attachment files read back (names without the "NN-" that
// queueing put in front, for files in the item's own directory only).
[[nodiscard]] base::Result<QueuedMessage> loadQueuedMessage(const std::string& cacheDir, const std::string& id,
                                                            const std::string& payload,
                                                            const std::vector<std::string>& attachmentPaths);

// A fingerprint of a secret, kept in memory only, to tell whether an account's credentials changed.
[[nodiscard]] std::size_t secretFingerprint(const std::string& secret);

}  // namespace app
