// The cursor and the multi-selection: kept on messages by key, so a replaced list does not move them.
#include "app/app.h"

namespace app {

void App::replaceMessages(std::vector<Message> list, bool newFolder) {
  messages = std::move(list);
  if (newFolder) cursor.reset();
  const std::vector<Message> rows = messages;
  if (cursor) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (messageKey(rows[i], folder) == *cursor) {
        selected = static_cast<int>(i);
        return;
      }
    }
  }
  const int last = static_cast<int>(rows.size()) - 1;
  selectRow(newFolder || selected < 0 ? std::min(0, last) : std::min(selected, last));
}

void App::selectRow(int row) {
  selected = row;
  cursor.reset();
  if (row >= 0 && row < static_cast<int>(messages.size())) cursor = messageKey(messages[static_cast<std::size_t>(row)], folder);
}

}  // namespace app
