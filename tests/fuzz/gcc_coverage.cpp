// Coverage feedback for libFuzzer from GCC-built code. GCC's -fsanitize-coverage=trace-pc calls this hook
// on every edge; the libFuzzer release we link no longer accepts that form (its own hook only refuses
// it), so ours takes precedence at link time and counts edges in 8-bit counters libFuzzer watches.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {
std::uint8_t counters[1 << 16];

__attribute__((constructor)) void registerCounters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + sizeof counters);
}
}  // namespace

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 16)) & (sizeof counters - 1)];
}
