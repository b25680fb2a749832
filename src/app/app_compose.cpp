// Opening, showing and closing the compose: new messages, replies, forwards, and attachments from files.
#include <algorithm>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "app/compose_state.h"
#include "app/compose_text.h"
#include "app/saved_state.h"
#include "base/text.h"
#include "mail/mime/mime.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// One file, and all the files of one compose together: what can be sent as one message.
constexpr std::int64_t kMaxFileBytes = mail::kMaxAttachmentBytes;     // 25 MiB, exactly that is accepted
constexpr std::int64_t kMaxTotalBytes = mail::kMaxAttachmentsTotal;  // 50 MiB

constexpr std::string_view kLocalDraftPrefix = "draft:";

// What the worker made of the chosen files, in the order chosen.
struct PickedFiles {
  std::vector<mail::Attachment> attachments;
  std::vector<std::string> paths;
  std::vector<std::string> rejected;  // "name 超过 25 MB" and the like
};

std::string tooLargeText(const std::string& name) { return name + " 超过 25 MB"; }
std::string overTotalText(const std::string& name) { return name + " 使附件总计超过 50 MB"; }

// Reads each chosen file once, from the descriptor it was examined through (so a pipe or device put in its
// place is never read or waited on). Folders, files that cannot be examined or read are left out without a
// word; files over the limits are named in `rejected`. `attached` is what the compose already holds.
PickedFiles readChosenFiles(const base::Context& ctx, const std::vector<std::string>& paths, std::int64_t attached) {
  PickedFiles out;
  for (const std::string& path : paths) {
    if (ctx.done()) break;
    const std::string name = fs::path(path).filename().string();
    auto data = readSmallFile(path, static_cast<std::size_t>(kMaxFileBytes));
    if (!data) {
      std::error_code ec;
      const bool tooLarge = fs::is_regular_file(path, ec) && fs::file_size(path, ec) > std::uintmax_t(kMaxFileBytes) && !ec;
      if (tooLarge) out.rejected.push_back(tooLargeText(name));
      continue;
    }
    const auto size = static_cast<std::int64_t>(data->size());
    if (attached + size > kMaxTotalBytes) {
      out.rejected.push_back(overTotalText(name));
      continue;
    }
    attached += size;
    mail::Attachment a;
    a.Filename = name;
    a.ContentType = mail::mediaTypeForFilename(name);
    if (a.ContentType.empty()) a.ContentType = "application/octet-stream";
    a.Size = size;
    a.Data = std::move(*data);
    out.attachments.push_back(std::move(a));
    out.paths.push_back(path);
  }
  return out;
}

const Account* accountByID(const std::vector<Account>& accounts, const std::string& id) {
  if (id.empty()) return nullptr;
  for (const Account& a : accounts) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

// The sending account: the one named, else the active one (else the first), else none.
void startCompose(App& app, ComposeState state, const std::string& accountID) {
  const Account* chosen = accountByID(app.accounts, accountID);
  if (chosen == nullptr) chosen = app.activeAccountRecord();
  state.accountID = chosen != nullptr ? chosen->ID : std::string();
  state.draftAccountID = state.accountID;
  // An open compose is replaced without a draft; the open window shows the new state.
  app.compose = std::make_shared<ComposeState>(std::move(state));
  app.showComposeWindow();
}

std::int64_t attachedBytes(const ComposeState& c) {
  std::int64_t total = 0;
  for (const mail::Attachment& a : c.attachments) total += a.Size;
  return total;
}

// Adds what the worker read to the compose that asked, if it is still the one being written.
void addPickedFiles(App& app, const std::weak_ptr<ComposeState>& asking, PickedFiles picked) {
  const std::shared_ptr<ComposeState> target = asking.lock();
  if (!target || target != app.compose) return;
  // Files added while these were read count against the total as well.
  std::int64_t total = attachedBytes(*target);
  std::size_t added = 0;
  for (std::size_t i = 0; i < picked.attachments.size(); ++i) {
    mail::Attachment& a = picked.attachments[i];
    if (total + a.Size > kMaxTotalBytes) {
      picked.rejected.push_back(overTotalText(a.Filename));
      continue;
    }
    total += a.Size;
    ++added;
    target->attachments.push_back(std::move(a));
    target->attachmentPaths.push_back(std::move(picked.paths[i]));
  }
  if (!picked.rejected.empty()) {
    target->err = fmt::format("未添加：{}", fmt::join(picked.rejected, "；"));
  } else if (added > 0) {
    target->err.clear();
  }
  app.invalidateCompose();
}

}  // namespace

WindowOptions composeWindowOptions() {
  WindowOptions o = mainWindowOptions();
  o.title = "写邮件 · Ostra Mail";
  o.width = 780;
  o.height = 680;
  o.minWidth = 560;
  o.minHeight = 460;
  o.titleBarHeight = 40;
  o.stateKey = "compose";
  return o;
}

const Account* App::composeAccount() const { return compose ? accountByID(accounts, compose->accountID) : nullptr; }

void App::openCompose() { startCompose(*this, ComposeState{}, {}); }

void App::openReply(const std::optional<Message>& message, bool all) {
  // A local draft has no sender to answer: it is continued, not replied to.
  if (!message || message->ID.starts_with(kLocalDraftPrefix)) return;
  const Account* account = accountByID(accounts, message->AccountID);
  if (account == nullptr) account = activeAccountRecord();
  const ReplyRecipients recipients = replyRecipients(*message, account != nullptr ? account->Email : "", all);
  ComposeState state;
  state.mode = ComposeMode::Reply;
  state.to = recipients.to;
  state.cc = recipients.cc;
  state.showCc = !state.cc.empty();
  state.subject = replySubject(message->Subject);
  state.body = replyBody(*message);
  state.original = *message;
  state.originalKey = keyOf(*message);
  startCompose(*this, std::move(state), account != nullptr ? account->ID : std::string());
}

