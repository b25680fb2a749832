// The application's records: accounts, folders, messages and attachments as the lists and panes show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_bytes.h"
#include "base/time.h"
#include "mail/types.h"

namespace app {

// The demo account's ID; it is never synchronised, cached, stored in the credential store or removed.
inline constexpr const char* kDemoAccountID = "demo";

// The application's account is field for field the mail layer's; its server security is plain text.
using Account = mail::Account;
using Server = mail::Server;

struct Folder {
  std::string ID;
  std::string Name;
  std::string Icon;
  int Unread = 0;
  std::string Special;
  std::string RemoteName;
  bool Selected = false;
  bool operator==(const Folder&) const = default;
};

struct Attachment {
  std::string Filename;
  std::string ContentType;
  std::string ContentID;
  bool Inline = false;
  std::int64_t Size = 0;
  base::SharedBytes Data;  // shared by every copy of the message
  bool operator==(const Attachment&) const = default;
};

struct Message {
  std::string ID;
  std::string AccountID;
  std::string Folder;
  std::uint32_t UID = 0;
  std::string FromName;
  std::string FromEmail;
  std::vector<std::string> To;
  std::vector<std::string> Cc;
  std::string Subject;
  std::string Preview;
  std::string Body;
  std::string HTML;
  std::string InReplyTo;
  std::vector<std::string> References;
  std::vector<Attachment> Attachments;
  base::Time Date;
  bool Unread = false;
  bool Starred = false;
  bool HasFiles = false;
  int ThreadCount = 0;
  int ThreadUnread = 0;
  bool operator==(const Message&) const = default;
};

// One copy of one message: its account, application folder ID and UID. Two copies can share an ID (the
// same Message-ID in INBOX and Sent, or in two accounts), so everything that acts on or remembers one
// message (the cursor, the multi-selection, stars, moves, bodies) goes by this key. Messages that exist
// only here and have no UID (local drafts) are told apart by their ID in LocalID.
struct MessageKey {
  std::string AccountID;
  std::string Folder;
  std::uint32_t UID = 0;
  std::string LocalID;
  auto operator<=>(const MessageKey&) const = default;
};

// The key of m, reading an empty Folder as folderFallback (the folder its list was loaded for).
[[nodiscard]] MessageKey messageKey(const Message& m, std::string_view folderFallback = {});

// The well-known folders of a real account, in sidebar order.
[[nodiscard]] std::vector<Folder> defaultFolders();

}  // namespace app
