// SRV queries over a c-ares channel per lookup; the answer is parsed in the channel's callback.
#include "net/srv_resolver.h"

#include <algorithm>

#include <fmt/format.h>

#include "net/ares_channel.h"

namespace net {

using base::Error;
using base::errorf;
using base::fail;

namespace {

constexpr int kTypeSRV = 33;
constexpr int kClassIN = 1;

// Shared by lookupSRV and onAnswer. done stops the run loop. status holds the query's status or,
// after a successful query, the parse status.
struct SRVAnswer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<SRVRecord> records;
};

void onAnswer(void* arg, int status, int, unsigned char* answer, int length) {
  auto* state = static_cast<SRVAnswer*>(arg);
  state->done = true;
  state->status = status;
  // A failed query is not parsed. ares_parse_srv_reply then overwrites status, so a malformed
  // answer fails the lookup even though the query itself succeeded.
  if (status != ARES_SUCCESS) return;
  ares_srv_reply* replies = nullptr;
  state->status = ares_parse_srv_reply(answer, length, &replies);
  for (ares_srv_reply* r = replies; r; r = r->next) {
    std::string target = r->host ? r->host : "";
    // The trailing dot is removed, so "mail.example.com." becomes "mail.example.com".
    if (target.ends_with('.')) target.pop_back();
    state->records.push_back(SRVRecord{target, r->port, r->priority, r->weight});
  }
  if (replies) ares_free_data(replies);
}

}  // namespace

base::Result<std::vector<SRVRecord>> lookupSRV(const base::Context& ctx, std::string_view service,
                                               std::string_view proto, std::string_view domain,
                                               const ResolverOptions& options) {
  // For example, service "imaps", proto "tcp" and domain "example.com" give
  // "_imaps._tcp.example.com".
  const std::string name = fmt::format("_{}._{}.{}", service, proto, domain);
  AresLookup<SRVAnswer> lookup;
  if (Error e = lookup.channel.init(options); e) return fail(e);
  ares_query(lookup.channel.get(), name.c_str(), kClassIN, kTypeSRV, onAnswer, &lookup.answer);
  // A failed run is wrapped with the query name even when the context has ended.
  if (Error e = lookup.channel.run(ctx, [&] { return lookup.answer.done; }); e) {
    return fail(errorf("lookup {}: {}", name, e));
  }
  if (lookup.answer.status != ARES_SUCCESS) {
    return fail(errorf("lookup {}: {}", name, ares_strerror(lookup.answer.status)));
  }
  std::vector<SRVRecord> records = std::move(lookup.answer.records);
  // Records with equal priority and weight keep their answer order. Example with (priority,
  // weight): (10,5), (0,1), (10,20) becomes (0,1), (10,20), (10,5).
  std::stable_sort(records.begin(), records.end(), [](const SRVRecord& a, const SRVRecord& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  return records;
}

}  // namespace net
