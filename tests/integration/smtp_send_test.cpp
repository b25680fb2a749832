// Sending through the test environment's SMTP server into Dovecot: every security mode end to end, the
// Sent copy, the failures a real server produces, and a delivered message whose Sent copy fails.
#include <gtest/gtest.h>

#include "integration/send_env.h"
#include "integration/testenv.h"
#include "mail/send/send.h"

namespace {

using namespace std::chrono_literals;

// Maps a security mode to its SMTP port; any string other than "ssl" or "starttls", including
// "none", falls through to the plain port.
int smtpPort(std::string_view security) {
  const sendenv::Env& e = sendenv::env();
  return security == "ssl" ? e.smtpSSLPort : security == "starttls" ? e.smtpStartTLSPort : e.smtpPlainPort;
}

// A test user's account with its IMAP on the full Dovecot instance and SMTP in the given mode.
mail::Account sender(const std::string& user, std::string_view security) {
  // IMAP always uses the SSL port of the full profile whatever the SMTP mode is, so the Sent copy
  // is appended over TLS in every case.
  mail::Account a = testenv::account(user, "ssl");
  // The From display name comes from the account's Name; the inbox check below expects "Sender
  // <user>" back.
  a.Name = "Sender " + user;
  a.SMTP = {sendenv::env().smtpHost, smtpPort(security), std::string(security)};
  return a;
}

// Only the CA file is set, which lets the client verify the test environment's certificates.
mail::SendOptions sendOptions() { return mail::SendOptions{sendenv::env().caFile}; }

// Unlike sentcounts::folder, this also fails the current test when the sync fails; a failed
// connection returns an empty list after connect has already failed the test.
std::vector<mail::MessageSummary> folder(const std::string& user, const std::string& name, const base::Context& ctx) {
  auto client = testenv::connect(testenv::account(user), ctx);
  if (!client) return {};
  auto summaries = client->SyncFolder(ctx, name, 50);
  EXPECT_TRUE(summaries.has_value()) << (summaries ? "" : summaries.error().message());
  (void)client->Close();
  return summaries ? *summaries : std::vector<mail::MessageSummary>{};
}

// Returns a default Message when connecting or fetching fails, so the field comparisons that
// follow fail instead of touching missing data.
mail::Message fetch(const std::string& user, const std::string& name, std::uint32_t uid, const base::Context& ctx) {
  auto client = testenv::connect(testenv::account(user), ctx);
  if (!client) return {};
  auto message = client->FetchMessage(ctx, name, uid, false);
  EXPECT_TRUE(message.has_value()) << (message ? "" : message.error().message());
  (void)client->Close();
  return message ? *message : mail::Message{};
}

// Drops every carriage return and then trailing newlines, so text that went through SMTP line
// endings compares equal to what was given: "a\r\nb\r\n" becomes "a\nb".
std::string normalized(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(SMTPSend, EverySecurityModeDeliversAndKeepsASeenSentCopy) {
  std::string binary;
  // 300,000 bytes cycling through every byte value (31 is odd, so i*31 mod 256 hits all 256 values
  // in each run of 256), so any damage in transfer shows up in the comparison below.
  for (int i = 0; i < 300'000; ++i) binary += static_cast<char>((i * 31) % 256);
  // Every mode uses fresh users, so the counts of exactly one message per folder hold for each
  // iteration.
  for (const char* security : {"ssl", "starttls", "none"}) {
    SCOPED_TRACE(security);
    // Made inside the loop so each mode gets its own 60-second limit.
    const base::Context ctx = base::Context().withTimeout(60s);
    const std::string alice = testenv::uniqueUser("alice");
    const std::string bob = testenv::uniqueUser("bob");
    mail::Outgoing m;
    m.To = {{"鲍勃", bob + "@example.test"}};
    m.Cc = {{"", testenv::uniqueUser("carol") + "@example.test"}};
    m.Subject = std::string("测试邮件 over ") + security;
    // The line starting with a dot exercises SMTP dot-stuffing in DATA; it must arrive unchanged.
    m.Text = "你好，Bob！\n.a line with a leading dot\n";
    m.HTML = "<p>你好，<b>Bob</b>！</p>";
    // Given with angle brackets but expected back without them in the summary's InReplyTo.
    m.InReplyTo = {"<parent@example.test>"};
    m.Attachments = {{.Filename = "报告.pdf", .Data = binary}, {.Filename = "notes.txt", .Data = "plain notes\n"}};

    // Send yields an error value that is false on success, so ASSERT_FALSE means the message went
    // out.
    ASSERT_FALSE(mail::Send(ctx, sender(alice, security), sendenv::env().password, m, sendOptions()));

    const auto inbox = folder(bob, "INBOX", ctx);
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].Subject, m.Subject);
    // From is built from the account's Name and Email; the Outgoing message sets no sender.
    EXPECT_EQ(inbox[0].From, (mail::Address{"Sender " + alice, alice + "@example.test"}));
    EXPECT_EQ(inbox[0].To, m.To);
    EXPECT_EQ(inbox[0].InReplyTo, "parent@example.test");
    // The recipient's copy arrives unread, unlike the sender's Sent copy checked below.
    EXPECT_FALSE(inbox[0].Seen);
    const mail::Message got = fetch(bob, "INBOX", inbox[0].UID, ctx);
    EXPECT_EQ(normalized(got.Text), normalized(m.Text));
    EXPECT_EQ(normalized(got.HTML), m.HTML);
    EXPECT_NE(got.RawHeaders.find("User-Agent: Ostra Mail/1.0"), std::string::npos);
    EXPECT_NE(got.RawHeaders.find("X-Mailer: Ostra Mail/1.0"), std::string::npos);
    ASSERT_EQ(got.Attachments.size(), 2u);
    EXPECT_EQ(got.Attachments[0].Filename, "报告.pdf");
    // No content type was set on the attachment, so it is expected to follow from the .pdf
    // extension.
    EXPECT_EQ(got.Attachments[0].ContentType, "application/pdf");
    EXPECT_EQ(got.Attachments[0].Data, binary);
    EXPECT_EQ(got.Attachments[1].ContentType, "text/plain");

    // The Cc recipient got it too; the sender's Sent folder holds the same message, already read.
    EXPECT_EQ(folder(m.Cc[0].Email.substr(0, m.Cc[0].Email.find('@')), "INBOX", ctx).size(), 1u);
    // Matching Message-IDs show the Sent copy is the delivered message, not a second composition.
    const auto sent = folder(alice, "Sent", ctx);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].Seen);
    EXPECT_EQ(sent[0].MessageID, inbox[0].MessageID);
  }
}

