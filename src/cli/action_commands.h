// flag and move: the window's own bulk actions on messages named by UID, from the command line.
#pragma once

#include <string>
#include <vector>

#include "mail/imap/imap.h"

namespace cli {

struct ActionRequest {
  mail::Account account;
  mail::ConnectOptions connect;
  std::string password;
  std::string command;             // "flag" or "move"
  std::vector<std::string> args;   // FOLDER UID... (then TARGET for move)
  std::string change;              // flag: "--seen", "--unseen", "--star" or "--unstar"
};

// Prints JSON lines and returns the exit status: 0 done, 1 the server refused, 2 bad usage.
int runAction(const ActionRequest& request);

}  // namespace cli
