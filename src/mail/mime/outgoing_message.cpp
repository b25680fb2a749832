// Writing outgoing messages with GMime.
#include "mail/mime/mime.h"

#include <gmime/gmime.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include "base/text.h"
#include "base/time.h"

namespace mail {

using base::Error;
using base::errorf;
using base::fail;

namespace {

// Written into both the User-Agent and the X-Mailer header.
constexpr std::string_view kUserAgent = "Ostra Mail/1.0";
// Used when the machine's host name cannot be read or has nothing usable in it.
constexpr std::string_view kPlaceholderHost = "localhost.localdomain";

// Releases one GObject reference. GPtr pairs it with unique_ptr so GMime objects made here are
// unreferenced on every return path, including early error returns.
struct GObjectDeleter {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

// Header values the user typed: every run of CR and LF (and any other control byte) becomes one space,
// so a value can never end its header line and begin another one.
std::string headerSafe(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool lastWasBreak = false;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // E.g. "a\r\n\r\nb" becomes "a b", while a tab passes through unchanged.
    if (u < 0x20 && c != '\t') {
      if (!lastWasBreak) out += ' ';
      lastWasBreak = true;
      continue;
    }
    lastWasBreak = false;
    out += c;
  }
  return out;
}

std::string trimmed(std::string_view s) { return std::string(base::trimSpace(s)); }

// The writer's address list for one header: entries without an e-mail are left out, names are kept.
InternetAddressList* toMailboxList(const std::vector<Address>& addresses) {
  // The caller owns the returned list; addAddresses wraps it in a GPtr.
  InternetAddressList* list = internet_address_list_new();
  for (const Address& a : addresses) {
    const std::string email = headerSafe(trimmed(a.Email));
    if (email.empty()) continue;
    const std::string name = headerSafe(a.Name);
    InternetAddress* mailbox = internet_address_mailbox_new(name.empty() ? nullptr : name.c_str(), email.c_str());
    internet_address_list_add(list, mailbox);
    // The list holds its own reference to the mailbox, so the local one is dropped here.
    g_object_unref(mailbox);
  }
  return list;
}

void addAddresses(GMimeMessage* message, GMimeAddressType type, const std::vector<Address>& addresses) {
  GPtr<InternetAddressList> list(toMailboxList(addresses));
  // An empty list leaves the header untouched, so no empty To or Cc header is written; appending
  // means repeated calls for one type add to the same header.
  if (internet_address_list_length(list.get()) > 0) {
    internet_address_list_append(g_mime_message_get_addresses(message, type), list.get());
  }
}

// Base64 in lines of 76 characters ending in CRLF (RFC 2045), written straight into the buffer the
// part's stream takes over: attachments are most of a message's bytes, and every copy of them counts.
GByteArray* base64Lines(std::string_view data) {
  constexpr std::size_t kLineBytes = 57;  // 76 characters of base64
  // Each line encodes 57 input bytes into 76 characters plus CRLF, 78 bytes in all; the one extra
  // byte holds the NUL that EVP_EncodeBlock writes after each block, which the following CR
  // overwrites.
  const std::size_t lines = (data.size() + kLineBytes - 1) / kLineBytes;
  GByteArray* out = g_byte_array_sized_new(static_cast<guint>(lines * 78 + 1));
  g_byte_array_set_size(out, static_cast<guint>(lines * 78 + 1));
  std::size_t length = 0;
  for (std::size_t offset = 0; offset < data.size(); offset += kLineBytes) {
    const std::size_t n = std::min(kLineBytes, data.size() - offset);
    length += static_cast<std::size_t>(EVP_EncodeBlock(out->data + length,
                                                       reinterpret_cast<const unsigned char*>(data.data() + offset),
                                                       static_cast<int>(n)));
    out->data[length++] = '\r';
    out->data[length++] = '\n';
  }
  // Shrinks to the bytes written: 100 input bytes reserve 157 but keep 140, a full 78-byte line
  // plus 60 characters and CRLF for the last 43 bytes. Empty data gives an empty array.
  g_byte_array_set_size(out, static_cast<guint>(length));
  return out;
}

// "encoded" says the stream already holds bytes in the given transfer encoding, as attachments do;
// when false the wrapper holds raw content and GMime applies the encoding while writing. Either
// way the part is labelled with that encoding, and the caller owns the returned part.
GMimePart* newPart(std::string_view contentType, GMimeStream* content, GMimeContentEncoding encoding, bool encoded) {
  GMimePart* part = g_mime_part_new();
  GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, std::string(contentType).c_str()));
  g_mime_object_set_content_type(GMIME_OBJECT(part), type.get());
  GPtr<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(content, encoded ? encoding : GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
  g_mime_part_set_content_encoding(part, encoding);
  return part;
}

GMimeObject* textPart(std::string_view subtype, std::string_view text) {
  const std::string type = "text/" + std::string(subtype) + "; charset=utf-8";
  // The text goes out as UTF-8 in quoted-printable, encoded by GMime at write time; the caller
  // owns the part.
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  return GMIME_OBJECT(newPart(type, stream.get(), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, false));
}

GMimeObject* bodyOf(const Outgoing& message) {
  // Bodies of only white space count as absent, so with neither present a plain-text part of
  // message.Text is still sent.
  const bool hasText = !base::trimSpace(message.Text).empty();
  const bool hasHTML = !base::trimSpace(message.HTML).empty();
  if (hasText && hasHTML) {
    // Plain goes first and HTML last, since readers prefer the last alternative they can show; the
    // multipart keeps its own references, so the GPtrs drop only the local ones.
    GMimeMultipart* alternative = g_mime_multipart_new_with_subtype("alternative");
    GPtr<GMimeObject> plain(textPart("plain", message.Text));
    GPtr<GMimeObject> html(textPart("html", message.HTML));
    g_mime_multipart_add(alternative, plain.get());
    g_mime_multipart_add(alternative, html.get());
    return GMIME_OBJECT(alternative);
  }
  if (hasHTML) return textPart("html", message.HTML);
  return textPart("plain", message.Text);
}

// "type/subtype" made of RFC 2045 token characters, optionally followed by parameters.
bool plausibleContentType(std::string_view value) {
  // Only the media type before the first ";" is checked; parameters pass unchecked. E.g.
  // "text/plain; charset=x" passes, while "text/", "/x" and "text plain" fail.
  const std::size_t semicolon = value.find(';');
  const std::string_view media = base::trimAsciiSpace(value.substr(0, semicolon));
  const std::size_t slash = media.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == media.size()) return false;
  return std::all_of(media.begin(), media.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && std::string_view("()<>@,;:\\\"[]?=").find(c) == std::string_view::npos;
  });
}