// With only a Bcc recipient, To stays empty and the delivered headers must not contain the hidden
// address anywhere.
TEST(SMTPSend, BccRecipientsReceiveAMessageThatDoesNotNameThem) {
  const base::Context ctx = base::Context().withTimeout(60s);
  const std::string alice = testenv::uniqueUser("alice");
  const std::string hidden = testenv::uniqueUser("hidden");
  mail::Outgoing m;
  m.Bcc = {{"Hidden", hidden + "@example.test"}};
  m.Subject = "only bcc";
  m.Text = "x";
  ASSERT_FALSE(mail::Send(ctx, sender(alice, "ssl"), sendenv::env().password, m, sendOptions()));
  const auto inbox = folder(hidden, "INBOX", ctx);
  ASSERT_EQ(inbox.size(), 1u);
  const mail::Message got = fetch(hidden, "INBOX", inbox[0].UID, ctx);
  // Searches the whole raw header block for the user name, which also rules out a Bcc header on
  // the delivered copy.
  EXPECT_EQ(got.RawHeaders.find(hidden), std::string::npos) << got.RawHeaders;
  EXPECT_TRUE(got.To.empty());
}

// Every case must fail as a plain send error with the host prefix and its expected fragment, and
// never echo its secret; afterwards neither bob's inbox nor alice's Sent folder holds anything.
TEST(SMTPSend, FailuresOfTheServerAreSendErrors) {
  const sendenv::Env& e = sendenv::env();
  const std::string alice = testenv::uniqueUser("alice");
  const std::string bob = testenv::uniqueUser("bob");
  mail::Outgoing m;
  m.To = {{"", bob + "@example.test"}};
  m.Subject = "should not arrive";
  m.Text = "x";

  struct Case {
    std::string name;
    mail::Account account;
    std::string secret;
    mail::Outgoing message;
    std::chrono::seconds limit;
    std::string errorContains;
  };
  // wrongHost reaches the same server, but its certificate is not for that name, so TLS
  // verification fails.
  mail::Account wrongName = sender(alice, "ssl");
  wrongName.SMTP.Host = testenv::env().wrongHost;
  mail::Outgoing refused = m;
  // The refuse- address is expected to draw 550 5.1.1; the whole send must fail even though bob's
  // own address is valid.
  refused.To.push_back({"", "refuse-" + bob + "@example.test"});
  mail::Outgoing dropped = m;
  dropped.To = {{"", "drop-after-data-" + bob + "@example.test"}};
  mail::Outgoing slow = m;
  slow.To = {{"", "slow-" + bob + "@example.test"}};
  mail::Outgoing huge = m;
  // 30 << 20 is 31,457,280 bytes, which the server is expected to refuse with 552.
  huge.Attachments = {{.Filename = "big.bin", .Data = std::string(30 << 20, 'z')}};
  mail::Account oauth = sender(alice, "ssl");
  oauth.Auth = "oauth2";

  const Case cases[] = {
      {"wrong password", sender(alice, "ssl"), "wrong-password", m, 30s, "smtp: authentication failed: 535"},
      {"STARTTLS missing", [&] {
         // STARTTLS mode aimed at the plain port, where the expected error is that STARTTLS is not
         // offered, so the client stops instead of continuing unencrypted.
         mail::Account a = sender(alice, "starttls");
         a.SMTP.Port = e.smtpPlainPort;
         return a;
       }(), e.password, m, 30s, "smtp: server does not offer STARTTLS"},
      {"certificate for another host", wrongName, e.password, m, 30s, "certificate verify failed"},
      {"recipient refused", sender(alice, "starttls"), e.password, refused, 30s, "550 5.1.1"},
      {"dropped after data", sender(alice, "none"), e.password, dropped, 30s, "EOF"},
      {"time limit during data", sender(alice, "ssl"), e.password, slow, 3s, "deadline"},
      {"30 MiB message", sender(alice, "ssl"), e.password, huge, 60s, "552"},
      {"wrong OAuth token", oauth, "ya29.not-the-token", m, 30s, "smtp: authentication failed: 535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own limit; the slow case gets 3 seconds so the deadline fires while data
    // is being sent.
    auto result = mail::Send(base::Context().withTimeout(c.limit), c.account, c.secret, c.message, sendOptions());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.message().starts_with("mail: send message via " + c.account.SMTP.Host + ": "))
        << result.message();
    EXPECT_NE(result.message().find(c.errorContains), std::string::npos) << result.message();
    // Nothing was delivered in these cases, so none may be reported as a PartialError.
    EXPECT_EQ(base::as<mail::PartialError>(result), nullptr);
    // Checks that neither the password nor the token leaks into the error text.
    EXPECT_EQ(result.message().find(c.secret), std::string::npos);
  }
  const base::Context ctx = base::Context().withTimeout(30s);
  EXPECT_TRUE(folder(bob, "INBOX", ctx).empty());
  EXPECT_TRUE(folder(alice, "Sent", ctx).empty());
}

