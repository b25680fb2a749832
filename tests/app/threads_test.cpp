// Conversations: thread keys, subject normalisation, grouping edge cases and the fast grouping checked
// against the plain one (every message compared with every group) on random message sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "app/threads.h"

namespace {

using app::Conversation;
using app::Message;

// Builds a message in folder "inbox" whose date is the given number of minutes after a fixed Unix
// time, so tests order messages by minute; the account defaults to "a1".
Message msg(std::string id, std::int64_t minute, std::string subject = {}, std::string inReplyTo = {},
            std::vector<std::string> refs = {}, std::string account = "a1") {
  Message m;
  m.ID = std::move(id);
  m.AccountID = std::move(account);
  m.Folder = "inbox";
  m.Subject = std::move(subject);
  m.InReplyTo = std::move(inReplyTo);
  m.References = std::move(refs);
  m.Date = base::Time::fromUnix(1'700'000'000 + minute * 60, 8 * 3600);
  return m;
}

// Flattens conversations into their message IDs, in order, so one expectation checks both the
// grouping and the ordering.
std::vector<std::vector<std::string>> ids(const std::vector<Conversation>& conversations) {
  std::vector<std::vector<std::string>> out;
  for (const Conversation& c : conversations) {
    auto& row = out.emplace_back();
    for (const Message& m : c.Messages) row.push_back(m.ID);
  }
  return out;
}

TEST(NormalizedSubject, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RE: Fwd: 回复: 周报", "周报"},
      {"  Plan  ", "plan"},
      {"Re: plan", "plan"},
      {"re:re:RE: x", "x"},
      {"FW: 转发: 转: 答复: y", "y"},
      {"Fwd:Fw: z", "z"},
      {"回复：周报", "回复：周报"},  // a full-width colon is not a reply prefix
      {"Re:", ""},
      {"Re: Fwd:  ", ""},
      {"", ""},
      {"Reply: hi", "reply: hi"},
      {"ÉTÉ Re: x", "été re: x"},  // only leading prefixes go; non-ASCII letters are lower-cased
  };
  // The input subject is printed with any failure, so a failing row can be identified.
  for (const auto& [subject, want] : cases) EXPECT_EQ(app::normalizedSubject(subject), want) << subject;
}

TEST(NormalizeThreadID, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" <ABC@Example.COM> ", "abc@example.com"},
      {"<<a@b>>", "<a@b>"},
      {"< a@b >", "a@b"},
      {"a@b", "a@b"},
      {"<>", ""},
      {"  ", ""},
      {"<ÄÖ@例子>", "äö@例子"},
  };
  // The "<<a@b>>" row shows that only one pair of angle brackets is removed, and "< a@b >" shows
  // that blanks inside the brackets are trimmed as well.
  for (const auto& [id, want] : cases) EXPECT_EQ(app::normalizeThreadID(id), want) << id;
}

TEST(ThreadKeys, OrderRepeatsAndSubjectKey) {
  // Keys come in this order: the message's own ID, then In-Reply-To, then References, each
  // normalised; blank entries are dropped and repeats keep their first place, so "<root@x>" and
  // "ROOT@x" give one key.
  EXPECT_EQ(app::threadKeys(msg("<B@x>", 0, "Re: Hi", " <A@x> ", {"<root@x>", "a@x", "", "ROOT@x"})),
            (std::vector<std::string>{"b@x", "a@x", "root@x"}));
  // Without threading headers the subject (per account) is a key too.
  EXPECT_EQ(app::threadKeys(msg("m1", 0, "Re: Plan", " ", {}, "acc")),
            (std::vector<std::string>{"m1", "subject:acc:plan"}));
  // References made only of blanks are no threading headers.
  EXPECT_EQ(app::threadKeys(msg("m1", 0, "Plan", "", {" ", "<>"})),
            (std::vector<std::string>{"m1", "subject:a1:plan"}));
  // An empty or prefix-only subject gives no subject key.
  for (const char* subject : {"", "   ", "Re:", "RE: Fwd: 回复:"}) {
    EXPECT_EQ(app::threadKeys(msg("m1", 0, subject)), (std::vector<std::string>{"m1"})) << subject;
  }
  // A default message has no ID, no headers and no subject, so it has no keys at all.
  EXPECT_TRUE(app::threadKeys(Message{}).empty());
}

