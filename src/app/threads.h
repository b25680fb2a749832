// Conversations: grouping messages by their threading headers, or by subject when they have none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/model.h"

namespace app {

// One conversation of the list: its key, its messages newest first and how many of them are unread.
struct Conversation {
  std::string Key;
  std::vector<Message> Messages;
  int Unread = 0;
};

// Groups messages that share a Message-ID through In-Reply-To or References (and, for messages of one
// account without threading headers, an equal normalised subject). Conversations come newest first; a
// message that links two groups merges them.
[[nodiscard]] std::vector<Conversation> buildConversations(std::vector<Message> list);

// The normalised thread keys of m: its ID, its In-Reply-To, its References and, only without any of
// the last two, "subject:<account>:<normalised subject>" unless that subject is empty. No empty keys,
// no repeats.
[[nodiscard]] std::vector<std::string> threadKeys(const Message& m);

// A Message-ID as a thread key: trimmed, without one pair of angle brackets, lower-case.
[[nodiscard]] std::string normalizeThreadID(std::string_view id);

// A subject lower-cased and trimmed, with every leading reply or forward prefix removed.
[[nodiscard]] std::string normalizedSubject(std::string_view subject);

}  // namespace app
