// Runs a shell command line for tests that drive a whole program, collecting its output and exit status.
#pragma once

#include <string>

namespace testing_support {

struct CommandRun {
  int status = -1;  // the exit status; -1 when the program did not exit normally or could not start
  std::string out;
};

// `command` must already be shell-safe.
[[nodiscard]] CommandRun runCommand(const std::string& command);

}  // namespace testing_support
