// The command has no network: with --allow-remote it prints what the pane gets while remote images are
// allowed but none has been downloaded yet, which drops them just as blocking does.
#include "cli/sanitize_command.h"

#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/html_display.h"
#include "app/html_text.h"

namespace cli {

int runSanitize(int argc, char** argv) {
  bool allowRemote = false;
  bool text = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--allow-remote") {
      allowRemote = true;
    } else if (arg == "--text") {
      text = true;
    } else {
      std::cerr << "usage: ostra sanitize [--allow-remote] [--text] < message.html\n";
      return 2;
    }
  }
  app::Message message;
  message.HTML.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  if (text) {
    std::cout << app::htmlToText(message.HTML) << '\n';
    return 0;
  }
  const app::RemoteImages none;
  const app::SanitizedHTML display = app::makeDisplayHTML(message, allowRemote ? &none : nullptr);
  std::cout << display.html << '\n';
  return 0;
}

}  // namespace cli
