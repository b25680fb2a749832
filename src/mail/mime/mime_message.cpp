// parseMessage over GMime: the parser reads the raw bytes in place; this file decides which of its
// results are used, how parts are classified and named, and where the size caps cut.
#include <gmime/gmime.h>

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "mail/mime/mime.h"

namespace mail {

using base::Error;
using base::errorf;
using base::fail;

namespace {

// Deleter for GObject-based GMime objects; a null pointer is ignored.
template <typename T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// Takes ownership of a g_malloc'd string and frees it. Null yields an empty string.
std::string takeString(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// The raw (undecoded, unfolded) value of the first header of that name, or nullopt when absent.
std::optional<std::string> rawHeader(GMimeObject* object, const char* name) {
  // Only the first header of the given name is read. The raw value is unfolded and then trimmed,
  // and it is not RFC 2047 decoded.
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
  if (!header) return std::nullopt;
  const char* raw = g_mime_header_get_raw_value(header);
  return std::string(base::trimSpace(takeString(g_mime_utils_header_unfold(raw ? raw : ""))));
}

void appendAddresses(InternetAddressList* list, std::vector<Address>& out) {
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    // Groups are flattened recursively, so their members appear in place of the group.
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      appendAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    const char* name = internet_address_get_name(a);
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    Address converted{name ? name : "", addr ? addr : ""};
    // An entry with neither a name nor an address is dropped.
    if (converted.Name.empty() && converted.Email.empty()) continue;
    out.push_back(std::move(converted));
  }
}

// Returns nullopt when the header is absent or holds no mailbox, so refreshHeaders keeps the
// summary's value.
std::optional<std::vector<Address>> addressHeader(GMimeObject* object, const char* name) {
  auto raw = rawHeader(object, name);
  if (!raw) return std::nullopt;
  std::vector<Address> out = parseAddressList(*raw);
  if (out.empty()) return std::nullopt;
  return out;
}

// IDs in angle brackets; a value without any is malformed and changes nothing.
std::optional<std::vector<std::string>> idHeader(GMimeObject* object, const char* name) {
  auto raw = rawHeader(object, name);
  // A value with no "<" would otherwise be split into words by parseMessageIDs; it is ignored
  // instead.
  if (!raw || raw->find('<') == std::string::npos) return std::nullopt;
  auto ids = parseMessageIDs(*raw);
  if (ids.empty()) return std::nullopt;
  return ids;
}

void refreshHeaders(GMimeObject* message, Message& m) {
  // Subject is always overwritten; a missing header gives an empty subject.
  m.Subject = decodeHeaderText(rawHeader(message, "Subject").value_or(""));
  if (auto date = rawHeader(message, "Date")) {
    // An unreadable or zero date keeps the summary's date.
    if (auto parsed = parseDateHeader(*date); parsed && !parsed->isZero()) m.Date = *parsed;
  }
  // A missing Message-ID clears the summary's ID. One that is present but has no bracketed ID
  // keeps it.
  if (!rawHeader(message, "Message-ID")) {
    m.MessageID.clear();
  } else if (auto ids = idHeader(message, "Message-ID")) {
    m.MessageID = ids->front();
  }
  if (auto ids = idHeader(message, "In-Reply-To")) m.InReplyTo = ids->front();
  if (auto ids = idHeader(message, "References")) m.References = std::move(*ids);
  if (auto from = addressHeader(message, "From")) m.From = from->front();
  if (auto to = addressHeader(message, "To")) m.To = std::move(*to);
  if (auto cc = addressHeader(message, "Cc")) m.Cc = std::move(*cc);
}

// RFC 2045 token: printable ASCII without space and tspecials.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes up to and including space, DEL and above, and all tspecials fail. "/" is among them,
    // so the type and subtype are checked separately.
    if (byte <= 0x20 || byte >= 0x7F || std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The header value without RFC 822 comments ("(...)", nested, outside quoted strings).
std::string withoutComments(std::string_view value) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A backslash escapes the next byte only inside a quoted string or a comment. In a quoted
    // string both bytes are kept; in a comment both are dropped.
    if (c == '\\' && (quoted || depth > 0) && i + 1 < value.size()) {
      if (depth == 0) out.append(value.substr(i, 2));
      ++i;
    } else if (depth == 0 && c == '"') {
      quoted = !quoted;
      out += c;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

// The lower-case type/subtype a leaf declares. A Content-Type that is there but does not read as
// "token/token" ("text", "text/", empty) is the RFC 2045 section 5.2 default, text/plain; the library
// would make such a body application/octet-stream, an attachment. A missing header keeps the
// library's default, which knows the context (message/rfc822 inside a digest).
std::string declaredMediaType(GMimeObject* object) {
  if (auto raw = rawHeader(object, "Content-Type")) {
    const std::string value = withoutComments(*raw);
    // Only the text before the first ";" is checked, so parameters never decide the type. For
    // example, " text ; charset=x" gives "text", which has no slash, so the result is text/plain.
    const std::string_view typeText = base::trimAsciiSpace(std::string_view(value).substr(0, value.find(';')));
    const std::size_t slash = typeText.find('/');
    if (slash == std::string_view::npos || !isToken(base::trimAsciiSpace(typeText.substr(0, slash))) ||
        !isToken(base::trimAsciiSpace(typeText.substr(slash + 1)))) {
      return "text/plain";
    }
  }
  // A well-formed or absent header takes the library's type, lower-cased; a null content type also
  // yields text/plain.
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return base::asciiLower(
      base::trimSpace(type ? takeString(g_mime_content_type_get_mime_type(type)) : std::string("text/plain")));
}

// The decoded content of a leaf, at most `limit` bytes of it.
std::string leafContent(GMimeObject* object, std::size_t limit) {
  GPtr<GMimeStream> sink(g_mime_stream_mem_new());
  // A plain part yields its content with the transfer encoding undone. Other leaves, such as an
  // embedded message, are written out whole.
  if (GMIME_IS_PART(object)) {
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object))) {
      g_mime_data_wrapper_write_to_stream(content, sink.get());
    }
  } else {
    g_mime_object_write_content_to_stream(object, nullptr, sink.get());
  }
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  // The whole content is written to memory first, and only the copy returned is cut to limit
  // bytes.
  return std::string(reinterpret_cast<const char*>(bytes->data), std::min<std::size_t>(bytes->len, limit));
}

std::string textContent(GMimeObject* object) {
  // Up to four times the text cap is read before conversion. The UTF-8 result of a conversion is
  // capped at kMaxTextPartBytes.
  std::string bytes = leafContent(object, static_cast<std::size_t>(kMaxTextPartBytes) * 4);
  const char* declared = g_mime_object_get_content_type_parameter(object, "charset");
  const std::string charset = base::asciiLower(base::trimSpace(declared ? declared : ""));
  // Unconverted bytes are returned cut to the cap in three cases: no charset, UTF-8 or US-ASCII,
  // or a conversion that yields nothing.
  if (!charset.empty() && charset != "utf-8" && charset != "us-ascii") {
    if (auto converted = convertToUTF8(bytes, charset, static_cast<std::size_t>(kMaxTextPartBytes))) {
      return std::move(*converted);
    }
  }
  if (bytes.size() > static_cast<std::size_t>(kMaxTextPartBytes)) bytes.resize(kMaxTextPartBytes);
  return bytes;
}

class PartWalker {
 public:
  PartWalker(Message& m, std::vector<bodyPart> leaves) : m_(m), leaves_(std::move(leaves)) {}

