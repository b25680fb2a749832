// The default folder table and message keys.
#include "app/model.h"

namespace app {

std::vector<Folder> defaultFolders() {
  // Fields in order are ID, Name, Icon, Unread and Special; RemoteName stays empty and Selected
  // false.
  return {
      {"inbox", "收件箱", "inbox", 0, "inbox"},
      {"drafts", "草稿", "file-text", 0, "drafts"},
      {"sent", "已发送", "send", 0, "sent"},
      {"archive", "归档", "archive", 0, "archive"},
      {"junk", "垃圾邮件", "circle-alert", 0, "junk"},
      {"trash", "废纸篓", "trash-2", 0, "trash"},
      {"starred", "星标邮件", "star", 0, "starred"},
  };
}

MessageKey messageKey(const Message& m, std::string_view folderFallback) {
  MessageKey key{m.AccountID, m.Folder.empty() ? std::string(folderFallback) : m.Folder, m.UID, {}};
  // Only messages without a UID get a LocalID, so server copies sharing a Message-ID still differ
  // by folder and UID. An empty Folder with fallback "inbox" keys as "inbox".
  if (m.UID == 0) key.LocalID = m.ID;
  return key;
}

}  // namespace app
