// State of the account setup and settings screens while they are shown.
#pragma once

#include <memory>
#include <string>

#include "mail/types.h"

namespace app {

enum class SetupMode : int { AddAccount = 0, Settings = 1 };

// The application's copy of a discovery result; Source is already a display label.
struct DiscoveredAccount {
  mail::Account Account;
  std::string Source;
  std::string Note;
};

struct SetupState {
  SetupMode mode = SetupMode::AddAccount;
  int step = 0;  // 0 address step, 1 result step
  std::string email;
  std::string password;
  bool discovering = false;
  bool testing = false;
  std::shared_ptr<DiscoveredAccount> found;
  bool showDetail = false;
  bool manual = false;
  std::string err;
  std::string confirmRemove;
  std::string imapHost, imapPort;
  int imapTLS = 0;  // 0 "ssl", 1 "starttls"
  std::string smtpHost, smtpPort;
  int smtpTLS = 0;
  std::string username;
};

}  // namespace app
