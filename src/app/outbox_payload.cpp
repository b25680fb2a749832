// The outbox payload's JSON, recipients from typed text, the HTML body, retry delays and failure kinds.
#include "app/outbox_payload.h"

#include <algorithm>
#include <array>
#include <atomic>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/compose_text.h"
#include "base/text.h"
#include "mail/smtp/smtp.h"

namespace app {
namespace {

using json = nlohmann::ordered_json;

// Name is always written, even when empty.
json addressJSON(const mail::Address& a) { return json{{"Name", a.Name}, {"Email", a.Email}}; }

// An empty list becomes null, which readAddresses reads back as no entries.
json addressList(const std::vector<mail::Address>& list) {
  if (list.empty()) return nullptr;
  json out = json::array();
  for (const mail::Address& a : list) out.push_back(addressJSON(a));
  return out;
}

json stringList(const std::vector<std::string>& list) {
  if (list.empty()) return nullptr;
  return json(list);
}

// Readers take what they find only when it has the type it should; anything else fails the decoding.
base::Error readAddress(const json& j, mail::Address& out) {
  // Name may be missing but must be text when present; Email must be present and text. Nothing is
  // written to out unless both checks pass.
  if (!j.is_object()) return base::Error("address is not an object");
  const auto name = j.find("Name");
  const auto email = j.find("Email");
  if ((name != j.end() && !name->is_string()) || email == j.end() || !email->is_string()) {
    return base::Error("address has no text Email");
  }
  if (name != j.end()) out.Name = name->get<std::string>();
  out.Email = email->get<std::string>();
  return {};
}

// Entries are appended to out; a bad entry stops the read with the key in front of its error,
// leaving the entries before it appended.
base::Error readAddresses(const json& j, std::string_view key, std::vector<mail::Address>& out) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return base::errorf("{} is not a list", key);
  for (const json& entry : *it) {
    mail::Address a;
    if (base::Error e = readAddress(entry, a)) return base::errorf("{}: {}", key, e);
    out.push_back(std::move(a));
  }
  return {};
}

base::Error readStrings(const json& j, std::string_view key, std::vector<std::string>& out) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return base::errorf("{} is not a list", key);
  for (const json& entry : *it) {
    if (!entry.is_string()) return base::errorf("{} holds a value that is not text", key);
    out.push_back(entry.get<std::string>());
  }
  return {};
}

// required only matters for a missing or null key; an empty string is accepted either way.
base::Error readString(const json& j, std::string_view key, std::string& out, bool required) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return required ? base::errorf("{} is missing", key) : base::Error{};
  if (!it->is_string()) return base::errorf("{} is not text", key);
  out = it->get<std::string>();
  return {};
}

// Splits at commas that are outside quoted strings, angle brackets and comments.
std::vector<std::string_view> splitAddressList(std::string_view text) {
  std::vector<std::string_view> out;
  bool quoted = false;
  int angle = 0;
  int comment = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A backslash at the very end moves i past the last character and the loop stops.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '<') ++angle;
    else if (c == '>' && angle > 0) --angle;
    else if (c == '(') ++comment;
    else if (c == ')' && comment > 0) --comment;
    else if (c == ',' && angle == 0 && comment == 0) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

// The last "@" is used and needs at least one character on each side, so "a@b" passes while "@b",
// "a@" and "a b@c" fail.
bool plausibleMailbox(std::string_view email) {
  const std::size_t at = email.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) return false;
  return std::none_of(email.begin(), email.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == ',' || c == ';';
  });
}

}  // namespace

