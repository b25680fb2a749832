// The default folder table.
#include "app/model.h"

namespace app {

std::vector<Folder> defaultFolders() {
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

}  // namespace app
