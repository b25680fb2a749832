// The texts of a compose: reply and forward subjects, quoting, the date line, recipients of a reply, sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/model.h"
#include "base/time.h"

namespace app {

// "Re: " in front unless the subject already starts with "re:" in any case (nothing is trimmed first).
[[nodiscard]] std::string replySubject(std::string_view subject);
// "Fwd: " in front unless the subject already starts with "fwd:" in any case.
[[nodiscard]] std::string forwardSubject(std::string_view subject);
// "> " before every line, CR LF read as LF; an empty text gives "> ".
[[nodiscard]] std::string quoteText(std::string_view text);
// Trimmed, empty entries dropped, the first spelling of entries equal ignoring case kept, in order.
[[nodiscard]] std::vector<std::string> uniqueStrings(const std::vector<std::string>& list);
// "%d B" below 1 KiB, "%.1f KB" below 1 MiB, "%.1f MB" from there up.
[[nodiscard]] std::string formatBytes(std::int64_t bytes);
// "2024年3月5日 09:07" in the machine's local time; empty for the zero time.
[[nodiscard]] std::string composeDateLine(const base::Time& date);

// The recipients of a reply: the sender alone, or with all also the other To and Cc addresses, without
// ownEmail (compared trimmed and ignoring case) except as the sender, and without repeats.
struct ReplyRecipients {
  std::string to;  // joined with ", "
  std::string cc;
};
[[nodiscard]] ReplyRecipients replyRecipients(const Message& original, std::string_view ownEmail, bool all);

// The body a reply starts with: two empty lines, who wrote when, and the original quoted.
[[nodiscard]] std::string replyBody(const Message& original);
// The body a forward starts with: two empty lines, the original's header block and its text as it was.
[[nodiscard]] std::string forwardBody(const Message& original);

}  // namespace app