std::string encodeQueuedMessage(const QueuedMessage& queued) {
  const mail::Outgoing& m = queued.message;
  json j;
  j["account_id"] = queued.accountID;
  j["from"] = addressJSON(m.From);
  j["to"] = addressList(m.To);
  j["cc"] = addressList(m.Cc);
  j["bcc"] = addressList(m.Bcc);
  j["subject"] = m.Subject;
  j["text"] = m.Text;
  j["html"] = m.HTML;
  j["in_reply_to"] = stringList(m.InReplyTo);
  j["references"] = stringList(m.References);
  j["message_id"] = m.MessageID;
  // A zero Date is written as 0, which the decoder's positive-only date check reads back as no
  // date; the offset is written regardless.
  j["date"] = m.Date.isZero() ? 0 : m.Date.unix();
  j["date_offset"] = m.Date.offsetSeconds();
  // Invalid UTF-8 typed or pasted is kept as replacement characters rather than failing the queueing.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

base::Result<QueuedMessage> decodeQueuedMessage(std::string_view text) {
  // Parsing with exceptions off gives a discarded value on bad input, which is rejected along with
  // any top-level value that is not an object.
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::fail(base::Error("outbox: payload is not a JSON object"));
  QueuedMessage out;
  mail::Outgoing& m = out.message;
  // Each read runs only while e is empty, so the first problem stops the decoding and is the one
  // reported under the "outbox: payload: " prefix.
  base::Error e = readString(j, "account_id", out.accountID, true);
  if (!e) {
    const auto from = j.find("from");
    // from is required, unlike the address lists.
    if (from == j.end() || from->is_null()) e = base::Error("from is missing");
    else if (base::Error fe = readAddress(*from, m.From)) e = base::errorf("from: {}", fe);
  }
  if (!e) e = readAddresses(j, "to", m.To);
  if (!e) e = readAddresses(j, "cc", m.Cc);
  if (!e) e = readAddresses(j, "bcc", m.Bcc);
  if (!e) e = readString(j, "subject", m.Subject, false);
  if (!e) e = readString(j, "text", m.Text, false);
  if (!e) e = readString(j, "html", m.HTML, false);
  if (!e) e = readStrings(j, "in_reply_to", m.InReplyTo);
  if (!e) e = readStrings(j, "references", m.References);
  if (!e) e = readString(j, "message_id", m.MessageID, false);
  // An empty message_id is accepted, but a non-empty one must be well formed.
  if (!e && !m.MessageID.empty() && !mail::validMessageID(m.MessageID)) e = base::Error("message_id is malformed");
  if (!e) {
    const auto date = j.find("date");
    const auto offset = j.find("date_offset");
    // The date counts only as a positive integer, and the offset only as an integer under one day
    // in size; otherwise the offset falls back to 0, so 90000 seconds becomes UTC. Without a date
    // the offset is ignored and Date stays unset.
    const bool hasDate = date != j.end() && date->is_number_integer() && date->get<std::int64_t>() > 0;
    const bool hasOffset = offset != j.end() && offset->is_number_integer() &&
                           std::abs(offset->get<std::int64_t>()) < 24 * 3600;
    if (hasDate) {
      m.Date = base::Time::fromUnix(date->get<std::int64_t>(), hasOffset ? static_cast<int>(offset->get<std::int64_t>()) : 0);
    }
  }
  if (e) return base::fail(base::errorf("outbox: payload: {}", e));
  return out;
}

base::Result<std::vector<mail::Address>> parseAddresses(std::string_view text) {
  // The control-character check runs on the trimmed text, so only characters inside it count; a
  // tab in the middle is rejected.
  const std::string_view trimmed = base::trimSpace(text);
  if (trimmed.empty()) return base::fail(base::Error("mail: no address"));
  for (char c : trimmed) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return base::fail(base::Error("mail: control character in address list"));
  }
  std::vector<mail::Address> out;
  for (std::string_view entry : splitAddressList(trimmed)) {
    entry = base::trimSpace(entry);
    // Empty pieces are skipped rather than failed.
    if (entry.empty()) continue;  // "a@b.c," and doubled commas are what people type
    const std::vector<mail::Address> found = mail::parseAddressList(entry);
    // Each piece must parse to exactly one address, so two mailboxes in one piece, or one whose
    // email fails plausibleMailbox, fail the whole list.
    if (found.size() != 1 || !plausibleMailbox(found[0].Email)) {
      return base::fail(base::errorf("mail: no valid mailbox in {}", base::quoted(entry)));
    }
    out.push_back(found[0]);
  }
  // Reached when the text held only commas and spaces, such as ", ,".
  if (out.empty()) return base::fail(base::Error("mail: no address"));
  return out;
}

std::string textToHTML(std::string_view text) {
  std::string out = "<div style=\"white-space: pre-wrap\">";
  out.reserve(text.size() + 64);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Only line feeds become breaks; a carriage return is copied as it is.
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  out += "</div>";
  return out;
}

std::chrono::minutes outboxBackoff(std::int64_t attempts) {
  using std::chrono::minutes;
  // Zero and negative counts also wait one minute; attempt 6 waits 6 hours and attempt 8 or more a
  // day.
  if (attempts <= 1) return minutes(1);
  if (attempts == 2) return minutes(5);
  if (attempts == 3) return minutes(15);
  if (attempts == 4) return minutes(60);
  if (attempts <= 7) return minutes(6 * 60);
  return minutes(24 * 60);
}

