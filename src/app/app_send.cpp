// Sending: the compose's send button (queued with an undo, or direct), the outbox passes and counts, the
// user's actions on outbox items, and the quick reply.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "app/compose_state.h"
#include "app/connection_error.h"
#include "app/outbox_files.h"
#include "app/outbox_payload.h"
#include "app/outbox_run.h"
#include "app/outbox_undo.h"
#include "app/secrets.h"
#include "app/setup_fields.h"
#include "base/text.h"
#include "mail/send/send.h"
#include "store/store.h"

namespace app {
namespace {

constexpr std::string_view kDemoAccount = "demo";
constexpr std::string_view kDraftPrefix = "draft:";

const Account* accountWithID(const std::vector<Account>& accounts, const std::string& id) {
  const auto it = std::ranges::find_if(accounts, [&](const Account& a) { return a.ID == id; });
  return it == accounts.end() ? nullptr : &*it;
}

std::string trimAngles(std::string_view id) {
  std::string_view t = base::trimSpace(id);
  while (!t.empty() && t.front() == '<') t.remove_prefix(1);
  while (!t.empty() && t.back() == '>') t.remove_suffix(1);
  return std::string(t);
}

bool sentDespite(const base::Error& e) {
  const auto* partial = base::as<mail::PartialError>(e);
  return partial != nullptr && partial->Sent;
}

// Whether a password account has no password; OAuth accounts find their token on the worker.
bool missingSecret(const LoginSecret& login) {
  return !login.account || (login.account->Auth != "oauth2" && login.password.empty());
}

std::int64_t attachedBytes(const std::vector<mail::Attachment>& attachments) {
  std::int64_t total = 0;
  for (const mail::Attachment& a : attachments) total += static_cast<std::int64_t>(a.Data.size());
  return total;
}

std::string joinAddresses(const std::vector<mail::Address>& list) {
  std::vector<std::string> parts;
  for (const mail::Address& a : list) {
    parts.push_back(a.Name.empty() ? a.Email : fmt::format("{} <{}>", a.Name, a.Email));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

// A compose that has to come back (an undone send, a failed queueing or direct send): into the compose
// window when it is free, else it waits its turn, named in the banner.
void bringBack(App& app, std::shared_ptr<ComposeState> state) {
  state->finished = false;
  state->sending = false;
  if (app.compose && app.compose != state) {
    if (!state->err.empty()) app.err = state->err;
    app.unsavedComposes.push_back(std::move(state));
    app.invalidate();
    return;
  }
  app.compose = std::move(state);
  app.showComposeWindow();
  app.invalidateCompose();
}

// Success of a send or a queueing that replaced a direct send: the compose is done.
void composeDone(App& app, const std::shared_ptr<ComposeState>& state, std::string statusText) {
  state->sending = false;
  state->finished = true;
  app.deleteDraft(state->draftID);
  if (app.compose == state) app.dropComposeWindow();
  app.status = std::move(statusText);
  app.invalidate();
}

}  // namespace

bool App::sendUndoExpired() const { return sendUndo && shell_.now().after(sendUndo->expiresAt); }

void App::sendCompose() {
  if (!compose || compose->sending) return;
  const std::shared_ptr<ComposeState> state = compose;
  const auto refuse = [&](std::string text) {
    state->err = std::move(text);
    invalidateCompose();
  };
  if (base::trimSpace(state->to).empty()) return refuse("请填写收件人");
  const Account* account = composeAccount();
  if (account == nullptr) account = activeAccountRecord();
  if (account == nullptr) return refuse("没有可用的发件账户");
  auto to = parseAddresses(state->to);
  if (!to) return refuse("收件人格式不正确：" + to.error().message());
  if (attachedBytes(state->attachments) > mail::kMaxAttachmentsTotal) return refuse("附件总计超过 50 MB，无法发送");

  mail::Outgoing message;
  message.From = {account->Name, account->Email};
  message.To = std::move(*to);
  message.Cc = parseAddresses(state->cc).value_or(std::vector<mail::Address>{});
  message.Bcc = parseAddresses(state->bcc).value_or(std::vector<mail::Address>{});
  message.Subject = state->subject;
  message.Text = state->body;
  message.HTML = textToHTML(state->body);
  message.Attachments = state->attachments;  // shares the bytes
  if (state->original) {
    if (std::string id = trimAngles(state->original->ID); !id.empty()) message.InReplyTo = message.References = {id};
  }

  if (account->ID == kDemoAccount) {
    state->sending = true;
    invalidateCompose();
    shell_.postAfter(sendLimits.demo, [this, state] {
      if (compose == state) closeCompose();
      status = "已发送（演示）";
      invalidate();
    });
    return;
  }
  const LoginSecret login = loginSecretFor(account);
  if (missingSecret(login)) return refuse("账户凭据已失效，请重新添加账户");

  if (!store) {
    // Direct: the window stays open, busy, until the server answered.
    state->sending = true;
    state->err.clear();
    invalidateCompose();
    shell_.spawn([this, state, login, message, ca = network.connect.extraCAFile,
                  limit = sendLimits.send](const base::Context& worker) {
      const base::Context ctx = worker.withTimeout(limit);
      const std::string secret = secretForAccount(ctx, login);
      const base::Error e = mail::Send(ctx, toMailAccount(*login.account), secret, message, mail::SendOptions{ca, {}});
      update([this, state, login, message, e] {
        if (!e || sentDespite(e)) {
          composeDone(*this, state, e ? "已发送（发件箱副本保存失败）" : "已发送");
          return;
        }
        const auto failedForGood = [this, state, e] {
          state->sending = false;
          state->err = connectionError(e);
          if (compose == state) {
            invalidateCompose();
          } else {
            bringBack(*this, state);  // its window was closed meanwhile: nothing typed is lost
          }
        };
        if (!isTransientSendError(e) || !store) return failedForGood();
        enqueueOutboxAfter(*login.account, std::chrono::milliseconds(0), message,
                           [this, state, failedForGood](base::Result<std::string> id) {
                             if (!id) return failedForGood();
                             composeDone(*this, state, "网络不可用，已存入发件箱");
                             refreshOutboxCount();
                           });
      });
    });
    return;
  }

  // Queued: the window closes now; the files and the row are written on a worker.
  auto copy = std::make_shared<ComposeState>(*state);
  copy->finished = false;
  copy->sending = false;
  copy->err.clear();
  message.MessageID = mail::newMessageID();
  message.Date = shell_.now();
  const std::string id = newOutboxID(shell_.now());
  auto pending = std::make_shared<SendUndo>();
  pending->outboxID = id;
  pending->subject = state->subject;
  pending->compose = copy;
  pending->expiresAt = shell_.now().add(sendLimits.undo);
  state->finished = true;
  const std::string draftID = state->draftID;
  dropComposeWindow();
  sendUndo = pending;
  showSendUndo = true;
  status = "将在 5 秒后发送";
  invalidate();

  enqueueOutboxAfterWithID(*account, id, sendLimits.undo, std::move(message),
                           [this, pending, draftID](base::Result<std::string> queued) {
    if (!queued) {
      if (sendUndo == pending) {
        sendUndo.reset();
        showSendUndo = false;
      }
      if (!pending->undone) {
        pending->compose->err = "无法加入发件箱：" + queued.error().message();
        bringBack(*this, pending->compose);
      }
      return;
    }
    pending->queued = true;
    if (pending->undone) {
      removeOutboxItem(pending->outboxID);
      return;
    }
    deleteDraft(draftID);
    refreshOutboxCount();
  });
  shell_.postAfter(sendLimits.runAfterQueue, [this, id] {
    if (sendUndo && sendUndo->outboxID == id) {
      sendUndo.reset();
      showSendUndo = false;
      status = "正在发送…";
      invalidate();
    }
    retryOutbox();
  });
}

void App::enqueueOutboxAfter(const Account& account, std::chrono::milliseconds delay, mail::Outgoing message,
                             std::function<void(base::Result<std::string>)> done) {
  enqueueOutboxAfterWithID(account, newOutboxID(shell_.now()), delay, std::move(message), std::move(done));
}

void App::enqueueOutboxAfterWithID(const Account& account, const std::string& id, std::chrono::milliseconds delay,
                                   mail::Outgoing message, std::function<void(base::Result<std::string>)> done) {
  if (!store || account.ID.empty()) {
    done(base::fail(base::Error("没有本地缓存")));
    return;
  }
  if (message.MessageID.empty()) message.MessageID = mail::newMessageID();
  if (message.Date.isZero()) message.Date = shell_.now();
  const base::Time now = shell_.now();
  store::OutboxItem item{.ID = id,
                         .AccountID = account.ID,
                         .NextAttempt = now.add(delay),
                         .CreatedAt = now};
  shell_.spawn([this, cache = store, item = std::move(item), message = std::move(message), done = std::move(done),
                limit = sendLimits.enqueue](const base::Context& worker) mutable {
    // Files first, then the row: a crash in between leaves a directory without a row, never the reverse.
    const auto write = [&]() -> base::Error {
      BASE_TRY(const std::string dir, cache->OutboxDir(item.ID));
      BASE_TRY(item.AttachmentPaths, writeOutboxFiles(dir, message.Attachments));
      message.Attachments.clear();
      item.Payload = encodeQueuedMessage(QueuedMessage{item.AccountID, std::move(message)});
      if (base::Error e = cache->Enqueue(worker.withTimeout(limit), item)) {
        removeOutboxDirectory(cache->Dir(), item.ID);
        return e;
      }
      return {};
    };
    base::Error e = write();
    update([done = std::move(done), id = item.ID, e] {
      if (e) {
        done(base::fail(e));
      } else {
        done(id);
      }
    });
  });
}

void App::forgetSendUndo(const std::string& outboxID) {
  if (!sendUndo || !sendUndo->queued || sendUndo->outboxID != outboxID) return;
  sendUndo.reset();
  showSendUndo = false;
  invalidate();
}

void App::undoPendingSend() {
  if (!sendUndo) return;
  const std::shared_ptr<SendUndo> pending = std::exchange(sendUndo, nullptr);
  showSendUndo = false;
  // Asked after the deadline (the bar may not have been drawn since): the message is on its way.
  if (shell_.now().after(pending->expiresAt)) {
    status = "已在发送，无法撤销";
    invalidate();
    return;
  }
  if (!pending->queued) {
    // The row is not written yet: it is removed as soon as it is.
    pending->undone = true;
    bringBack(*this, pending->compose);
    status = "已撤销发送";
    invalidate();
    return;
  }
  removeOutboxItem(pending->outboxID, [this, pending](bool removed) {
    if (!removed) {
      status = "已在发送，无法撤销";
      invalidate();
      return;
    }
    bringBack(*this, pending->compose);
    status = "已撤销发送";
    invalidate();
  });
}

void App::retryOutbox() {
  if (!store || retryingOutbox) return;
  retryingOutbox = true;
  auto request = std::make_shared<OutboxRunRequest>();
  request->cache = store;
  for (const Account& a : accounts) {
    if (a.ID != kDemoAccount) request->logins.emplace(a.ID, loginSecretFor(&a));
  }
  request->send.extraCAFile = network.connect.extraCAFile;
  request->now = [&shell = shell_] { return shell.now(); };
  request->refusedSecrets = outboxRefusedSecrets;
  request->readLimit = sendLimits.read;
  request->sendLimit = sendLimits.send;
  request->storeLimit = sendLimits.store;
  request->observe = outboxObserver;
  request->releaseNetworkFailed = std::exchange(outboxReleases_, {});
  shell_.spawn([this, request](const base::Context& worker) {
    auto result = std::make_shared<OutboxRunResult>(runOutbox(worker, *request));
    update([this, result] {
      retryingOutbox = false;
      lastOutboxPass = {};
      lastOutboxPass.busy = result->busy;
      for (const auto& [accountID, fingerprint] : result->refusedSecrets) outboxRefusedSecrets[accountID] = fingerprint;
      for (const OutboxOutcome& o : result->outcomes) {
        if (o.kind == OutboxOutcome::Kind::Failed) {
          err = "发件箱发送失败：" + connectionError(o.error);
          lastOutboxPass.failures.emplace_back(o.id, o.error.message());
          continue;
        }
        ++lastOutboxPass.sent;
        outboxRefusedSecrets.erase(o.accountID);
        if (status == "未连接" || status == "刚刚同步") status = "发件箱已清空";
        if (status == "正在发送…") status = "已发送";
      }
      refreshOutboxCount();
      invalidate();
    });
  });
}

void App::refreshOutboxCount() {
  if (!store) return;
  shell_.spawn([this, cache = store, limit = sendLimits.store](const base::Context& worker) {
    auto rows = cache->Outbox(worker.withTimeout(limit));
    if (!rows) return;
    std::vector<OutboxEntry> entries;
    for (const store::OutboxItem& row : *rows) {
      auto queued = decodeQueuedMessage(row.Payload);
      entries.push_back({row.ID, row.AccountID, queued ? queued->message.Subject : std::string(), row.State,
                         row.Failure, row.Attempts, row.LastError, row.NextAttempt});
    }
    update([this, entries = std::move(entries)]() mutable {
      const int count = static_cast<int>(entries.size());
      if (count == outboxCount && entries == outboxItems) return;
      outboxCount = count;
      outboxItems = std::move(entries);
      invalidate();
    });
  });
}

void App::recountOutbox() { refreshOutboxCount(); }

void App::runOutboxPass() {
  // Called after a successful sync of the active account: what failed for the network may go now.
  if (const Account* account = activeAccountRecord(); account != nullptr && account->ID != kDemoAccount) {
    outboxReleases_.push_back(account->ID);
  }
  retryOutbox();
}

void App::removeOutboxItem(const std::string& id, std::function<void(bool)> done) {
  if (!store || !store::isSafeItemID(id)) {
    if (done) done(false);
    return;
  }
  shell_.spawn([this, cache = store, id, done = std::move(done), limit = sendLimits.store](const base::Context& worker) {
    // The row first, then the files: a crash in between leaves only a directory, cleaned at the next pass.
    auto removed = cache->RemoveUnclaimedOutbox(worker.withTimeout(limit), id);
    const bool gone = removed && *removed;
    if (gone) removeOutboxDirectory(cache->Dir(), id);
    update([this, id, done, gone] {
      if (gone) forgetSendUndo(id);
      if (done) done(gone);
      refreshOutboxCount();
    });
  });
}

void App::retryOutboxItem(const std::string& id) {
  if (!store || !store::isSafeItemID(id)) return;
  shell_.spawn([this, cache = store, id, now = shell_.now(), limit = sendLimits.store](const base::Context& worker) {
    (void)cache->RequeueOutbox(worker.withTimeout(limit), id, now);
    update([this] { retryOutbox(); });
  });
}

void App::editOutboxItem(const std::string& id) {
  if (!store || !store::isSafeItemID(id)) return;
  shell_.spawn([this, cache = store, id, limit = sendLimits.store](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(limit);
    auto rows = cache->Outbox(ctx);
    if (!rows) return;
    const auto row = std::ranges::find_if(*rows, [&](const store::OutboxItem& r) { return r.ID == id; });
    if (row == rows->end()) return;
    auto queued = loadQueuedMessage(cache->Dir(), row->ID, row->Payload, row->AttachmentPaths);
    if (!queued) return;
    // Read whole before the row goes; the row goes only when no pass is sending it.
    auto removed = cache->RemoveUnclaimedOutbox(ctx, id);
    if (!removed || !*removed) return;
    removeOutboxDirectory(cache->Dir(), id);
    auto message = std::make_shared<QueuedMessage>(std::move(*queued));
    update([this, id, message] {
      forgetSendUndo(id);
      auto state = std::make_shared<ComposeState>();
      const mail::Outgoing& m = message->message;
      state->accountID = message->accountID;
      state->draftAccountID = message->accountID;
      state->to = joinAddresses(m.To);
      state->cc = joinAddresses(m.Cc);
      state->bcc = joinAddresses(m.Bcc);
      state->showCc = !m.Cc.empty() || !m.Bcc.empty();
      state->subject = m.Subject;
      state->body = m.Text;
      state->attachments = m.Attachments;
      state->attachmentPaths.assign(m.Attachments.size(), std::string());
      bringBack(*this, state);
      refreshOutboxCount();
    });
  });
}

void App::sendQuickReply(const std::optional<Message>& message) {
  if (!message || message->ID.starts_with(kDraftPrefix)) return;
  if (base::trimSpace(quickReply).empty() || quickReplyBusy) return;
  const Account* account = accountWithID(accounts, message->AccountID);
  if (account == nullptr) account = activeAccountRecord();
  if (account == nullptr) {
    quickReplyErr = "没有可用的发件账户";
    invalidate();
    return;
  }
  if (auto to = parseAddresses(message->FromEmail); !to) {
    quickReplyErr = "收件人地址不正确：" + to.error().message();
    invalidate();
    return;
  }
  mail::Outgoing reply = quickReplyOutgoing(*account, *message, base::trimSpace(quickReply));
  if (account->ID == kDemoAccount) {
    quickReply.clear();
    quickReplyErr.clear();
    quickReplyBusy = true;
    quickReplyBusyFor = keyOf(*message);
    status = "已发送（演示）";
    invalidate();
    shell_.postAfter(sendLimits.demoQuickReply, [this] {
      quickReplyBusy = false;
      invalidate();
    });
    return;
  }
  const LoginSecret login = loginSecretFor(account);
  if (missingSecret(login)) {
    quickReplyErr = "账户凭据已失效，请重新添加账户";
    invalidate();
    return;
  }
  quickReplyBusy = true;
  quickReplyBusyFor = keyOf(*message);
  quickReplyErr.clear();
  invalidate();
  reply.MessageID = mail::newMessageID();
  reply.Date = shell_.now();
  const MessageKey key = keyOf(*message);
  shell_.spawn([this, key, login, reply, ca = network.connect.extraCAFile,
                limit = sendLimits.send](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(limit);
    const base::Error e =
        mail::Send(ctx, toMailAccount(*login.account), secretForAccount(ctx, login), reply, mail::SendOptions{ca, {}});
    update([this, key, login, reply, e] {
      quickReplyBusy = false;
      // The box is that of the message shown now: only its own answer changes it.
      const auto shown = shownMessage();
      const bool ours = shown && keyOf(*shown) == key;
      const auto blame = [this, ours](std::string text) { (ours ? quickReplyErr : err) = std::move(text); };
      if (!e || sentDespite(e)) {
        if (ours) quickReply.clear();
        status = e ? "已发送（发件箱副本保存失败）" : "已发送";
      } else if (isTransientSendError(e) && store) {
        enqueueOutboxAfter(*login.account, std::chrono::milliseconds(0), reply,
                           [this, key, blame](base::Result<std::string> id) {
                             const auto shownNow = shownMessage();
                             const bool stillOurs = shownNow && keyOf(*shownNow) == key;
                             if (!id) {
                               (stillOurs ? quickReplyErr : err) = "无法加入发件箱：" + id.error().message();
                             } else {
                               if (stillOurs) quickReply.clear();
                               status = "网络不可用，已存入发件箱";
                               refreshOutboxCount();
                             }
                             invalidate();
                           });
      } else {
        blame(connectionError(e));
      }
      invalidate();
    });
  });
}

}  // namespace app
