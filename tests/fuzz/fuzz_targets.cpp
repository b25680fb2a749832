// libFuzzer entry points for the parsers that read data from servers and senders. One executable per
// target; FUZZ_TARGET selects which body is compiled in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "mail/mime/mime.h"
#include "mail/imap/imap_conn.h"
#include "mail/imap/imap_parser.h"
#include "mail/imap/imap_utf7.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
#if defined(FUZZ_IMAP_RESPONSE)
  // Small limits so that the size checks themselves are reached.
  mail::imap::Framer::Limits limits;
  limits.literal = 4096;
  limits.text = 65536;
  limits.literalCount = 64;
  mail::imap::Framer framer(limits);
  std::size_t offset = 0;
  while (offset < input.size()) {
    auto framed = framer.step(input, offset);
    if (!framed || !*framed) break;
    (void)mail::imap::parseResponse(std::move(**framed));
  }
#elif defined(FUZZ_MAILBOX_NAME)
  if (auto decoded = mail::imap::decodeMailboxName(input)) {
    // Whatever decodes must encode back to a name that decodes to the same text.
    auto again = mail::imap::decodeMailboxName(mail::imap::encodeMailboxName(*decoded));
    if (!again || *again != *decoded) __builtin_trap();
  }
  (void)mail::imap::encodeMailboxName(input);
#elif defined(FUZZ_MIME_MESSAGE)
  (void)mail::parseMessage(input, nullptr, {});
#elif defined(FUZZ_HTML_TEXT)
  const std::string text = mail::htmlToText(input);
  (void)mail::cleanPreview(text, false);
#else
#error "define one FUZZ_* target"
#endif
  return 0;
}
