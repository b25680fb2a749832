// Local drafts: saving a compose that was closed unsent, reopening, deleting, and closing after a send.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "app/compose_state.h"
#include "app/draft_files.h"
#include "base/text.h"
#include "mail/mime/mime.h"
#include "store/store.h"

namespace app {
namespace {

constexpr std::string_view kDraftMessagePrefix = "draft:";
constexpr std::string_view kDraftsFolder = "drafts";

// "d-" and the time in nanoseconds; never the same twice in one run, even when the clock stands still.
std::string newDraftID(base::Time now) {
  static std::atomic<std::int64_t> last{0};
  std::int64_t stamp = now.unixNanos();
  std::int64_t previous = last.load();
  do {
    stamp = std::max(stamp, previous + 1);
  } while (!last.compare_exchange_weak(previous, stamp));
  return fmt::format("d-{}", stamp);
}

// Held around every change to draft files and their rows (save, removal, clean-up) and around reading them
// back: the clean-up then never takes a save's directory between its files and its row for a leftover, and a
// reopening never sees a directory halfway through a swap.
std::mutex& draftFilesMutex() {
  static std::mutex mutex;
  return mutex;
}

bool isBlank(const ComposeState& c) {
  return c.attachments.empty() && base::trimSpace(c.to).empty() && base::trimSpace(c.cc).empty() &&
         base::trimSpace(c.bcc).empty() && base::trimSpace(c.subject).empty() && base::trimSpace(c.body).empty();
}

std::string trimAngles(std::string_view id) {
  std::string_view t = base::trimSpace(id);
  while (!t.empty() && t.front() == '<') t.remove_prefix(1);
  while (!t.empty() && t.back() == '>') t.remove_suffix(1);
  return std::string(t);
}

// Files first, then the row: a crash leaves at worst a directory without a row. The previous files come
// back when the row cannot be written, so the earlier draft stays whole.
base::Error storeDraft(const base::Context& ctx, store::Store& cache, store::Draft& draft,
                       const std::vector<mail::Attachment>& attachments) {
  const std::lock_guard lock(draftFilesMutex());
  if (attachments.empty()) {
    if (auto err = cache.SaveDraft(ctx, draft)) return err;
    removeDraftDirectory(cache.Dir(), draft.ID);  // files of an earlier save with attachments
    return {};
  }
  auto swap = writeDraftFiles(cache.Dir(), draft.ID, attachments);
  if (!swap) return swap.error();
  if (auto err = installDraftFiles(*swap)) {
    discardDraftFiles(*swap);
    return err;
  }
  draft.AttachmentPaths = swap->paths;
  auto err = cache.SaveDraft(ctx, draft);
  settleDraftFiles(*swap, !err);
  return err;
}

struct LoadedDraft {
  bool found = false;
  store::Draft draft;
  std::vector<mail::Attachment> attachments;
  std::vector<std::string> paths;
};

LoadedDraft loadDraft(const base::Context& ctx, store::Store& cache, const std::string& id) {
  LoadedDraft out;
  const std::lock_guard lock(draftFilesMutex());
  auto found = cache.Draft(ctx, id, out.draft);
  if (!found || !*found) return out;
  out.found = true;
  const auto ownDir = draftDirectory(cache.Dir(), id);
  for (const std::string& path : out.draft.AttachmentPaths) {
    auto data = readFileNoFollow(path, static_cast<std::size_t>(mail::kMaxAttachmentBytes));
    if (!data) continue;  // unreadable files are left out
    mail::Attachment a;
    a.Filename = attachmentNameFor(path, ownDir ? *ownDir : std::string());
    a.ContentType = mail::mediaTypeForFilename(a.Filename);
    if (a.ContentType.empty()) a.ContentType = "application/octet-stream";
    a.Size = static_cast<std::int64_t>(data->size());
    a.Data = std::move(*data);
    out.attachments.push_back(std::move(a));
    out.paths.push_back(path);
  }
  return out;
}

void refreshDraftsList(App& app) {
  if (app.folder != kDraftsFolder) return;
  app.loadCachedMessages(std::string(kDraftsFolder));
  app.invalidate();
}

// A save that failed: the compose comes back as it was, so nothing typed is lost. While another compose is
// open it waits, named in the banner, until the compose window is free.
void restoreUnsaved(App& app, std::shared_ptr<ComposeState> state, const base::Error& err) {
  const std::string text = fmt::format("草稿未能保存：{}", err.message());
  state->draftSaved = false;
  state->err = text;
  app.unsavedComposes.push_back(std::move(state));
  if (app.compose) {
    app.err = text;
    app.invalidate();
  }
  app.reviveUnsavedCompose();
}

}  // namespace

void App::saveDraft(ComposeState& state, std::function<void(const base::Error&)> saved) {
  if (!store || state.sending || state.finished || state.draftSaved || isBlank(state)) {
    if (saved) saved({});
    return;
  }
  if (!isDraftID(state.draftID)) state.draftID = newDraftID(shell_.now());
  state.draftSaved = true;

  std::string accountID = state.draftAccountID;
  if (accountID.empty()) accountID = state.accountID;
  if (accountID.empty()) {
    const Account* active = activeAccountRecord();
    if (active != nullptr) accountID = active->ID;
  }
  store::Draft draft{.ID = state.draftID,
                     .AccountID = accountID,
                     .To = state.to,
                     .Cc = state.cc,
                     .Bcc = state.bcc,
                     .Subject = state.subject,
                     .Body = state.body,
                     .UpdatedAt = shell_.now()};
  if (state.original) {
    const std::string id = trimAngles(state.original->ID);
    if (!id.empty()) draft.InReplyTo = draft.References = {id};
  }
  // The worker's own copy; it also is what comes back if the save fails.
  auto copy = std::make_shared<ComposeState>(state);
  shell_.spawn([this, cache = store, copy, draft = std::move(draft), limit = limits.draftLimit,
                saved = std::move(saved)](const base::Context& worker) mutable {
    const base::Error err = storeDraft(worker.withTimeout(limit), *cache, draft, copy->attachments);
    update([this, copy, err, saved = std::move(saved)] {
      if (err) {
        restoreUnsaved(*this, copy, err);
      } else {
        refreshDraftsList(*this);
      }
      if (saved) saved(err);
    });
  });
}

void App::openDraftMessage(const std::optional<Message>& message) {
  if (!message || !store || !message->ID.starts_with(kDraftMessagePrefix)) return;
  const std::string id = message->ID.substr(kDraftMessagePrefix.size());
  if (!isDraftID(id)) return;
  // The draft being edited is shown, not read again over what was typed since.
  if (compose && compose->draftID == id) {
    showComposeWindow();
    return;
  }
  shell_.spawn([this, cache = store, id, entry = *message, limit = limits.draftLimit](const base::Context& worker) {
    auto loaded = std::make_shared<LoadedDraft>(loadDraft(worker.withTimeout(limit), *cache, id));
    update([this, loaded, entry, id] {
      if (compose && compose->draftID == id) {
        showComposeWindow();
        return;
      }
      if (!loaded->found && base::trimSpace(entry.Subject).empty() && base::trimSpace(entry.Body).empty()) {
        err = "草稿已不存在";
        invalidate();
        return;
      }
      // Opening replaces the compose: one still open is kept as a draft first.
      if (compose && !compose->finished) saveDraft(*compose);
      ComposeState state;
      if (!loaded->found) {
        state.accountID = entry.AccountID;
        state.draftAccountID = entry.AccountID;
        state.to = fmt::format("{}", fmt::join(entry.To, ", "));
        state.subject = entry.Subject;
        state.body = entry.Body;
      } else {
        store::Draft& d = loaded->draft;
        state.accountID = d.AccountID;
        state.draftID = d.ID;
        state.draftAccountID = d.AccountID;
        state.to = std::move(d.To);
        state.cc = std::move(d.Cc);
        state.bcc = std::move(d.Bcc);
        state.subject = std::move(d.Subject);
        state.body = std::move(d.Body);
        state.showCc = !state.cc.empty() || !state.bcc.empty();
        state.attachments = std::move(loaded->attachments);
        state.attachmentPaths = std::move(loaded->paths);
      }
      compose = std::make_shared<ComposeState>(std::move(state));
      showComposeWindow();
    });
  });
}

void App::deleteDraft(const std::string& draftID) {
  if (!store || !isDraftID(draftID)) return;
  const std::string messageID = std::string(kDraftMessagePrefix) + draftID;
  const auto listed = [&](const Message& m) { return m.ID == messageID; };
  if (auto it = std::ranges::find_if(messages, listed); it != messages.end()) {
    std::vector<Message> rest = messages;
    rest.erase(rest.begin() + (it - messages.begin()));
    replaceMessages(std::move(rest), false);
  }
  if (auto it = std::ranges::find_if(searchHits, listed); it != searchHits.end()) searchHits.erase(it);
  invalidate();
  // The row goes first: a crash in between leaves files without a row, never a row without its files.
  shell_.spawn([this, cache = store, draftID, limit = limits.draftLimit](const base::Context& worker) {
    {
      const std::lock_guard lock(draftFilesMutex());
      if (cache->DeleteDraft(worker.withTimeout(limit), draftID)) return;
      removeDraftDirectory(cache->Dir(), draftID);
    }
    update([this] { refreshDraftsList(*this); });
  });
}

void App::reviveUnsavedCompose() {
  if (compose || unsavedComposes.empty()) return;
  compose = unsavedComposes.front();
  unsavedComposes.erase(unsavedComposes.begin());
  showComposeWindow();
}

void App::cleanDraftDirectories() {
  if (!store) return;
  shell_.spawn([cache = store, limit = limits.draftLimit](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(limit);
    const std::lock_guard lock(draftFilesMutex());
    const DraftLeftovers leftovers = listDraftLeftovers(cache->Dir());
    for (const std::string& path : leftovers.swapDirectories) removeTree(path);
    for (const std::string& id : leftovers.draftIDs) {
      store::Draft row;
      auto found = cache->Draft(ctx, id, row);
      // Only a row that is certainly gone lets its files go; a failed read keeps them.
      if (found && !*found) removeDraftDirectory(cache->Dir(), id);
    }
  });
}

void App::dropComposeWindow() {
  std::shared_ptr<Window> window = std::exchange(composeWin, nullptr);
  compose.reset();
  if (window) window->close();
  refreshDraftsList(*this);
  reviveUnsavedCompose();
  invalidate();
}

}  // namespace app