base::Result<GMimeObject*> attachmentPart(const Attachment& attachment, int number) {
  // Attachment numbers start at 1, so an unnamed first attachment is called "attachment-1".
  std::string filename = headerSafe(trimmed(attachment.Filename));
  if (filename.empty()) filename = "attachment-" + std::to_string(number);
  std::string contentType;
  // A given type wins; otherwise the file extension decides, and an unknown one falls back to
  // application/octet-stream.
  if (!base::trimSpace(attachment.ContentType).empty()) {
    contentType = headerSafe(attachment.ContentType);
  } else {
    contentType = mediaTypeForFilename(filename);
    if (contentType.empty()) contentType = "application/octet-stream";
  }
  // Checked before any GMime object is created, so the error return builds nothing.
  if (!plausibleContentType(contentType)) {
    return fail(errorf("mail: attach {}: invalid content type {}", base::quoted(filename), base::quoted(contentType)));
  }
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(base64Lines(attachment.Data)));
  GMimePart* part = newPart(contentType, stream.get(), GMIME_CONTENT_ENCODING_BASE64, true);
  g_mime_part_set_filename(part, filename.c_str());
  g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_ATTACHMENT);
  return GMIME_OBJECT(part);
}

std::string localHostName() {
  std::array<char, 256> buffer{};
  // The buffer is zeroed and one byte is held back, so the name stays NUL-terminated even if
  // gethostname truncates it.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return std::string(kPlaceholderHost);
  std::string name;
  // Keeps only letters, digits, "." and "-", e.g. "my_host" becomes "myhost"; if nothing is left
  // the placeholder is used.
  for (char c : std::string_view(buffer.data())) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') name += c;
  }
  return name.empty() ? std::string(kPlaceholderHost) : name;
}

std::string randomAlphanumeric(std::size_t count) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < count) {
    std::array<unsigned char, 32> bytes{};
    // A failed RAND_bytes call is retried with a fresh batch; each accepted byte maps evenly onto
    // the 62 characters, about 31 per batch of 32.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) continue;
    for (unsigned char b : bytes) {
      // 248 = 4 * 62: values above it would make the first letters more likely.
      if (b < 248 && out.size() < count) out += kAlphabet[b % kAlphabet.size()];
    }
  }
  return out;
}

