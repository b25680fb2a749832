// What a test user's folder holds on the test Dovecot, and how many copies of one Message-ID are in it:
// how the outbox tests count deliveries and Sent copies.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "integration/testenv.h"

namespace sentcounts {

inline std::vector<mail::MessageSummary> folder(const std::string& user, const std::string& name) {
  const base::Context ctx = base::Context().withTimeout(std::chrono::seconds(30));
  auto client = testenv::connect(testenv::account(user), ctx);
  if (!client) return {};
  auto summaries = client->SyncFolder(ctx, name, 100);
  (void)client->Close();
  return summaries ? *summaries : std::vector<mail::MessageSummary>{};
}

inline std::size_t countWithID(const std::vector<mail::MessageSummary>& list, const std::string& messageID) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [&](const mail::MessageSummary& s) { return s.MessageID == messageID; }));
}

}  // namespace sentcounts
