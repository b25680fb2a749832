// Conversations in near-linear time: every thread key points at the group that holds it, and groups that
// one message links are united, so no message is compared with every group.
#include "app/threads.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_map>

#include "base/text.h"

namespace app {

namespace {

// Reply and forward prefixes, in the order they are tried; only ASCII colons count.
constexpr std::array<std::string_view, 7> kReplyPrefixes = {"re:", "fwd:", "fw:", "回复:", "答复:", "转发:", "转:"};

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Message-IDs are ASCII almost always; the Unicode mapping is only needed for the rest. Writes into out,
// reusing its storage.
void normalizeInto(std::string_view id, std::string& out) {
  std::string_view s = base::trimSpace(id);
  if (s.starts_with('<')) s.remove_prefix(1);
  if (s.ends_with('>')) s.remove_suffix(1);
  s = base::trimSpace(s);
  if (!isAscii(s)) {
    out = base::toLower(s);
    return;
  }
  out.assign(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

std::string subjectKey(const Message& m) { return "subject:" + m.AccountID + ":" + normalizedSubject(m.Subject); }

// Writes the thread keys of m into keys[0, count) and returns count. The strings of keys are reused from
// call to call, so grouping many messages allocates only for keys it has not seen.
std::size_t fillThreadKeys(const Message& m, std::vector<std::string>& keys) {
  std::size_t count = 0;
  auto add = [&](std::string_view raw) {
    if (keys.size() == count) keys.emplace_back();
    std::string& slot = keys[count];
    normalizeInto(raw, slot);
    if (slot.empty() || std::find(keys.begin(), keys.begin() + std::ptrdiff_t(count), slot) != keys.begin() + std::ptrdiff_t(count)) return;
    ++count;
  };
  add(m.ID);
  add(m.InReplyTo);
  bool headers = !base::trimSpace(m.InReplyTo).empty();
  for (const std::string& ref : m.References) {
    const std::size_t before = count;
    add(ref);
    headers = headers || count > before || !keys[count].empty();
  }
  // Without threading headers the subject joins mail of one account; an empty subject joins nothing,
  // or every message without a subject would fall into one conversation.
  if (!headers) {
    const std::string subject = normalizedSubject(m.Subject);
    if (!subject.empty()) add("subject:" + m.AccountID + ":" + subject);
  }
  return count;
}

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A group while grouping: its key and its messages as a chain through `next` (so merging is O(1)).
// Groups are numbered in the order they were made, which is also the order of the group list: a merge
// keeps the earliest group, so the lowest number of a union is its root.
struct Group {
  std::string key;
  int parent;
  int head;
  int tail;
};

class Grouping final {
 public:
  explicit Grouping(std::size_t messages) : next_(messages, -1) { owner_.reserve(messages * 3); }

  void add(int message, const Message& m) {
    const std::size_t count = fillThreadKeys(m, keys_);
    // One lookup per key; new keys are entered at once and pointed at the target below (references to
    // map entries survive rehashing).
    owners_.clear();
    hit_.clear();
    for (std::size_t k = 0; k < count; ++k) {
      const std::string& key = keys_[k];
      if (const auto found = owner_.find(std::string_view(key)); found != owner_.end()) {
        owners_.push_back(&found->second);
        const int root = find(found->second);
        if (std::find(hit_.begin(), hit_.end(), root) == hit_.end()) hit_.push_back(root);
      } else {
        owners_.push_back(&owner_.emplace(key, -1).first->second);
      }
    }
    int target;
    if (hit_.empty()) {
      target = static_cast<int>(groups_.size());
      groups_.push_back({count == 0 ? subjectKey(m) : keys_.front(), target, -1, -1});
    } else {
      std::sort(hit_.begin(), hit_.end());
      target = hit_.front();
      for (std::size_t i = 1; i < hit_.size(); ++i) absorb(target, hit_[i]);
    }
    for (int* owner : owners_) *owner = target;
    append(target, message);
  }

  // The surviving groups in group order, each as its messages' indexes in the order they were added.
  [[nodiscard]] std::vector<std::pair<std::string, std::vector<int>>> take() {
    std::vector<std::pair<std::string, std::vector<int>>> out;
    for (Group& g : groups_) {
      if (g.parent != static_cast<int>(&g - groups_.data())) continue;
      std::vector<int> members;
      for (int i = g.head; i >= 0; i = next_[static_cast<std::size_t>(i)]) members.push_back(i);
      out.emplace_back(std::move(g.key), std::move(members));
    }
    return out;
  }

 private:
  int find(int g) {
    int root = g;
    while (groups_[static_cast<std::size_t>(root)].parent != root) root = groups_[static_cast<std::size_t>(root)].parent;
    while (groups_[static_cast<std::size_t>(g)].parent != root) g = std::exchange(groups_[static_cast<std::size_t>(g)].parent, root);
    return root;
  }

  // Moves other's messages behind target's and makes target the root of both.
  void absorb(int target, int other) {
    Group& t = groups_[static_cast<std::size_t>(target)];
    Group& o = groups_[static_cast<std::size_t>(other)];
    o.parent = target;
    if (o.head < 0) return;
    if (t.head < 0) {
      t.head = o.head;
    } else {
      next_[static_cast<std::size_t>(t.tail)] = o.head;
    }
    t.tail = o.tail;
  }

  void append(int target, int message) {
    Group& t = groups_[static_cast<std::size_t>(target)];
    if (t.head < 0) {
      t.head = message;
    } else {
      next_[static_cast<std::size_t>(t.tail)] = message;
    }
    t.tail = message;
  }

  std::vector<Group> groups_;
  std::vector<int> next_;
  std::unordered_map<std::string, int, KeyHash, std::equal_to<>> owner_;  // thread key -> a group of its union
  // Scratch space of add.
  std::vector<std::string> keys_;
  std::vector<int*> owners_;
  std::vector<int> hit_;
};

}  // namespace

std::string normalizeThreadID(std::string_view id) {
  std::string out;
  normalizeInto(id, out);
  return out;
}

std::string normalizedSubject(std::string_view subject) {
  std::string s(base::trimSpace(base::toLower(subject)));
  for (bool removed = true; removed;) {
    removed = false;
    for (std::string_view prefix : kReplyPrefixes) {
      if (!s.starts_with(prefix)) continue;
      s = std::string(base::trimSpace(std::string_view(s).substr(prefix.size())));
      removed = true;
    }
  }
  return s;
}

std::vector<std::string> threadKeys(const Message& m) {
  std::vector<std::string> keys;
  keys.resize(fillThreadKeys(m, keys));
  return keys;
}

std::vector<Conversation> buildConversations(std::vector<Message> list) {
  std::vector<std::int64_t> when(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) when[i] = list[i].Date.unixNanos();
  std::vector<int> byDate(list.size());
  std::iota(byDate.begin(), byDate.end(), 0);
  auto older = [&when](int a, int b) { return when[static_cast<std::size_t>(a)] < when[static_cast<std::size_t>(b)]; };
  std::stable_sort(byDate.begin(), byDate.end(), older);

  Grouping grouping(list.size());
  for (int i : byDate) grouping.add(i, list[static_cast<std::size_t>(i)]);

  std::vector<Conversation> out;
  for (auto& [key, members] : grouping.take()) {
    std::stable_sort(members.begin(), members.end(), [&older](int a, int b) { return older(b, a); });
    Conversation c{std::move(key), {}, 0};
    c.Messages.reserve(members.size());
    for (int i : members) {
      c.Messages.push_back(std::move(list[static_cast<std::size_t>(i)]));
      if (c.Messages.back().Unread) ++c.Unread;
    }
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const Conversation& a, const Conversation& b) {
    return b.Messages.front().Date.before(a.Messages.front().Date);
  });
  return out;
}

}  // namespace app
