// The credential store behind the shell: keychain jobs run on a thread of their own, never in the main loop.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace ui {

enum class KeychainOp { Read, Write, Delete };

// The answer of one keychain job: an error, or for a read the value (empty when the key is missing).
struct KeychainAnswer {
  base::Error error;
  std::optional<std::string> value;
};

// Runs one job on the keychain thread and blocks the calling thread until it answers or ctx ends. The
// keychain library serialises its jobs through one object that lives in the thread of the first job, so
// every job runs on one thread that lasts as long as the application object; it is started on first use.
// Never call this on the main loop: the shell refuses to before it gets here.
[[nodiscard]] KeychainAnswer runKeychainJob(const base::Context& ctx, KeychainOp op, const std::string& key,
                                            const std::string& value = {});

}  // namespace ui
