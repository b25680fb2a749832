// Demo mode: a sample account with messages in English and Chinese, never touching the network.
#include "app/demo.h"

#include <chrono>

namespace app {

namespace {

// The sample address serves as the account's email and username and as the only recipient of every
// inbox message, so sample mail reads as sent to the account.
constexpr const char* kDemoEmail = "alex.chen@example.com";

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;

// Wraps text as a UTF-8 plain-text attachment. The size is the byte length of data, read before
// data is moved into the braced list; three Chinese characters, for instance, count 9 bytes, not
// 3.
Attachment textAttachment(std::string name, std::string data) {
  const auto size = static_cast<std::int64_t>(data.size());
  return {std::move(name), "text/plain; charset=utf-8", "", false, size, std::move(data)};
}

// Fills the fields that every sample inbox message shares: the demo account, the inbox folder and
// the demo address as recipient. Unread, Starred, HTML and attachments keep their defaults for the
// caller to set.
Message inboxMessage(std::string id, std::uint32_t uid, base::Time date, std::string fromName,
                     std::string fromEmail, std::string subject, std::string body) {
  Message m;
  m.ID = std::move(id);
  m.AccountID = kDemoAccountID;
  m.Folder = "inbox";
  m.UID = uid;
  m.FromName = std::move(fromName);
  m.FromEmail = std::move(fromEmail);
  m.To = {kDemoEmail};
  m.Subject = std::move(subject);
  m.Body = std::move(body);
  // The preview is the body's first line. When the body has no newline, find yields npos and
  // substr(0, npos) keeps the whole body; for m1 it is the sentence ending "cached on this
  // computer."
  m.Preview = m.Body.substr(0, m.Body.find('\n'));
  m.Date = date;
  return m;
}

}  // namespace

Account demoAccount() {
  Account a;
  a.ID = kDemoAccountID;
  a.Name = "Personal";
  a.Email = kDemoEmail;
  a.Username = kDemoEmail;
  a.Auth = "password";
  a.Provider = "gmail";
  // The hosts lie under example.com, a domain reserved for examples, so these settings name no
  // real server.
  a.IMAP = {"imap.example.com", 993, "ssl"};
  a.SMTP = {"smtp.example.com", 465, "ssl"};
  return a;
}

std::vector<Folder> demoFolders() {
  // Each entry fills Folder's members in declaration order; only the inbox gives the last two
  // values, and the rest keep their defaults. The IDs inbox and drafts are the ones the sample
  // messages name in their Folder field.
  return {
      {"inbox", "收件箱", "inbox", 12, "inbox", "", true},
      {"starred", "星标邮件", "star", 3, "starred"},
      {"sent", "已发送", "send", 0, "sent"},
      {"drafts", "草稿", "file-text", 1, "drafts"},
      {"archive", "归档", "archive", 0, "archive"},
      {"trash", "废纸篓", "trash-2", 0, "trash"},
  };
}

std::vector<Message> demoMessages(const base::Time& now) {
  std::vector<Message> out;

  // Dates count back from now, so the inbox sorts newest first whenever it is built: 18 minutes,
  // then 1, 3 and 6 hours, then 1 to 4 days. UIDs run 1 to 8 here, and 9 for the draft.
  Message m1 = inboxMessage("m1", 1, now.add(-minutes(18)), "Ostra Mail", "hello@ostramail.example",
                            "Welcome to Ostra Mail",
                            "Your inbox is ready. Everything you read here is cached on this computer.\n\n"
                            "Press / to search, S to star a message and E to archive it.\n\n"
                            "— The Ostra Mail team");
  m1.Unread = true;
  m1.Starred = true;
  out.push_back(std::move(m1));

  Message m2 = inboxMessage("m2", 2, now.add(-hours(1)), "Build Bot", "ci@builds.example.com",
                            "Build #1842 passed on main",
                            "All 412 checks passed in 6 min 12 s.\n\nCommit 9f3c2e1 by Mei Lin: tidy the outbox retry "
                            "schedule.\nThe full log is attached.");
  // The HTML refers to its image as cid:ostra-logo, the same ID that the logo attachment below
  // carries, and sits next to the plain Body set above.
  m2.HTML =
      "<html><body style=\"font-family:sans-serif\">"
      "<p><img src=\"cid:ostra-logo\" width=\"48\" height=\"48\" alt=\"Ostra Mail\"></p>"
      "<h2 style=\"color:#2f8f5b\">Build #1842 passed</h2>"
      "<p>All <b>412</b> checks passed in 6 min 12 s.</p>"
      "<p>Commit <code>9f3c2e1</code> by Mei Lin: tidy the outbox retry schedule.</p>"
      "<p>The full log is attached.</p></body></html>";
  m2.Unread = true;
  m2.HasFiles = true;
  m2.Attachments.push_back(textAttachment("build.log",
                                          "[06:00:01] configure: ok\n[06:01:12] build: 312 targets\n"
                                          "[06:05:40] test: 412 passed, 0 failed\n[06:06:13] done\n"));
  // logoPNG returns a view; std::string(logo) copies its bytes, so the message owns them, and the
  // size comes from the same view.
  const std::string_view logo = logoPNG();
  m2.Attachments.push_back({"ostra-logo.png", "image/png", "ostra-logo", true, static_cast<std::int64_t>(logo.size()),
                            std::string(logo)});
  out.push_back(std::move(m2));

  Message m3 = inboxMessage("m3", 3, now.add(-hours(3)), "王芳", "wang.fang@example.cn", "周六一起去爬香山吗？",
                            "嗨，周六天气不错，我们打算早上八点在东门集合，一起去爬香山。\n\n"
                            "中午在山上野餐，记得带水和防晒。如果你能来，回复我一下就好。\n\n王芳");
  m3.Unread = true;
  out.push_back(std::move(m3));

  Message m4 = inboxMessage("m4", 4, now.add(-hours(6)), "Northwind Store", "orders@northwind.example",
                            "Your receipt for order #50213",
                            "Thank you for your order.\n\nNoise-cancelling headphones × 1 — ¥1,299.00\n"
                            "Your invoice is attached.");
  m4.HasFiles = true;
  m4.Attachments.push_back(textAttachment("invoice-50213.txt",
                                          "Invoice 50213\nNoise-cancelling headphones  1  1299.00 CNY\n"
                                          "Total: 1299.00 CNY\n"));
  out.push_back(std::move(m4));

  Message m5 = inboxMessage("m5", 5, now.add(-days(1)), "Deploy Service", "deploy@ops.example.com",
                            "Deployment to production finished",
                            "Release 2.14.0 is live in all regions.\n\nRollout took 14 minutes with no errors. "
                            "Dashboards are green.");
  m5.Starred = true;
  out.push_back(std::move(m5));

  out.push_back(inboxMessage("m6", 6, now.add(-days(2)), "物业服务中心", "service@property.example.cn",
                             "关于本周四停水的通知",
                             "各位业主：\n\n因管道检修，本周四上午 9:00 至下午 3:00 小区将暂停供水，请提前储水。\n\n"
                             "给您带来不便，敬请谅解。"));

  out.push_back(inboxMessage("m7", 7, now.add(-days(3)), "The Weekly Digest", "digest@news.example.org",
                             "This week: faster search, calmer inboxes",
                             "Five stories we liked this week, from full-text search in SQLite to the art of the "
                             "quiet inbox.\n\nRead time: 7 minutes."));

  Message m8 = inboxMessage("m8", 8, now.add(-days(4)), "Cloud Hosting", "billing@cloud.example.net",
                            "Invoice for November",
                            "Your invoice for November is ready: 3 servers, 240 GB storage.\n"
                            "Amount due: $42.00. The receipt is attached.");
  m8.HasFiles = true;
  m8.Attachments.push_back(textAttachment("receipt-november.txt",
                                          "Receipt\nServers 3 x $12.00\nStorage 240 GB $6.00\nTotal $42.00\n"));
  out.push_back(std::move(m8));

  // The draft is built field by field instead of through inboxMessage: it lives in drafts, has no
  // sender and is addressed to someone other than the account. Its Preview is set by hand to the
  // body's first line.
  Message draft;
  draft.ID = "draft:demo-plan";
  draft.AccountID = kDemoAccountID;
  draft.Folder = "drafts";
  draft.UID = 9;
  draft.To = {"li.lei@example.cn"};
  draft.Subject = "下季度计划草稿";
  draft.Body = "雷雷，下季度的计划初稿如下：\n1. 完成离线搜索\n2. 改进发件箱重试";
  draft.Preview = "雷雷，下季度的计划初稿如下：";
  draft.Date = now.add(-hours(2));
  out.push_back(std::move(draft));

  return out;
}

}  // namespace app
