// State of the account setup and settings screens while they are shown.
#pragma once

#include <memory>
#include <string>

#include "mail/types.h"

namespace app {

enum class SetupMode : int { AddAccount = 0, Settings = 1 };

// The segments of a security choice, in the order the screens show them.
inline constexpr int kTLSIndexSSL = 0;
inline constexpr int kTLSIndexStartTLS = 1;
inline constexpr int kTLSIndexNone = 2;  // shown as "无加密"

// The application's copy of a discovery result; Source is already a display label.
struct DiscoveredAccount {
  mail::Account Account;
  std::string Source;
  std::string Note;
};

// Workers that discover or test hold the state they started from (weakly) and drop their result unless
// it is still the one in `setup`: a cancelled or restarted screen never receives an old answer.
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
  int imapTLS = kTLSIndexSSL;  // kTLSIndexSSL, kTLSIndexStartTLS or kTLSIndexNone
  std::string smtpHost, smtpPort;
  int smtpTLS = kTLSIndexSSL;
  std::string username;
};

}  // namespace app
