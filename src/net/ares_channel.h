// A c-ares channel for one lookup, run on the caller's thread until answered or until the context ends.
#pragma once

#include <ares.h>

#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "net/resolver.h"

namespace net {

class AresChannel final {
 public:
  AresChannel() = default;
  ~AresChannel();
  AresChannel(const AresChannel&) = delete;
  AresChannel& operator=(const AresChannel&) = delete;

  [[nodiscard]] base::Error init(const ResolverOptions& options);
  [[nodiscard]] ares_channel get() const { return channel_; }
  // Processes the channel's sockets and time-outs until answered() holds or the context ends (then
  // the context's error). A cancellation wakes the wait at once.
  [[nodiscard]] base::Error run(const base::Context& ctx, const std::function<bool()>& answered);

 private:
  ares_channel channel_ = nullptr;
};

// A lookup's answer record together with its channel. Destroying a channel calls back every query
// still pending (ARES_EDESTRUCTION), and those callbacks write into the record: the channel is the
// later member so that it goes first and the record outlives it.
template <typename Answer>
struct AresLookup {
  Answer answer;
  AresChannel channel;
};

}  // namespace net
