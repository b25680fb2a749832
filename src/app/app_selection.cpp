// The cursor and the multi-selection: kept on messages by key, so a replaced list does not move them.
#include <algorithm>

#include "app/app.h"

namespace app {

MessageKey App::keyOf(const Message& m) const { return messageKey(m, folder == "unified" ? "inbox" : folder); }

void App::replaceMessages(std::vector<Message> list, bool newFolder) {
  messages = std::move(list);
  if (newFolder) {
    cursor.reset();
    selected = -1;
  }
  followCursor();
}

void App::selectRow(int row) {
  const std::vector<Message> rows = displayedMessages();
  cursorFilter = filter;
  if (row < 0 || row >= static_cast<int>(rows.size())) {
    selected = -1;
    cursor.reset();
    return;
  }
  selected = row;
  cursor = keyOf(rows[static_cast<std::size_t>(row)]);
}

void App::followCursor() {
  const int count = static_cast<int>(displayedMessages().size());
  if (count == 0) {
    // Nothing to stand on; a search whose hits are still on their way may bring the message back.
    selected = -1;
    return;
  }
  if (const int row = cursorRow(); row >= 0) {
    selected = row;
    return;
  }
  selectRow(std::clamp(selected, 0, count - 1));
}

void App::setFilter(int value) {
  filter = value;
  selectedIDs.clear();
  cursor.reset();
  selected = -1;
  followCursor();
}

void App::setSearch(std::string text) {
  search = std::move(text);
  ensureSearch();
  followCursor();
}

}  // namespace app
