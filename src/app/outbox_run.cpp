// One outbox pass on a worker: recovery of interrupted sends, then the due items, each claimed before the
// server hears of it and recorded as sent before its Sent copy is made.
#include "app/outbox_run.h"

#include <filesystem>
#include <set>

#include "app/draft_files.h"
#include "app/outbox_files.h"
#include "app/setup_fields.h"
#include "store/store.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using Kind = OutboxOutcome::Kind;

// One account's sending during a pass: its connections, and whether it may send at all.
struct AccountRun {
  std::unique_ptr<mail::AccountSender> sender;
  std::string secret;
  bool usable = false;
};

class Pass final {
 public:
  Pass(const base::Context& ctx, const OutboxRunRequest& request) : ctx_(ctx), request_(request) {}

  OutboxRunResult run() {
    auto lock = OutboxRunLock::tryTake(request_.cache->Dir());
    if (!lock) {
      result_.busy = true;
      return std::move(result_);
    }
    now_ = request_.now();
    for (const std::string& accountID : request_.releaseNetworkFailed) {
      (void)request_.cache->ReleaseOutbox(ctx_.withTimeout(request_.storeLimit), accountID,
                                          failureName(SendFailure::Network), now_);
    }
    auto rows = request_.cache->Outbox(ctx_.withTimeout(request_.readLimit));
    if (!rows) {
      result_.error = rows.error();
      return std::move(result_);
    }
    removeOrphans(*rows);
    for (store::OutboxItem& row : *rows) {
      if (ctx_.done()) break;
      handle(row);
    }
    for (auto& [id, account] : accounts_) {
      if (account.sender) account.sender->close(ctx_.withTimeout(request_.storeLimit));
    }
    return std::move(result_);
  }

 private:
  void removeOrphans(const std::vector<store::OutboxItem>& rows) {
    std::vector<std::string> ids;
    for (const store::OutboxItem& row : rows) ids.push_back(row.ID);
    for (const std::string& id : orphanOutboxDirectories(request_.cache->Dir(), ids)) {
      removeOutboxDirectory(request_.cache->Dir(), id);
    }
  }

  AccountRun* accountFor(const std::string& accountID) {
    if (auto it = accounts_.find(accountID); it != accounts_.end()) return it->second.usable ? &it->second : nullptr;
    AccountRun& run = accounts_[accountID];
    const auto login = request_.logins.find(accountID);
    if (login == request_.logins.end() || !login->second.account || accountID == "demo") return nullptr;
    run.secret = secretForAccount(ctx_.withTimeout(request_.storeLimit), login->second);
    if (run.secret.empty()) return nullptr;
    // The same secret that was refused before is not tried again: repeated failed logins lock accounts.
    if (auto refused = request_.refusedSecrets.find(accountID);
        refused != request_.refusedSecrets.end() && refused->second == secretFingerprint(run.secret)) {
      return nullptr;
    }
    mail::SendOptions options = request_.send;
    if (request_.observe) {
      options.beforeFinalDot = [this] { request_.observe(OutboxStep::BeforeFinalDot, currentID_); };
    }
    run.sender = std::make_unique<mail::AccountSender>(toMailAccount(*login->second.account), run.secret, options);
    run.usable = true;
    return &run;
  }

  void observe(OutboxStep step) {
    if (request_.observe) request_.observe(step, currentID_);
  }

  OutboxOutcome& outcome(const store::OutboxItem& row, const QueuedMessage& queued, Kind kind) {
    result_.outcomes.push_back(OutboxOutcome{row.ID, row.AccountID, queued.message.Subject, kind, {}, {}});
    return result_.outcomes.back();
  }

  void handle(store::OutboxItem& row) {
    const bool recovering = row.State == store::kOutboxSending || row.State == store::kOutboxSent;
    const bool paused = row.State == store::kOutboxPaused;
    if (!recovering && !paused && (row.State != store::kOutboxQueued || row.NextAttempt.after(now_))) return;
    AccountRun* account = accountFor(row.AccountID);
    if (account == nullptr) return;  // missing, demo, signed out or refused: the row stays as it is
    auto queued = loadQueuedMessage(request_.cache->Dir(), row.ID, row.Payload, row.AttachmentPaths);
    if (!queued) return;  // undecodable: kept untouched and counted
    currentID_ = row.ID;
    const base::Context store = ctx_.withTimeout(request_.storeLimit);
    if (paused && request_.cache->RequeueOutbox(store, row.ID, now_)) return;  // new credentials: try again
    if (!recovering) {
      if (queued->message.MessageID.empty() && fixIdentity(row, *queued)) return;
      auto claimed = request_.cache->ClaimOutbox(store, row.ID);
      if (!claimed || !*claimed) return;  // taken back by undo, or removed meanwhile
      observe(OutboxStep::Claimed);
    }
    const base::Context send = ctx_.withTimeout(request_.sendLimit);
    auto built = account->sender->prepare(queued->message);
    if (!built) {
      failed(row, *queued, built.error());
      return;
    }
    queued->message.Attachments.clear();  // the written message holds them now
    if (recovering) {
      // A pass died after claiming this item. Whether the server took it shows in the Sent folder, where
      // the copy goes right after the delivery is recorded; without an answer the item waits.
      auto inSent = account->sender->sentCopyExists(send, built->messageID);
      if (!inSent) return;
      if (row.State == store::kOutboxSent || *inSent) {
        finish(row, *queued, *account, *built, send, *inSent);
        return;
      }
    }
    if (base::Error e = account->sender->deliver(send, *built); e) {
      failed(row, *queued, e);
      return;
    }
    observe(OutboxStep::Accepted);
    // If this record fails the copy below still tells the next pass that the message went out.
    (void)request_.cache->MarkOutboxSent(ctx_.withTimeout(request_.storeLimit), row.ID);
    observe(OutboxStep::Recorded);
    finish(row, *queued, *account, *built, send, false);
  }

