// The IMAP command writer: arguments as atoms, quoted strings or literals, mailbox names in modified
// UTF-7, rendered with a tag into the chunks that go out between synchronising literals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace mail::imap {

class Command final {
 public:
  explicit Command(std::string_view name) { add(name); }

  // A token sent as is (flags, numbers, sequence sets, fetch item lists).
  Command& raw(std::string_view token) { return add(token); }
  // An astring: an atom when it is one, else a quoted string, else a literal.
  Command& string(std::string_view text);
  // A mailbox name: "INBOX" in any case becomes INBOX; others go out in modified UTF-7.
  Command& mailbox(std::string_view utf8Name);
  // Bytes that always go as a literal (message data).
  Command& literal(std::string_view bytes);
  // The same without a copy, for message data that may be tens of megabytes: the bytes must outlive the
  // command and everything rendered from it.
  Command& borrowedLiteral(std::string_view bytes);

  // How literals may be sent without waiting for "+": LITERAL+ for any size, LITERAL- up to 4096 bytes.
  enum class NonSync { None, Plus, Minus };
  // The command line(s) with the tag. Every chunk after the first must wait for a continuation.
  [[nodiscard]] std::vector<std::string> render(std::string_view tag, NonSync nonSync) const;

  // The same chunks as pieces to write in order, without copying the literals: the pieces view this
  // command's text, its borrowed literals and `glue` (the tag and literal markers), so they are valid
  // while the command and the Wire live.
  struct Wire {
    Wire() = default;
    Wire(Wire&&) = default;
    Wire& operator=(Wire&&) = default;
    Wire(const Wire&) = delete;  // a copy's views would point into the original
    Wire& operator=(const Wire&) = delete;
    std::vector<std::vector<std::string_view>> chunks;
    std::deque<std::string> glue;  // a deque keeps the views of earlier entries valid as it grows
  };
  [[nodiscard]] Wire renderWire(std::string_view tag, NonSync nonSync) const;

  // The command without its literal payloads, for error texts.
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  struct Piece {
    std::string text;
    std::string_view borrowed;  // a literal's bytes owned by the caller, when isBorrowed
    bool literal = false;
    bool isBorrowed = false;
    [[nodiscard]] std::string_view bytes() const { return isBorrowed ? borrowed : std::string_view(text); }
  };
  Command& add(std::string_view token);
  std::vector<Piece> pieces_;
  std::string name_;
};

// ATOM-CHAR of RFC 3501: a 7-bit character that is not an atom-special ("(" ")" "{" SP CTL "%" "*" DQUOTE
// "\" "]"). Atoms we send are made of these only, which also keeps out what some servers mishandle.
[[nodiscard]] bool isAtomChar(char c);

// "4,7:9,12" for a list of UIDs, in ascending order without repeats; consecutive runs become ranges.
[[nodiscard]] std::string uidSet(std::vector<std::uint32_t> uids);
// The same set cut into pieces of at most maxLength characters (a single run may exceed it), so that no
// command line grows past what servers accept. No pieces for an empty list.
[[nodiscard]] std::vector<std::string> uidSets(std::vector<std::uint32_t> uids, std::size_t maxLength);

// How a text is sent as an astring; exposed for tests.
enum class StringForm { Atom, Quoted, Literal };
[[nodiscard]] StringForm stringForm(std::string_view text);

}  // namespace mail::imap
