// Pieces shared by the scripted IMAP server tests: the account that points at a fake server, the
// common opening of a script (greeting and password login) and the summary round of a folder sync.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

inline const std::string kPlainBody = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 5 1)";

inline std::string envelope(const std::string& subject) {
  return "(NIL \"" + subject + "\" NIL NIL NIL NIL NIL NIL NIL NIL)";
}

// The items of the one summary FETCH, asked by sequence number: with the start of section 1 for the
// previews, and without it (previews fetched one by one).
inline const std::string kSummaryItems =
    "(UID ENVELOPE FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (References)] "
    "BODY.PEEK[1]<0.512>)";
inline const std::string kSummaryItemsOneByOne =
    "(UID ENVELOPE FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (References)])";

// EXAMINE of a folder with the given messages (UID, flags), and the summary fetch of all of them; the
// answer carries no section 1, so the previews take a round of their own.
inline void serveSummaries(testing_support::Peer& p, const std::vector<std::pair<int, std::string>>& messages,
                           bool speculative = true) {
  expectLine(p, "a2 EXAMINE Box\r\n");
  p.write("* " + std::to_string(messages.size()) + " EXISTS\r\na2 OK [READ-ONLY] ok\r\n");
  expectLine(p, "a3 FETCH 1:" + std::to_string(messages.size()) + " " +
                    (speculative ? kSummaryItems : kSummaryItemsOneByOne) + "\r\n");
  std::string summaries;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string seq = std::to_string(i + 1), uid = std::to_string(messages[i].first);
    summaries += "* " + seq + " FETCH (UID " + uid + " FLAGS (" + messages[i].second + ") ENVELOPE " +
                 envelope("m" + uid) + " BODYSTRUCTURE " + kPlainBody + ")\r\n";
  }
  p.write(summaries + "a3 OK done\r\n");
}

// Reads whatever the client still sends until it closes the connection, so that `received` holds it all.
inline void drain(testing_support::Peer& p) {
  while (!p.readLine().empty()) {
  }
}

}  // namespace imap_fake
