// The displayed list, rebuilt on every redraw: the folder's messages or the search hits, filtered,
// matched against the search text and, in conversation view, one row per conversation.
#include <algorithm>

#include "app/app.h"
#include "app/fold_match.h"
#include "app/threads.h"
#include "base/text.h"

namespace app {

namespace {

bool passesFilter(const Message& m, int filter) {
  switch (filter) {
    case 1: return m.Unread;
    case 2: return m.Starred;
    case 3: return m.HasFiles;
    default: return true;
  }
}

// The demo account has no cache: its folders are views of the one built-in list.
bool inDemoFolder(const Message& m, const std::string& folder) {
  if (folder == "inbox") return m.Folder != "drafts";
  if (folder == "drafts") return m.Folder == "drafts";
  if (folder == "starred") return m.Starred;
  return false;
}

// Whether sender, subject, preview and body, joined by spaces, contain the query in any letter case.
// The body is searched on its own (the short fields and the first bytes of the body cover a match across
// the joint), so it is never copied or lower-cased.
bool textMatches(const Message& m, const FoldedQuery& query) {
  std::size_t cut = std::min(m.Body.size(), 4 * query.runes() + 4);
  while (cut < m.Body.size() && (static_cast<unsigned char>(m.Body[cut]) & 0xC0) == 0x80) ++cut;
  std::string head;
  head.reserve(m.FromName.size() + m.FromEmail.size() + m.Subject.size() + m.Preview.size() + cut + 4);
  for (const std::string* field : {&m.FromName, &m.FromEmail, &m.Subject, &m.Preview}) head.append(*field) += ' ';
  head.append(m.Body, 0, cut);
  return query.foundIn(head) || (cut < m.Body.size() && query.foundIn(m.Body));
}

// Rows of the conversation view: the newest message of each conversation, with its counts.
std::vector<Message> conversationRows(std::vector<Conversation> conversations) {
  std::vector<Message> rows;
  rows.reserve(conversations.size());
  for (Conversation& c : conversations) {
    Message& head = rows.emplace_back(std::move(c.Messages.front()));
    head.ThreadCount = static_cast<int>(c.Messages.size());
    head.ThreadUnread = c.Unread;
  }
  return rows;
}

}  // namespace

bool App::cacheSearchActive() const {
  return !base::trimSpace(search).empty() && store != nullptr && activeAccount != kDemoAccountID;
}

std::vector<Message> App::visibleMessages() const {
  const Account* account = activeAccountRecord();
  const bool demo = account != nullptr && account->ID == kDemoAccountID;
  const bool fromCache = cacheSearchActive();
  const FoldedQuery query(fromCache ? std::string_view() : base::trimSpace(search));
  const std::vector<Message>& source = fromCache ? searchHits : messages;
  // The message being read stays under "未读" until the cursor leaves it, or reading it would drop it
  // from the list and put the cursor on the next unread message, which would then be marked read too.
  const MessageKey* kept = cursor && cursorFilter == filter ? &*cursor : nullptr;
  std::vector<Message> out;
  for (const Message& m : source) {
    if (demo && !inDemoFolder(m, folder)) continue;
    if (!passesFilter(m, filter) && (kept == nullptr || keyOf(m) != *kept)) continue;
    if (!query.empty() && !textMatches(m, query)) continue;
    out.push_back(m);
  }
  return out;
}

std::vector<Message> App::threadedMessages() const { return conversationRows(buildConversations(visibleMessages())); }

std::vector<Message> App::displayedMessages() const { return threadView ? threadedMessages() : visibleMessages(); }

std::vector<Message> App::threadMessagesFor(const Message* m) const {
  if (m == nullptr) return {};
  for (Conversation& c : buildConversations(visibleMessages())) {
    const bool holds = std::any_of(c.Messages.begin(), c.Messages.end(), [m](const Message& x) { return x.ID == m->ID; });
    if (holds) return std::move(c.Messages);
  }
  return {*m};
}

int App::cursorRow() const {
  if (!cursor) return -1;
  auto isCursor = [this](const Message& m) { return keyOf(m) == *cursor; };
  if (!threadView) {
    const std::vector<Message> rows = visibleMessages();
    const auto found = std::find_if(rows.begin(), rows.end(), isCursor);
    return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
  }
  const std::vector<Conversation> conversations = buildConversations(visibleMessages());
  for (std::size_t i = 0; i < conversations.size(); ++i) {
    const std::vector<Message>& members = conversations[i].Messages;
    if (std::any_of(members.begin(), members.end(), isCursor)) return static_cast<int>(i);
  }
  return -1;
}

std::optional<Message> App::selectedMessage() const {
  std::vector<Message> rows = displayedMessages();
  int row = cursorRow();
  if (row < 0) row = selected;
  if (row < 0 || row >= static_cast<int>(rows.size())) return std::nullopt;
  return std::move(rows[static_cast<std::size_t>(row)]);
}

std::optional<Message> App::shownMessage() const {
  if (cursor) {
    for (const Message& m : visibleMessages()) {
      if (keyOf(m) == *cursor) return m;
    }
  }
  return selectedMessage();
}

void App::moveSelection(int step) {
  const int count = static_cast<int>(displayedMessages().size());
  if (count == 0) return;
  const int row = cursorRow();
  const int next = std::clamp((row >= 0 ? row : selected) + step, 0, count - 1);
  selectRow(next);
  list.scrollTo = next;
  invalidate();
}

}  // namespace app