  // Rows queued before Message-ID and Date were kept get them now, written back before any attempt.
  bool fixIdentity(store::OutboxItem& row, QueuedMessage& queued) {
    queued.message.MessageID = mail::newMessageID();
    queued.message.Date = request_.now();
    mail::Outgoing withoutFiles = queued.message;
    withoutFiles.Attachments.clear();
    row.Payload = encodeQueuedMessage(QueuedMessage{queued.accountID, std::move(withoutFiles)});
    return static_cast<bool>(request_.cache->Enqueue(ctx_.withTimeout(request_.storeLimit), row));
  }

  // The message went out: its Sent copy unless the folder holds it, then the row and its files go.
  void finish(const store::OutboxItem& row, const QueuedMessage& queued, AccountRun& account,
              const mail::OutgoingMessage& built, const base::Context& send, bool copied) {
    base::Error copyError;
    if (!copied) copyError = account.sender->storeSentCopy(send, built);
    observe(OutboxStep::Copied);
    if (request_.cache->RemoveOutbox(ctx_.withTimeout(request_.storeLimit), row.ID)) return;
    removeOutboxDirectory(request_.cache->Dir(), row.ID);
    OutboxOutcome& done = outcome(row, queued, copyError ? Kind::SentWithoutCopy : Kind::Sent);
    done.error = copyError;
  }

  void failed(const store::OutboxItem& row, const QueuedMessage& queued, const base::Error& e) {
    const SendFailure failure = classifySendFailure(e);
    const std::int64_t attempts = row.Attempts + 1;
    base::Time next = now_;
    std::string_view state = store::kOutboxQueued;
    switch (failure) {
      case SendFailure::Network:
      case SendFailure::Server:
        next = base::Time::fromUnixNanos(now_.unixNanos() +
                                         std::chrono::nanoseconds(outboxBackoff(attempts)).count());
        break;
      case SendFailure::Refused:
        state = store::kOutboxFailed;
        break;
      case SendFailure::Login:
        state = store::kOutboxPaused;
        accounts_[row.AccountID].usable = false;
        result_.refusedSecrets[row.AccountID] = secretFingerprint(accounts_[row.AccountID].secret);
        break;
    }
    (void)request_.cache->MarkOutboxFailure(ctx_.withTimeout(request_.storeLimit), row.ID, attempts, e.message(), next,
                                            state, failureName(failure));
    OutboxOutcome& done = outcome(row, queued, Kind::Failed);
    done.error = e;
    done.failure = failure;
  }

  const base::Context& ctx_;
  const OutboxRunRequest& request_;
  OutboxRunResult result_;
  base::Time now_;
  std::map<std::string, AccountRun> accounts_;
  std::string currentID_;
};

}  // namespace

OutboxRunResult runOutbox(const base::Context& ctx, const OutboxRunRequest& request) {
  return Pass(ctx, request).run();
}

void removeOutboxDirectory(const std::string& cacheDir, const std::string& id) {
  if (!store::isSafeItemID(id) || cacheDir.empty()) return;
  removeTree((fs::path(cacheDir) / "outbox" / id).string());
}

base::Result<QueuedMessage> loadQueuedMessage(const std::string& cacheDir, const std::string& id,
                                              const std::string& payload,
                                              const std::vector<std::string>& attachmentPaths) {
  BASE_TRY(QueuedMessage queued, decodeQueuedMessage(payload));
  const std::string ownDir =
      store::isSafeItemID(id) ? (fs::path(cacheDir) / "outbox" / id).string() : std::string();
  for (const std::string& path : attachmentPaths) {
    auto data = readFileNoFollow(path, static_cast<std::size_t>(mail::kMaxAttachmentBytes));
    if (!data) continue;  // unreadable files are left out
    mail::Attachment a;
    a.Filename = attachmentNameFor(path, ownDir);
    a.Size = static_cast<std::int64_t>(data->size());
    a.Data = std::move(*data);
    queued.message.Attachments.push_back(std::move(a));
  }
  return queued;
}

std::size_t secretFingerprint(const std::string& secret) { return std::hash<std::string>{}(secret); }

}  // namespace app