bool isTransientSendError(const base::Error& err) {
  // An empty error is never transient.
  if (!err) return false;
  static constexpr std::array kPieces = {
      std::string_view("timeout"),          std::string_view("deadline exceeded"),
      std::string_view("connection refused"), std::string_view("connection reset"),
      std::string_view("broken pipe"),      std::string_view("no such host"),
      std::string_view("network is unreachable"), std::string_view("i/o timeout"),
      std::string_view("temporary failure"), std::string_view("eof"),
      std::string_view("connection closed"),
  };
  // The match is on substrings of the lowercased message, so "eof" also matches inside longer
  // words.
  const std::string text = base::asciiLower(err.message());
  return std::any_of(kPieces.begin(), kPieces.end(),
                     [&](std::string_view piece) { return text.find(piece) != std::string::npos; });
}

SendFailure classifySendFailure(const base::Error& err) {
  // SMTP replies are judged first: only a permanent authentication refusal pauses the account, and
  // a temporary one counts as Server.
  if (const auto* refusal = base::as<mail::SMTPRefusal>(err)) {
    if (refusal->authentication && refusal->permanent()) return SendFailure::Login;
    return refusal->permanent() ? SendFailure::Refused : SendFailure::Server;
  }
  // A message that cannot be written or has no valid sender or recipient fails the same way every time.
  if (base::is(err, mail::ErrInvalidAccount()) || err.message().find("mail: write message") != std::string::npos ||
      err.message().find("smtp: invalid address") != std::string::npos) {
    return SendFailure::Refused;
  }
  // Everything that is not recognised above is treated as a network fault.
  return SendFailure::Network;
}

std::string_view failureName(SendFailure failure) {
  switch (failure) {
    case SendFailure::Network: return "network";
    case SendFailure::Server: return "server";
    case SendFailure::Refused: return "refused";
    case SendFailure::Login: return "auth";
  }
  // Reached only for a value outside the enumerators.
  return "network";
}

namespace {

// Strips any run of "<" and ">" at both ends, trimming spaces before and after, so " < a@b > " and
// "<<a@b>>" both give "a@b".
std::string trimIDAngles(std::string_view id) {
  std::string_view t = base::trimSpace(id);
  while (!t.empty() && (t.front() == '<' || t.front() == '>')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '<' || t.back() == '>')) t.remove_suffix(1);
  return std::string(base::trimSpace(t));
}

}  // namespace

mail::Outgoing quickReplyOutgoing(const Account& account, const Message& message, std::string_view text) {
  mail::Outgoing m;
  m.From = {account.Name, account.Email};
  m.To = {{message.FromName, message.FromEmail}};
  m.Subject = replySubject(message.Subject);
  m.Text = std::string(text);
  m.HTML = textToHTML(text);
  const std::string id = trimIDAngles(message.ID);
  // Without an ID of the original, the reply carries no In-Reply-To or References.
  if (id.empty()) return m;
  m.InReplyTo = {id};
  std::vector<std::string> seen;
  // References are deduplicated ignoring ASCII case, keeping the first spelling; for ["<A@x>",
  // "<a@x>"] and ID "b@y" the result is ["A@x", "b@y"].
  for (const std::string& raw : message.References) {
    std::string ref = trimIDAngles(raw);
    if (ref.empty()) continue;
    const std::string lower = base::asciiLower(ref);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(lower);
    m.References.push_back(std::move(ref));
  }
  // The original's own ID goes last, unless it already appeared among its references.
  if (std::find(seen.begin(), seen.end(), base::asciiLower(id)) == seen.end()) m.References.push_back(id);
  return m;
}

std::string newOutboxID(const base::Time& now) {
  // Shared by every thread of the process; it holds the last stamp handed out.
  static std::atomic<std::int64_t> last{0};
  std::int64_t stamp = now.unixNanos();
  std::int64_t previous = last.load();
  do {
    // On a failed exchange previous is reloaded and the stamp recomputed, so two calls at the same
    // instant 100 give "q-100" and "q-101", and a clock that went back still yields the last stamp
    // plus one.
    stamp = std::max(stamp, previous + 1);
  } while (!last.compare_exchange_weak(previous, stamp));
  return fmt::format("q-{}", stamp);
}

}  // namespace app
