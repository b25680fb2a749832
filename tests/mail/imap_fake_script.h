// Pieces shared by the scripted IMAP server tests: the account that points at a fake server, and the
// common opening of a script (greeting and password login).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mail/imap/imap.h"
#include "net/fake_server.h"

namespace imap_fake {

inline mail::Account account(int port, const char* security = "none") {
  mail::Account a;
  a.Email = "me@example.test";
  a.IMAP = {"127.0.0.1", port, security};
  return a;
}

inline void expectLine(testing_support::Peer& p, const std::string& line) { EXPECT_EQ(p.readLine(), line); }

// Greeting with LITERAL+ and a password login; the login's OK announces `caps`.
inline void greetAndLogin(testing_support::Peer& p, const std::string& caps = "IMAP4rev1 LITERAL+ MOVE UIDPLUS") {
  p.write("* OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] ready\r\n");
  expectLine(p, "a1 LOGIN me@example.test pw\r\n");
  p.write("a1 OK [CAPABILITY " + caps + "] in\r\n");
}

// Reads whatever the client still sends until it closes the connection, so that `received` holds it all.
inline void drain(testing_support::Peer& p) {
  while (!p.readLine().empty()) {
  }
}

}  // namespace imap_fake