TEST(BuildConversations, EdgeCases) {
  EXPECT_TRUE(app::buildConversations({}).empty());

  // A reply joins its parent; a third message referencing both merges two groups; newest row first.
  auto c = app::buildConversations({msg("root@x", 0, "Budget"), msg("other@x", 1, "Trip"),
                                    msg("reply@x", 2, "Re: Budget", "<root@x>"),
                                    msg("merge@x", 3, "Re: both", "", {"<reply@x>", "<other@x>"})});
  // merge@x references reply@x, which is already grouped with root@x, and also other@x, so two
  // groups join; the result keeps root@x's key because that group was the earliest created.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Key, "root@x");
  EXPECT_EQ(ids(c), (std::vector<std::vector<std::string>>{{"merge@x", "reply@x", "other@x", "root@x"}}));

  // Subjects join mail of one account without threading headers, not across accounts.
  c = app::buildConversations({msg("p1", 0, "Plan"), msg("p2", 1, "Re: plan"), msg("p3", 2, "Plan", "", {}, "a2")});
  // p1 and p2 share the key "subject:a1:plan", while p3 belongs to account a2 and gets a different
  // key; p3 is the newest message, so its conversation is listed first.
  EXPECT_EQ(ids(c), (std::vector<std::vector<std::string>>{{"p3"}, {"p2", "p1"}}));
  // The group key is its first member's first key, which is its own ID, not the subject key.
  EXPECT_EQ(c[1].Key, "p1");

  // Messages without any subject stay apart instead of forming one conversation of everything.
  c = app::buildConversations({msg("e1", 0, ""), msg("e2", 1, "Re:"), msg("e3", 2, "  ")});
  // All three subjects normalise to empty, so each message is keyed only by its own ID and nothing
  // joins.
  EXPECT_EQ(c.size(), 3u);

  // Equal dates keep the list order; Unread counts the unread members.
  std::vector<Message> list = {msg("t1", 5, "Same"), msg("t2", 5, "Re: Same"), msg("t3", 5, "x")};
  list[0].Unread = list[1].Unread = true;
  c = app::buildConversations(list);
  // All dates are equal, so the stable sorts keep list order both inside the group (t1 before t2)
  // and between groups.
  EXPECT_EQ(ids(c), (std::vector<std::vector<std::string>>{{"t1", "t2"}, {"t3"}}));
  EXPECT_EQ(c[0].Unread, 2);
  EXPECT_EQ(c[1].Unread, 0);
}

