// Whole-program runs for tests, through popen.
#include "support/run_command.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace testing_support {

// If popen cannot start the command, the run comes back with status -1 and no output.
CommandRun runCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) run.out.append(buffer.data(), n);
  const int raw = pclose(pipe);
  // A program ended by a signal also reports -1, the same as one that never started.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

}  // namespace testing_support