  // Children are visited in order and depth-first, and anything nested deeper than 64 levels is
  // dropped silently. The part numbers come from this order matching collectLeafParts.
  void walk(GMimeObject* object, int depth) {
    if (!object || depth > 64) return;  // deeper nesting is not mail anyone wrote
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      const int n = g_mime_multipart_get_count(multipart);
      for (int i = 0; i < n; ++i) walk(g_mime_multipart_get_part(multipart, i), depth + 1);
      return;
    }
    leaf(object);
  }

  bool addedAttachments() const { return added_; }

 private:
  void leaf(GMimeObject* object) {
    // The leaf's position in walk order indexes leaves_, so leaves skipped or added by either
    // traversal shift every later Part number.
    const std::size_t index = leafIndex_++;
    std::string mediaType = declaredMediaType(object);
    if (mediaType.empty()) mediaType = "application/octet-stream";
    GMimeContentDisposition* dispositionHeader = g_mime_object_get_content_disposition(object);
    const char* dispositionValue =
        dispositionHeader ? g_mime_content_disposition_get_disposition(dispositionHeader) : nullptr;
    const std::string disposition = base::asciiLower(base::trimSpace(dispositionValue ? dispositionValue : ""));
    const bool inlineKind = disposition == "inline" || (disposition != "attachment" && mediaType.starts_with("text/"));

    const char* cid = g_mime_object_get_header(object, "Content-ID");
    std::string contentID(base::trimSpace(cid ? cid : ""));
    const std::size_t first = contentID.find_first_not_of("<>");
    // All leading and trailing "<" and ">" characters are stripped. For example, "<a@b>" gives
    // "a@b", and "<>" gives empty.
    contentID = first == std::string::npos ? "" : contentID.substr(first, contentID.find_last_not_of("<>") - first + 1);

    if (inlineKind && (mediaType == "text/plain" || mediaType == "text/html")) {
      std::string text = textContent(object);
      // Only the first inline text/plain and the first inline text/html become bodies. Later ones
      // are still read and then discarded, and they never become attachments.
      bool& seen = mediaType == "text/plain" ? seenText_ : seenHTML_;
      if (!seen) {
        (mediaType == "text/plain" ? m_.Text : m_.HTML) = std::move(text);
        seen = true;
      }
      return;
    }

    Attachment a;
    a.Part = index < leaves_.size() ? pathString(leaves_[index].Path) : "";
    a.ContentType = mediaType;
    a.ContentID = contentID;
    if (inlineKind) {
      a.Inline = true;
    } else {
      // A non-text leaf counts as inline when it has a Content-ID, or when its disposition starts
      // with "inline", for example "inline-foo". Its name is read from the disposition filename,
      // then from the content-type name.
      a.Inline = !contentID.empty() || disposition.starts_with("inline");
      const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
      if (!name || !*name) name = g_mime_object_get_content_type_parameter(object, "name");
      a.Filename = std::string(base::trimSpace(name ? name : ""));
    }
    std::string data = leafContent(object, static_cast<std::size_t>(kMaxAttachmentBytes));
    // The total cap cuts across parts. For example, after 40 MiB kept, a 20 MiB part keeps 10 MiB,
    // and every later part keeps 0 bytes but is still listed.
    const std::int64_t room = std::max<std::int64_t>(0, kMaxAttachmentsTotal - total_);
    const std::int64_t kept = std::min<std::int64_t>(static_cast<std::int64_t>(data.size()), room);
    data.resize(static_cast<std::size_t>(kept));
    a.Data = std::move(data);
    a.Size = kept;
    if (a.Filename.empty()) {
      // Inline leaves are never given a parsed filename, so they take their Content-ID when it is
      // set. Otherwise the name is numbered from 1 by list position, for example "attachment-3"
      // for the third attachment.
      a.Filename = a.Inline && !contentID.empty() ? contentID : "attachment-" + std::to_string(m_.Attachments.size() + 1);
    }
    total_ += kept;
    m_.Attachments.push_back(std::move(a));
    added_ = true;
  }