// The grouping exactly as the rule reads: every message compared with every group.
std::vector<Conversation> plainConversations(std::vector<Message> list) {
  // A group holds the key it was created with, the union of its members' keys, and its members in
  // the order they joined.
  struct Group {
    std::string key;
    std::set<std::string> keys;
    std::vector<Message> messages;
  };
  // Sorting oldest first makes groups form in date order; the stable sort keeps messages with
  // equal dates in input order.
  std::stable_sort(list.begin(), list.end(), [](const Message& a, const Message& b) { return a.Date.before(b.Date); });
  std::vector<Group> groups;
  for (Message& m : list) {
    const std::vector<std::string> keys = app::threadKeys(m);
    std::vector<std::size_t> hit;
    // hit collects, in ascending order, every group that shares at least one key with the message.
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return groups[g].keys.contains(k); })) {
        hit.push_back(g);
      }
    }
    std::size_t target = 0;
    if (hit.empty()) {
      // A message with no keys never matches any group, because any_of over an empty list is
      // false, so it always starts a group of its own under a key built from its subject.
      groups.push_back({keys.empty() ? "subject:" + m.AccountID + ":" + app::normalizedSubject(m.Subject) : keys[0],
                        {}, {}});
      target = groups.size() - 1;
    } else {
      // Matched groups merge into the first one, which keeps its key; the others hand over their
      // keys and messages.
      target = hit[0];
      for (std::size_t i = 1; i < hit.size(); ++i) {
        Group& other = groups[hit[i]];
        groups[target].keys.insert(other.keys.begin(), other.keys.end());
        for (Message& x : other.messages) groups[target].messages.push_back(std::move(x));
      }
      // Erasing from the highest index down keeps the lower indices valid, and target is hit[0],
      // the lowest, so it never moves.
      for (std::size_t i = hit.size(); i-- > 1;) groups.erase(groups.begin() + std::ptrdiff_t(hit[i]));
    }
    // The message's keys are added after merging, so later messages can match through any of them.
    groups[target].keys.insert(keys.begin(), keys.end());
    groups[target].messages.push_back(std::move(m));
  }
  std::vector<Conversation> out;
  for (Group& g : groups) {
    // Newest first inside each group; the stable sort keeps join order among messages with equal
    // dates.
    std::stable_sort(g.messages.begin(), g.messages.end(),
                     [](const Message& a, const Message& b) { return b.Date.before(a.Date); });
    const int unread = static_cast<int>(std::count_if(g.messages.begin(), g.messages.end(), [](const Message& m) { return m.Unread; }));
    out.push_back({g.key, std::move(g.messages), unread});
  }
  // Conversations are ordered by their newest message, newest first; ties keep the order in which
  // the groups were created.
  std::stable_sort(out.begin(), out.end(), [](const Conversation& a, const Conversation& b) {
    return b.Messages.front().Date.before(a.Messages.front().Date);
  });
  return out;
}

TEST(BuildConversations, SameAsThePlainGroupingOnRandomMail) {
  // The fixed seed makes all 400 rounds produce the same message sets on every run, so a failure
  // can be repeated.
  std::mt19937 random(20251215);
  // These subjects include some that normalise to the same text ("Plan" and "re: plan"; the
  // prefixed 周报 and plain 周报), some with no subject key, and the full-width colon form, which
  // stays distinct.
  const std::vector<std::string> subjects = {"", "Re:", "Plan", "re: plan", "RE: Fwd: 回复: 周报", "周报", "回复：周报", "x"};
  auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // IDs are drawn from only 30 values, so messages and references often collide; each ID is
  // bracketed, padded with spaces or left bare, forms that should all normalise to the same key.
  auto someID = [&] {
    const std::string id = "m" + std::to_string(pick(30)) + "@x";
    switch (pick(4)) {
      case 0: return "<" + id + ">";
      case 1: return " " + id + " ";
      default: return id;
    }
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<Message> list;
    const std::size_t n = 1 + pick(60);
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<std::string> refs;
      if (pick(3) == 0) {
        for (std::size_t r = pick(4); r > 0; --r) refs.push_back(someID());
      }
      // About one message in five gets an empty ID, and dates fall within 20 minutes, so equal
      // dates are common.
      Message m = msg(pick(5) == 0 ? "" : someID(), static_cast<std::int64_t>(pick(20)), subjects[pick(subjects.size())],
                      pick(3) == 0 ? someID() : "", std::move(refs), pick(2) == 0 ? "a1" : "a2");
      // Each message gets a distinct UID from its position in the list.
      m.UID = static_cast<std::uint32_t>(i + 1);
      m.Unread = pick(2) == 0;
      list.push_back(std::move(m));
    }
    const std::vector<Conversation> want = plainConversations(list);
    const std::vector<Conversation> got = app::buildConversations(list);
    ASSERT_EQ(got.size(), want.size()) << "round " << round;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Key, want[i].Key) << "round " << round;
      EXPECT_EQ(got[i].Unread, want[i].Unread) << "round " << round;
      // Whole message vectors are compared, so membership and order must both match.
      EXPECT_EQ(got[i].Messages, want[i].Messages) << "round " << round << " conversation " << i;
    }
  }
}

}  // namespace
