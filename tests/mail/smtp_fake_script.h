// Building blocks of scripted SMTP servers: the account and message the scripts expect, and the
// greeting, envelope and DATA steps written out byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mail/send/send.h"
#include "net/fake_server.h"

namespace smtp_fake {

using testing_support::Peer;

inline mail::Account smtpAccount(int port, const char* security) {
  mail::Account a;
  a.Name = "Li Lei";
  a.Email = "li@example.test";
  a.Username = "li@example.test";
  a.SMTP = {"127.0.0.1", port, security};
  return a;
}

inline mail::Outgoing simpleMessage() {
  mail::Outgoing m;
  m.To = {{"Han", "han@example.test"}};
  m.Subject = "hello";
  m.Text = "line one\n.starts with a dot\n";
  return m;
}

inline void expectLine(Peer& p, const std::string& line) { EXPECT_EQ(p.readLine(), line); }

// Reads the DATA content up to the terminating dot line.
inline std::string readData(Peer& p) {
  std::string data;
  for (std::string line = p.readLine(); !line.empty() && line != ".\r\n"; line = p.readLine()) data += line;
  return data;
}

// A server that greets and announces the given EHLO extensions.
inline void greet(Peer& p, const std::string& extensions) {
  p.write("220 fake.test ESMTP\r\n");
  expectLine(p, "EHLO localhost\r\n");
  p.write("250-fake.test\r\n" + extensions + "250 8BITMIME\r\n");
}

// The envelope and content of simpleMessage(), up to the end of DATA; the reply to it is left to the caller.
inline void receiveMessage(Peer& p) {
  EXPECT_TRUE(p.readLine().starts_with("MAIL FROM:<li@example.test>"));
  p.write("250 ok\r\n");
  expectLine(p, "RCPT TO:<han@example.test>\r\n");
  p.write("250 ok\r\n");
  expectLine(p, "DATA\r\n");
  p.write("354 go\r\n");
  readData(p);
}

}  // namespace smtp_fake
