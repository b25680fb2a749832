// The `ostra discover` and `ostra send` commands. Each takes its arguments with the command name first
// (argv[0] == "discover" / "send") and returns the process exit code: 0 done, 1 failed, 2 bad usage.
#pragma once

namespace cli {

int runDiscover(int argc, char** argv);
int runSend(int argc, char** argv);

}  // namespace cli
