// Bodies and attachments: loading a shown message's body from the cache or the server, spreading it over
// the listed copies, downloading attachments, and opening or saving one.
#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "app/attachment_files.h"
#include "app/connection_error.h"
#include "app/connection_pool.h"
#include "app/html_text.h"
#include "app/message_model.h"
#include "app/ordered_tasks.h"
#include "app/secrets.h"
#include "base/text.h"
#include "store/store.h"

namespace app {

struct App::BodyFetch {
  MessageKey key;
  LoginSecret login;
  std::string remoteFolder;
  std::shared_ptr<ConnectionPool> pool;
  bool forAttachments = false;
};

namespace {

using namespace std::chrono_literals;

constexpr auto kCacheReadLimit = 4s;
constexpr auto kCacheWriteLimit = 5s;
constexpr auto kFetchLimit = 40s;  // connection (or the wait for a shared one) and command

constexpr std::string_view kBodyOffline = "正文还没有缓存到本机，重新登录账户后可以下载";
constexpr std::string_view kAttachmentsOffline = "附件还没有缓存到本机，重新登录账户后可以下载";

// Messages that exist only here, or only in memory, have nothing to load.
bool loadsNothing(const Message& m) {
  return m.AccountID == kDemoAccountID || m.ID.starts_with("draft:") || m.UID == 0;
}

const Account* accountOf(const App& app, const std::string& accountID) {
  const auto it = std::ranges::find_if(app.accounts, [&](const Account& a) { return a.ID == accountID; });
  return it == app.accounts.end() ? nullptr : &*it;
}

// Whether a worker will find a secret: a remembered password, or the token cache for OAuth accounts.
bool canLogIn(const LoginSecret& login) {
  if (!login.account) return false;
  return login.account->Auth == "oauth2" ? login.tokens != nullptr : !login.password.empty();
}

// Calls fn on every listed copy (list and search hits) of the message with that key.
template <typename Fn>
void forEachCopy(App& app, const MessageKey& key, Fn fn) {
  for (std::vector<Message>* list : {&app.messages, &app.searchHits}) {
    for (Message& m : *list) {
      if (app.keyOf(m) == key) fn(m);
    }
  }
}

bool isUnreadListed(App& app, const MessageKey& key) {
  bool unread = false;
  forEachCopy(app, key, [&](const Message& m) { unread = unread || m.Unread; });
  return unread;
}

// Starts the download of m's attachments when the bytes of a are not here yet; true when they are not.
// Attachments arrive with their bytes, so one with none that came with the message is an empty file.
bool downloadFirst(App& app, const Message& m, const Attachment& a) {
  if (!a.Data.empty() || (a.Size == 0 && !m.Attachments.empty())) return false;
  app.ensureAttachments(m);
  app.status = "正在下载附件…";
  app.invalidate();
  return true;
}

}  // namespace

void App::ensureBody(const Message& m) {
  if (loadsNothing(m) || !m.Body.empty() || !m.HTML.empty()) return;
  const MessageKey key = keyOf(m);
  if (loadingBody.contains(key) || emptyBodies.contains(key)) return;
  if (const auto failed = bodyErr.find(key); failed != bodyErr.end() && !failed->second.empty()) return;
  if (accountOf(*this, key.AccountID) == nullptr) return;
  loadingBody.insert(key);
  startBodyLoad(key, false, true);
}

void App::retryBody(const Message& m) {
  const MessageKey key = keyOf(m);
  bodyErr.erase(key);
  loadingBody.erase(key);
  invalidate();
}

void App::ensureAttachments(const Message& m) {
  if (loadsNothing(m) || !m.Attachments.empty()) return;
  const MessageKey key = keyOf(m);
  if (loadingAttachments.contains(key) || loadingBody.contains(key) || withoutAttachments.contains(key)) return;
  if (const auto failed = bodyErr.find(key); failed != bodyErr.end() && !failed->second.empty()) return;
  const Account* account = accountOf(*this, key.AccountID);
  if (account == nullptr) return;
  if (!canLogIn(loginSecretFor(account))) {
    bodyErr[key] = std::string(kAttachmentsOffline);
    invalidate();
    return;
  }
  loadingAttachments.insert(key);
  startBodyLoad(key, true, false);
}

void App::startBodyLoad(const MessageKey& key, bool forAttachments, bool readCacheFirst) {
  BodyFetch job{key, loginSecretFor(accountOf(*this, key.AccountID)), remoteForFolder(key.AccountID, key.Folder),
                nullptr, forAttachments};
  const bool canFetch = canLogIn(job.login);
  std::shared_ptr<store::Store> cache = readCacheFirst ? store : nullptr;
  if (!cache && !canFetch) {
    bodyFetched(key, forAttachments, base::fail(ErrNoSecret()));
    return;
  }
  if (canFetch) job.pool = connectionPool();
  shell_.spawn([this, job = std::move(job), cache = std::move(cache)](const base::Context& worker) {
    if (cache) {
      auto cached = cache->Body(worker.withTimeout(kCacheReadLimit), job.key.AccountID, job.key.Folder, job.key.UID);
      if (cached && cached->Found && (!cached->Text.empty() || !cached->HTML.empty())) {
        update([this, key = job.key, text = std::move(cached->Text), html = std::move(cached->HTML)] {
          loadingBody.erase(key);
          bodyErr.erase(key);
          applyBody(key, text, html);
        });
        return;
      }
      // A failed or empty read falls through to the server without a word.
    }
    if (!job.pool) {
      update([this, key = job.key] { bodyFetched(key, false, base::fail(ErrNoSecret())); });
      return;
    }
    fetchBody(worker, job);
  });
}

void App::fetchBody(const base::Context& worker, const BodyFetch& job) {
  const base::Context ctx = worker.withTimeout(kFetchLimit);
  std::optional<mail::Message> fetched;
  const base::Error err = job.pool->run(ctx, job.login, [&](mail::Client& client) -> base::Error {
    auto message = client.FetchMessage(ctx, job.remoteFolder, job.key.UID, false);
    if (!message) return message.error();
    fetched = std::move(*message);
    return {};
  });
  base::Result<Message> result = err ? base::Result<Message>(base::fail(err))
                                     : base::Result<Message>(fromMailMessage(job.key.AccountID, *fetched));
  update([this, key = job.key, forAttachments = job.forAttachments, result = std::move(result)]() mutable {
    bodyFetched(key, forAttachments, std::move(result));
  });
}

void App::bodyFetched(const MessageKey& key, bool forAttachments, base::Result<Message> fetched) {
  loadingBody.erase(key);
  loadingAttachments.erase(key);
  // The account went away meanwhile: nothing of it is shown or cached any more.
  if (accountOf(*this, key.AccountID) == nullptr) return;
  if (!fetched) {
    const bool offline = base::is(fetched.error(), ErrNoSecret());
    bodyErr[key] = offline ? std::string(forAttachments ? kAttachmentsOffline : kBodyOffline)
                           : connectionError(fetched.error());
    originalAttachmentsArrived(key, bodyErr[key]);
    invalidate();
    return;
  }
  bodyErr.erase(key);
  const Message& m = *fetched;
  if (m.Body.empty() && m.HTML.empty()) emptyBodies.insert(key);
  if (m.Attachments.empty()) withoutAttachments.insert(key);
  applyBody(key, m.Body, m.HTML);
  applyAttachments(key, m.Attachments);
  cacheBody(key, m.Body, m.HTML);
  originalAttachmentsArrived(key, m.Attachments.empty() ? "原邮件没有可下载的附件" : "");
}

void App::cacheBody(const MessageKey& key, const std::string& text, const std::string& html) {
  if (!store || key.UID == 0) return;
  // Saving a body also marks the row read (a shown message is read): one the user has marked unread since
  // stays unread. Queued behind the account's flag steps, so the user's later changes still come last.
  const bool unread = isUnreadListed(*this, key);
  orderedTasks()->run("cache:" + key.AccountID, [store = store, key, text, html, unread](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(kCacheWriteLimit);
    if (store->SaveBody(ctx, key.AccountID, key.Folder, key.UID, text, html)) return;
    if (unread) (void)store->SetSeen(ctx, key.AccountID, key.Folder, key.UID, false);
  });
}

Message App::fromMailMessage(std::string_view accountID, const mail::Message& message) {
  Message m = fromMailSummary(accountID, message);
  m.Body = message.Text;
  if (base::trimSpace(m.Body).empty() && !base::trimSpace(message.HTML).empty()) m.Body = htmlToText(message.HTML);
  m.HTML = message.HTML;
  m.Attachments.reserve(message.Attachments.size());
  for (const mail::Attachment& a : message.Attachments) {
    m.Attachments.push_back({a.Filename, a.ContentType, a.ContentID, a.Inline, a.Size, a.Data});
  }
  return m;
}

void App::applyBody(const MessageKey& key, const std::string& text, const std::string& html) {
  forEachCopy(*this, key, [&](Message& m) {
    m.Body = text;
    m.HTML = html;
  });
  invalidate();
}

void App::applyAttachments(const MessageKey& key, const std::vector<Attachment>& attachments) {
  forEachCopy(*this, key, [&](Message& m) {
    m.Attachments = attachments;
    if (!attachments.empty()) m.HasFiles = true;
  });
  invalidate();
}

void App::openAttachment(const Message& m, const Attachment& a) {
  if (downloadFirst(*this, m, a)) return;
  const std::string cleaned = safeAttachmentName(a.Filename);
  if (runsAsProgram(cleaned)) {
    err = "为了安全，." + fileExtension(cleaned) + " 类型的附件可能作为程序运行，不会直接打开；请保存后自行处理";
    invalidate();
    saveAttachment(m, a);
    return;
  }
  AttachmentTempPlaces places{attachmentTempRoot, shell_.userDataDir() + "/attachments", {}};
  shell_.spawn([this, places = std::move(places), a](const base::Context&) {
    auto path = writeAttachmentTemp(places, a.Filename, a.Data);
    update([this, path = std::move(path), filename = a.Filename] {
      if (!path) {
        err = "无法打开附件：" + path.error().message();
        return;
      }
      if (const base::Error e = shell_.openPath(*path)) {
        err = "无法打开附件：" + e.message();
        return;
      }
      status = "已打开 " + filename;
    });
  });
}

void App::saveAttachment(const Message& m, const Attachment& a) {
  if (downloadFirst(*this, m, a)) return;
  shell_.saveFileDialog("保存附件", safeAttachmentName(a.Filename), [this, a](const std::string& path) {
    if (path.empty()) return;  // cancelled
    shell_.spawn([this, path, a](const base::Context&) {
      const base::Error e = writeFileReplacing(path, a.Data);
      update([this, path, e, filename = a.Filename] {
        if (e) {
          err = "保存附件失败：" + e.message();
          return;
        }
        (void)shell_.showInFolder(path);
        status = "已保存 " + filename;
      });
    });
  });
}

}  // namespace app
