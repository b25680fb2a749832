// ostra sanitize: message HTML on standard input, the reading pane's display HTML (or the plain text made
// from it) on standard output.
#pragma once

namespace cli {

// argv[0] is "sanitize".
int runSanitize(int argc, char** argv);

}  // namespace cli