// The message as bytes with CRLF line ends. The writer fills a buffer sized from the parts (encoded
// attachments exactly, text at most four times over in quoted-printable), so the megabytes are
// written once; only when the estimate is short does it fall back to a growing buffer.
base::Result<std::string> writeMessage(GMimeObject* message, const Outgoing& in) {
  std::unique_ptr<GMimeFormatOptions, void (*)(GMimeFormatOptions*)> options(g_mime_format_options_clone(nullptr),
                                                                            g_mime_format_options_free);
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);

  // One MiB of headroom for headers and structure, four times the text for quoted-printable, and 1
  // KiB of part headers per attachment.
  std::size_t estimate = 1'048'576 + 4 * (in.Text.size() + in.HTML.size()) + 1024 * in.Attachments.size();
  // 78 bytes for each started 57-byte block, the most base64Lines can produce: 100 bytes count
  // 156, though it writes 140.
  for (const Attachment& a : in.Attachments) estimate += (a.Data.size() + 56) / 57 * 78;
  std::string out;
  bool complete = false;
  // The buffer is not cleared first: the writer fills what is kept, and the rest is cut off.
  out.resize_and_overwrite(estimate, [&](char* buffer, std::size_t capacity) -> std::size_t {
    // fmemopen writes straight into the string's storage; a null FILE leaves complete false, which
    // sends the work to the fallback below.
    FILE* file = fmemopen(buffer, capacity, "w");
    if (!file) return 0;
    GPtr<GMimeStream> sink(g_mime_stream_file_new(file));  // owns the FILE
    // The writer's own count is of bytes before the line-end conversion; the file position is the truth.
    const gssize written = g_mime_object_write_to_stream(message, options.get(), sink.get());
    // Flushing first moves buffered bytes into memory so ftell counts all of them.
    const bool flushed = g_mime_stream_flush(sink.get()) == 0;
    const long length = ftell(file);
    // Success needs a byte to spare past the written length, since output that reached the end of
    // the buffer may have been cut off; a failed attempt keeps zero bytes, leaving out empty.
    complete = written >= 0 && flushed && length >= 0 && static_cast<std::size_t>(length) + 1 < capacity;
    return complete ? static_cast<std::size_t>(length) : 0;
  });
  if (complete) return out;
  // Second pass into a growable memory stream; the bytes are copied out before the stream and its
  // byte array are released.
  GPtr<GMimeStream> sink(g_mime_stream_mem_new());
  if (g_mime_object_write_to_stream(message, options.get(), sink.get()) < 0) {
    return fail(Error("mail: write message: the MIME writer failed"));
  }
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

void setHeader(GMimeMessage* message, const char* name, const std::string& value) {
  // Sets the header, replacing any earlier value, with "utf-8" as the charset for encoding
  // non-ASCII text.
  g_mime_object_set_header(GMIME_OBJECT(message), name, value.c_str(), "utf-8");
}

}  // namespace

bool validMessageID(std::string_view id) {
  // Accepts printable ASCII of at most 250 bytes with an "@" that is neither first nor last, and
  // rejects space, angle brackets, double quotes and backslashes, so an ID given with its "<>"
  // fails; "abc@host" passes and "@host" does not.
  const std::size_t at = id.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == id.size() || id.size() > 250) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != '<' && c != '>' && c != '"' && c != '\\';
  });
}

// 22 characters from 62 give about 131 random bits before the "@" and the local host name.
std::string newMessageID() { return randomAlphanumeric(22) + "@" + localHostName(); }

// Strips any "<" and ">" from each end, then trims white space, drops empties, and joins the rest
// as "<a> <b>": {"<a@x>", "b@y", "<>"} gives "<a@x> <b@y>". An empty result means the caller
// writes no header.
std::string formatMessageIDs(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& raw : ids) {
    std::string_view id = raw;
    while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
    id = base::trimSpace(id);
    if (id.empty()) continue;
    out += out.empty() ? "<" : "> <";
    out += headerSafe(id);
  }
  if (!out.empty()) out += '>';
  return out;
}