void App::openForward(const std::optional<Message>& message) {
  if (!message || message->ID.starts_with(kLocalDraftPrefix)) return;
  ComposeState state;
  state.mode = ComposeMode::Forward;
  state.subject = forwardSubject(message->Subject);
  state.body = forwardBody(*message);
  // The original's attachments are offered, not copied: the window loads them by originalKey when asked.
  state.original = *message;
  state.originalKey = keyOf(*message);
  startCompose(*this, std::move(state), message->AccountID);
}

void App::showComposeWindow() {
  if (!compose) return;
  if (composeWin) {
    composeWin->focus();
    composeWin->invalidate();
    return;
  }
  composeWin = shell_.createWindow(WindowRole::Compose, composeWindowOptions());
  composeWin->show();
  composeWin->invalidate();
}

void App::closeCompose() {
  if (compose && !compose->finished) saveDraft(*compose);
  // The window is forgotten before it is asked to close, so its closing report finds nothing left to do.
  std::shared_ptr<Window> window = std::exchange(composeWin, nullptr);
  compose.reset();
  if (window) window->close();
  reviveUnsavedCompose();
  invalidate();
}

void App::composeWindowClosed(const std::shared_ptr<Window>& window) {
  if (!window || window != composeWin) return;
  if (compose && !compose->finished) saveDraft(*compose);
  composeWin.reset();
  compose.reset();
  reviveUnsavedCompose();
  invalidate();
}

void App::invalidateCompose() {
  if (composeWin) {
    composeWin->invalidate();
  } else {
    invalidate();
  }
}

void App::addComposeAttachments() {
  if (!compose) return;
  // The files go to the compose that asked for them: not to one opened meanwhile, nor to none.
  std::weak_ptr<ComposeState> asking = compose;
  shell_.openFilesDialog("添加附件", [this, asking](std::vector<std::string> paths) {
    const std::shared_ptr<ComposeState> target = asking.lock();
    if (paths.empty() || !target) return;
    shell_.spawn([this, asking, paths = std::move(paths), attached = attachedBytes(*target)](const base::Context& ctx) {
      auto picked = std::make_shared<PickedFiles>(readChosenFiles(ctx, paths, attached));
      update([this, asking, picked] { addPickedFiles(*this, asking, std::move(*picked)); });
    });
  });
}

namespace {

// The listed copy of the forwarded message (its attachments may have arrived since the compose opened),
// else the compose's own copy.
const Message& forwardedCopy(const App& app, const ComposeState& c) {
  for (const std::vector<Message>* list : {&app.messages, &app.searchHits}) {
    for (const Message& m : *list) {
      if (c.originalKey && app.keyOf(m) == *c.originalKey) return m;
    }
  }
  return *c.original;
}

// Adds the files within the limits, skipping any the compose already holds; returns the refusals.
std::vector<std::string> attachForwarded(ComposeState& c, const std::vector<Attachment>& files) {
  std::vector<std::string> rejected;
  std::int64_t total = attachedBytes(c);
  for (const Attachment& a : files) {
    const bool held = std::ranges::any_of(c.attachments, [&](const mail::Attachment& b) { return b.Data.sharesWith(a.Data); });
    if (held) continue;
    const auto size = static_cast<std::int64_t>(a.Data.size());
    if (size > kMaxFileBytes) {
      rejected.push_back(tooLargeText(a.Filename));
      continue;
    }
    if (total + size > kMaxTotalBytes) {
      rejected.push_back(overTotalText(a.Filename));
      continue;
    }
    total += size;
    mail::Attachment copy;
    copy.Filename = a.Filename;
    copy.ContentType = a.ContentType;
    copy.Size = size;
    copy.Data = a.Data;  // shared, not copied
    c.attachments.push_back(std::move(copy));
    c.attachmentPaths.emplace_back();
  }
  return rejected;
}

void showRejected(ComposeState& c, const std::vector<std::string>& rejected) {
  if (rejected.empty()) return;
  std::string text = "未添加：";
  for (std::size_t i = 0; i < rejected.size(); ++i) text += (i > 0 ? "、" : "") + rejected[i];
  c.err = text;
}

}  // namespace

void App::addOriginalAttachments() {
  if (!compose || !compose->original || !compose->original->HasFiles) return;
  const Message& source = forwardedCopy(*this, *compose);
  // The compose window shows the files (or the refusal, or the wait); the main window the download.
  if (!source.Attachments.empty()) {
    showRejected(*compose, attachForwarded(*compose, source.Attachments));
    invalidateCompose();
    invalidate();
    return;
  }
  compose->wantsOriginalAttachments = true;
  compose->err.clear();
  ensureAttachments(source);
  invalidateCompose();
  invalidate();
}

void App::originalAttachmentsArrived(const MessageKey& key, const std::string& error) {
  if (!compose || !compose->wantsOriginalAttachments || compose->originalKey != key) return;
  compose->wantsOriginalAttachments = false;
  if (!error.empty()) {
    compose->err = "原邮件附件下载失败：" + error;
    invalidateCompose();
    return;
  }
  addOriginalAttachments();
}

}  // namespace app
