// What the benchmarks that talk to a running test environment share: its settings, and milliseconds and
// medians for their figures.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace benchenv {

// Every KEY=VALUE line of $OSTRA_TESTENV_DIR/env (default /tmp/ostra-testenv-$UID/env); stops the program
// with a line naming `program` when the environment is not running.
inline std::map<std::string, std::string> testenvSettings(const char* program) {
  const char* dir = std::getenv("OSTRA_TESTENV_DIR");
  std::ifstream in(std::string(dir ? dir : "/tmp/ostra-testenv-" + std::to_string(getuid())) + "/env");
  std::map<std::string, std::string> kv;
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (kv.empty()) {
    std::fprintf(stderr, "%s: test environment not running\n", program);
    std::exit(1);
  }
  return kv;
}

inline double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace benchenv