std::string mediaTypeForFilename(std::string_view filename) {
  static const std::unordered_map<std::string, std::string> kTypes = {
      {"7z", "application/x-7z-compressed"}, {"avi", "video/x-msvideo"}, {"bmp", "image/bmp"},
      {"csv", "text/csv"}, {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"eml", "message/rfc822"}, {"gif", "image/gif"}, {"gz", "application/gzip"}, {"heic", "image/heic"},
      {"htm", "text/html"}, {"html", "text/html"}, {"ics", "text/calendar"}, {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"}, {"js", "text/javascript"}, {"json", "application/json"}, {"m4a", "audio/mp4"},
      {"md", "text/markdown"}, {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"}, {"mp4", "video/mp4"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"odt", "application/vnd.oasis.opendocument.text"}, {"ogg", "audio/ogg"}, {"pdf", "application/pdf"},
      {"png", "image/png"}, {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"rar", "application/vnd.rar"}, {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},
      {"tar", "application/x-tar"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"txt", "text/plain"},
      {"vcf", "text/vcard"}, {"wav", "audio/wav"}, {"webm", "video/webm"}, {"webp", "image/webp"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}, {"xml", "application/xml"},
      {"zip", "application/zip"},
  };
  // The extension is whatever follows the last dot, compared in lowercase: "Report.PDF" gives
  // application/pdf and "a.tar.gz" gives application/gzip; no dot or an unknown extension gives an
  // empty string.
  const std::size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto it = kTypes.find(base::asciiLower(filename.substr(dot + 1)));
  return it == kTypes.end() ? std::string() : it->second;
}

base::Result<OutgoingMessage> buildOutgoingMessage(const Outgoing& in) {
  ensureMimeInit();
  GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  OutgoingMessage out;

  // From is built from the single in.From, so a From without an e-mail leaves that header out.
  addAddresses(message.get(), GMIME_ADDRESS_TYPE_FROM, {in.From});
  addAddresses(message.get(), GMIME_ADDRESS_TYPE_TO, in.To);
  addAddresses(message.get(), GMIME_ADDRESS_TYPE_CC, in.Cc);
  g_mime_message_set_subject(message.get(), headerSafe(in.Subject).c_str(), "utf-8");

  GPtr<GMimeObject> body(bodyOf(in));
  // Without attachments the body is the top-level part; with them it is the first child of
  // multipart/mixed, followed by the attachments in input order.
  if (in.Attachments.empty()) {
    g_mime_message_set_mime_part(message.get(), body.get());
  } else {
    GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), body.get());
    for (std::size_t i = 0; i < in.Attachments.size(); ++i) {
      BASE_TRY(auto part, attachmentPart(in.Attachments[i], static_cast<int>(i + 1)));
      GPtr<GMimeObject> owned(part);
      g_mime_multipart_add(mixed.get(), owned.get());
    }
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  }

  // A caller-supplied ID is checked like a generated one, and a failure returns before anything is
  // written.
  out.messageID = in.MessageID.empty() ? newMessageID() : in.MessageID;
  if (!validMessageID(out.messageID)) {
    return fail(errorf("mail: write message: invalid Message-ID {}", base::quoted(out.messageID)));
  }
  g_mime_message_set_message_id(message.get(), out.messageID.c_str());
  // A zero Date means the current time.
  setHeader(message.get(), "Date", base::formatRFC5322(in.Date.isZero() ? base::Time::now() : in.Date));
  setHeader(message.get(), "User-Agent", std::string(kUserAgent));
  setHeader(message.get(), "X-Mailer", std::string(kUserAgent));
  if (std::string inReplyTo = formatMessageIDs(in.InReplyTo); !inReplyTo.empty()) {
    setHeader(message.get(), "In-Reply-To", inReplyTo);
  }
  // References falls back to the In-Reply-To list when none are given, so a reply still names its
  // parent there.
  const std::string references = formatMessageIDs(in.References.empty() ? in.InReplyTo : in.References);
  if (!references.empty()) setHeader(message.get(), "References", references);

  BASE_TRY(out.bytes, writeMessage(GMIME_OBJECT(message.get()), in));

  out.envelopeFrom = trimmed(in.From.Email);
  // Bcc addresses join the envelope recipients but are never written as a header, so other
  // recipients cannot see them; entries with a blank e-mail are skipped and duplicates are kept.
  for (const auto* list : {&in.To, &in.Cc, &in.Bcc}) {
    for (const Address& a : *list) {
      if (std::string email = trimmed(a.Email); !email.empty()) out.recipients.push_back(std::move(email));
    }
  }
  return out;
}

}  // namespace mail