  // Referenced, not owned: the Message must outlive the walker.
  Message& m_;
  // Empty when parseMessage got no body structure, in which case every Part is empty.
  std::vector<bodyPart> leaves_;
  std::size_t leafIndex_ = 0;
  std::int64_t total_ = 0;
  bool seenText_ = false;
  bool seenHTML_ = false;
  bool added_ = false;
};

}  // namespace

std::vector<Address> parseAddressList(std::string_view text) {
  ensureMimeInit();
  // Encoded-word charsets are remapped before GMime sees them, so GB2312 and GBK labels are
  // decoded as GB18030.
  const std::string remapped = remapEncodedWordCharsets(text);
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, remapped.c_str()));
  std::vector<Address> out;
  if (list) appendAddresses(list.get(), out);
  return out;
}

std::string rawHeaderBlock(std::string_view raw) {
  // The CRLF form is searched for first, even when a bare "\n\n" occurs earlier in the text.
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) end = raw.find("\n\n");
  if (end == std::string_view::npos) end = raw.size();
  return std::string(raw.substr(0, std::min(end, kMaxRawHeaderBytes)));
}

base::Result<Message> parseMessage(std::string_view raw, const BodyStructure* body,
                                   const MessageSummary& summary) {
  ensureMimeInit();
  // Whitespace-only input is rejected before the parser is built.
  if (base::trimSpace(raw).empty()) return fail(Error("mail: parse message: empty message"));
  // The stream reads our bytes in place (it does not own them); the parser keeps offsets into it.
  GByteArray view{reinterpret_cast<guint8*>(const_cast<char*>(raw.data())), static_cast<guint>(raw.size())};
  GPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream.get()), &view);
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  // The parts' content is read later by PartWalker through this stream and view. Both are declared
  // before the message, so they are destroyed after it.
  g_mime_parser_set_persist_stream(parser.get(), TRUE);
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return fail(Error("mail: parse message: no message headers found"));

  Message m;
  // Only the summary part is assigned. The headers refreshed next override it field by field
  // wherever they parse.
  static_cast<MessageSummary&>(m) = summary;
  m.RawHeaders = rawHeaderBlock(raw);
  refreshHeaders(GMIME_OBJECT(message.get()), m);

  // With no body structure, the walker gets no leaves, and every attachment's Part stays empty.
  PartWalker walker(m, body ? collectLeafParts(*body) : std::vector<bodyPart>());
  walker.walk(g_mime_message_get_mime_part(message.get()), 0);
  // HasAttachments is only ever set here, never cleared, so a summary that already said true stays
  // true.
  if (walker.addedAttachments()) m.HasAttachments = true;
  return m;
}

}  // namespace mail