TEST(SMTPSend, OAuthAccountsLogInWithXOAUTH2) {
  const base::Context ctx = base::Context().withTimeout(60s);
  const std::string alice = testenv::uniqueUser("alice");
  const std::string bob = testenv::uniqueUser("bob");
  mail::Account account = sender(alice, "starttls");
  account.Auth = "oauth2";
  account.IMAP.Host.clear();  // Dovecot here knows passwords only; the copy is not part of this test
  mail::Outgoing m;
  m.To = {{"", bob + "@example.test"}};
  m.Subject = "via xoauth2";
  // The access token travels in the password argument when Auth is "oauth2".
  ASSERT_FALSE(mail::Send(ctx, account, sendenv::env().oauthAccessToken, m, sendOptions()));
  ASSERT_EQ(folder(bob, "INBOX", ctx).size(), 1u);
}

TEST(SMTPSend, DeliveredButTheSentCopyFailsIsAPartialError) {
  const base::Context ctx = base::Context().withTimeout(60s);
  const std::string alice = testenv::uniqueUser("alice");
  const std::string bob = testenv::uniqueUser("bob");
  mail::Outgoing m;
  m.To = {{"", bob + "@example.test"}};
  m.Subject = "copy fails";
  m.Text = "x";

  // IMAP is down after the delivery: nothing listens where the account's IMAP server was.
  mail::Account down = sender(alice, "ssl");
  // Nothing listens on closedPort, so the IMAP connection for the Sent copy fails only after SMTP
  // delivery succeeded.
  down.IMAP.Port = sendenv::env().closedPort;
  auto result = mail::Send(ctx, down, sendenv::env().password, m, sendOptions());
  ASSERT_TRUE(result);
  // base::as gives the PartialError inside the result, or null when the error is of another kind.
  const mail::PartialError* partial = base::as<mail::PartialError>(result);
  ASSERT_NE(partial, nullptr) << result.message();
  // Sent is true because delivery finished before the copy failed.
  EXPECT_TRUE(partial->Sent);
  EXPECT_EQ(partial->Op, "append sent copy");
  EXPECT_TRUE(result.message().starts_with("mail: append sent copy failed: ")) << result.message();
  EXPECT_EQ(folder(bob, "INBOX", ctx).size(), 1u);

  // Without an IMAP host there is no copy to make, and that is success.
  mail::Account noIMAP = sender(alice, "ssl");
  // A host of a single space must count as no IMAP host, so Send treats a whitespace-only host as
  // empty.
  noIMAP.IMAP.Host = " ";
  EXPECT_FALSE(mail::Send(ctx, noIMAP, sendenv::env().password, m, sendOptions()));
  // Two now: the partial send above and this one were both delivered.
  EXPECT_EQ(folder(bob, "INBOX", ctx).size(), 2u);
  // Neither send made a copy: the first failed to connect and this one had no host.
  EXPECT_EQ(folder(alice, "Sent", ctx).size(), 0u);
}

}  // namespace
