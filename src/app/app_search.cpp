// Cache search: one Search per settled search text. The settle wait is a timer on the main loop, restarted
// by every keystroke, and a newer text cancels the older text's Search, so stale scans never queue up on
// the one database handle.
#include <algorithm>

#include "app/app.h"
#include "app/message_model.h"
#include "base/text.h"
#include "store/store.h"

namespace app {

namespace {
constexpr int kSearchLimit = 120;
}  // namespace

void App::ensureSearch() {
  std::string text(base::trimSpace(search));
  if (text == searchScope) return;
  searchScope = text;
  searchHits.clear();
  searching = cacheSearchActive();
  searchTimer.cancel();
  searchCancel.cancel();
  if (!searching) return;
  searchTimer = shell_.postAfter(limits.searchSettle, [this, text = std::move(text)] {
    if (text != searchScope) return;
    // The cache may have closed during the wait; the list then matches the text locally.
    searching = cacheSearchActive();
    if (searching) startSearch(text);
  });
}

void App::onCacheOpened() {
  if (searchScope.empty() || searchScope != base::trimSpace(search) || !cacheSearchActive()) return;
  // The text has long settled: the user typed it while the cache was opening.
  searchHits.clear();
  searching = true;
  startSearch(searchScope);
}

void App::startSearch(const std::string& text) {
  searchCancel.cancel();
  searchCancel = base::Context().withCancel();
  shell_.spawn([this, text, db = store, cancel = searchCancel, limit = limits.searchLimit](const base::Context& ctx) {
    const base::Context bounded = ctx.withTimeout(limit);
    const base::Context::Subscription stop = cancel.onCancel([bounded] { bounded.cancel(); });
    if (bounded.done()) return;
    auto rows = db->Search(bounded, "", text, kSearchLimit);
    // A newer text cancelled this one: its result would be dropped anyway.
    if (cancel.done()) return;
    std::vector<Message> hits;
    if (rows) {
      hits.reserve(rows->size());
      for (const store::CachedMessage& row : *rows) hits.push_back(fromCachedMessage(row));
    }
    update([this, text, hits = std::move(hits)]() mutable {
      if (text != searchScope) return;
      // An account removed while this search ran may still be in what it read.
      std::erase_if(hits, [&](const Message& m) {
        return std::ranges::none_of(accounts, [&](const Account& a) { return a.ID == m.AccountID; });
      });
      searching = false;
      searchHits = std::move(hits);
      followCursor();
    });
  });
}

}  // namespace app
