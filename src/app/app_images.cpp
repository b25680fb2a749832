// Remote images: the user's consent per message or for all, the load on a worker, and the display HTML that
// embeds what was loaded so the reading pane itself never reaches the network.
#include <algorithm>

#include "app/app.h"

namespace app {

namespace {

bool isLocalDraft(const Message& m) { return m.ID.starts_with("draft:"); }

bool hasAccount(const App& app, const std::string& accountID) {
  return std::any_of(app.accounts.begin(), app.accounts.end(), [&](const Account& a) { return a.ID == accountID; });
}

}  // namespace

void App::loadRemoteImages(const Message& m) {
  // The demo runs on built-in data and never touches the network.
  if (m.AccountID == "demo") return;
  const MessageKey key = keyOf(m);
  if (loadingRemote.contains(key)) return;
  remoteFailed.erase(key);
  loadingRemote.insert(key);
  invalidate();

  std::shared_ptr<const RemoteImages> prior;
  if (const auto it = remoteImages.find(key); it != remoteImages.end()) prior = it->second;
  const std::string accountID = m.AccountID;
  shell().spawn([this, key, accountID, html = m.HTML, prior, network = remoteImageNetwork,
                 limit = remoteImageLimit](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(limit);
    static const RemoteImages kNone;
    RemoteImages fetched = fetchRemoteImages(ctx, html, prior ? *prior : kNone, network);
    update([this, key, accountID, prior, fetched = std::move(fetched)]() mutable {
      loadingRemote.erase(key);
      // An account removed meanwhile keeps nothing of its messages.
      if (!accountID.empty() && !hasAccount(*this, accountID)) return;
      if (fetched.empty() && !prior) {
        remoteFailed.insert(key);
        status = "远程图片加载失败";
        return;
      }
      // Images kept before stay; the map is replaced, never changed, since the display shares it.
      if (prior) fetched.insert(prior->begin(), prior->end());
      remoteImages[key] = std::make_shared<const RemoteImages>(std::move(fetched));
      remoteFailed.erase(key);
      status = "已显示远程图片";
    });
  });
}

void App::autoLoadRemoteImages(const Message& m) {
  if (!richBody || !autoLoadImages || isLocalDraft(m) || m.HTML.empty()) return;
  const MessageKey key = keyOf(m);
  if (remoteImages.contains(key) || loadingRemote.contains(key) || remoteFailed.contains(key)) return;
  // The same detection as the display's, from its kept result: every image that is blocked can be shown.
  const SanitizedHTML* display = readyDisplayHTML(m);
  if (display == nullptr || display->remoteImages.empty()) return;
  loadRemoteImages(m);
}

const SanitizedHTML& App::displayHTMLFor(const Message& m) {
  const auto it = remoteImages.find(keyOf(m));
  return displayHTML(*this, m, it == remoteImages.end() ? nullptr : it->second.get());
}

const SanitizedHTML* App::readyDisplayHTML(const Message& m) {
  if (m.HTML.size() <= kSanitizeHereBytes) return &displayHTMLFor(m);
  const MessageKey key = keyOf(m);
  const auto it = remoteImages.find(key);
  std::shared_ptr<const RemoteImages> loaded = it == remoteImages.end() ? nullptr : it->second;
  if (const SanitizedHTML* kept = displayCache.find(key, m, loaded.get())) return kept;
  // One worker per message at a time; when it ends the draw asks again, and a message that changed
  // meanwhile is made anew.
  if (!sanitizing.insert(key).second) return nullptr;
  shell_.spawn([this, key, m, loaded = std::move(loaded)](const base::Context&) {
    Message head = m;
    head.HTML = std::string(htmlPrefix(m.HTML, kPreviewBytes));
    SanitizedHTML preview = makeDisplayHTML(head, loaded.get());
    update([this, key, bytes = m.HTML.size(), preview = std::move(preview)]() mutable {
      if (sanitizing.contains(key)) displayPreviews[key] = {bytes, std::move(preview)};
    });
    SanitizedHTML display = makeDisplayHTML(m, loaded.get());
    update([this, key, m, loaded, display = std::move(display)]() mutable {
      sanitizing.erase(key);
      displayPreviews.erase(key);
      (void)displayCache.put(key, m, loaded.get(), std::move(display));
    });
  });
  return nullptr;
}

const SanitizedHTML* App::displayPreview(const Message& m) const {
  const auto it = displayPreviews.find(keyOf(m));
  return it == displayPreviews.end() || it->second.sourceBytes != m.HTML.size() ? nullptr : &it->second.display;
}

App::RemoteImageState App::remoteImageState(const Message& m) {
  const MessageKey key = keyOf(m);
  if (loadingRemote.contains(key)) return RemoteImageState::Loading;
  if (remoteImages.contains(key)) return RemoteImageState::Shown;
  if (remoteFailed.contains(key)) return RemoteImageState::Failed;
  const SanitizedHTML* display = readyDisplayHTML(m);
  return display == nullptr || display->remoteImages.empty() ? RemoteImageState::None : RemoteImageState::Blocked;
}

}  // namespace app
