// Body-structure leaves and the choice of the preview part.
#include "mail/mime/mime.h"

#include "base/text.h"

namespace mail {

namespace {

// A parameter by name, or its RFC 2231 continuation form ("filename*", "filename*0*") when the plain
// one is missing; the value is only used as "some file name is present".
std::string paramOrExtended(const BodyStructure::Params& params, std::string_view name) {
  // A plain parameter that is present but empty counts as missing, and the search falls through to
  // the extended forms.
  std::string value = BodyStructure::param(params, name);
  if (!value.empty()) return value;
  for (const auto& [key, v] : params) {
    // Matches any key that starts with the name followed by "*", for example "filename*" or
    // "filename*1*", and returns the first such value found in parameter order.
    if (key.size() > name.size() && key.starts_with(name) && key[name.size()] == '*') return v;
  }
  return {};
}

// The caller chooses the path, so the same node can be given {1} in collectLeafParts and {} in
// previewPart.
bodyPart makePart(const BodyStructure& node, std::vector<int> path) {
  bodyPart p;
  p.Path = std::move(path);
  p.MediaType = node.type + "/" + node.subtype;
  p.Encoding = base::asciiLower(base::trimSpace(node.encoding));
  p.Charset = BodyStructure::param(node.params, "charset");
  p.Filename = paramOrExtended(node.dispositionParams, "filename");
  // The content-type "name" is used only when no disposition filename, plain or extended, is
  // found.
  if (p.Filename.empty()) p.Filename = paramOrExtended(node.params, "name");
  p.Disposition = base::asciiLower(base::trimSpace(node.disposition.value_or("")));
  p.Size = node.size;
  return p;
}

// path is shared across the recursion: a 1-based child number is pushed before each descent and
// popped after it. A multipart with no children adds no leaves.
void walk(const BodyStructure& node, std::vector<int>& path, std::vector<bodyPart>& out) {
  if (!node.isMultipart()) {
    out.push_back(makePart(node, path));
    return;
  }
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    path.push_back(static_cast<int>(i + 1));
    walk(node.children[i], path, out);
    path.pop_back();
  }
}

}  // namespace

std::vector<bodyPart> collectLeafParts(const BodyStructure& body) {
  std::vector<bodyPart> out;
  if (!body.isMultipart()) {
    // A single-part root gets path {1}, since IMAP calls that body part 1. A multipart root starts
    // from an empty path, so its first child is {1}.
    out.push_back(makePart(body, {1}));
    return out;
  }
  std::vector<int> path;
  walk(body, path, out);
  return out;
}

// A single-part body is accepted only when it is text/plain or text/html; its disposition and
// filename are not checked.
std::optional<bodyPart> previewPart(const BodyStructure* body) {
  if (!body) return std::nullopt;
  if (!body->isMultipart()) {
    bodyPart p = makePart(*body, {});
    if (p.MediaType == "text/plain" || p.MediaType == "text/html") return p;
    return std::nullopt;
  }
  std::optional<bodyPart> html;
  for (bodyPart& p : collectLeafParts(*body)) {
    // Leaves with an attachment disposition or any filename are skipped. text/plain returns at
    // once, while only the first eligible text/html leaf is kept as the fallback.
    if (p.Disposition == "attachment" || !p.Filename.empty()) continue;
    if (p.MediaType == "text/plain") return p;
    if (p.MediaType == "text/html" && !html) html = std::move(p);
  }
  return html;
}

bool bodyStructureHasAttachments(const BodyStructure& body) {
  for (const bodyPart& p : collectLeafParts(body)) {
    // Uses the same attachment test as previewPart, so a leaf skipped there always counts as an
    // attachment here.
    if (p.Disposition == "attachment" || !p.Filename.empty()) return true;
  }
  return false;
}

// For example, {1, 2} becomes "1.2" and {3} becomes "3".
std::string pathString(const std::vector<int>& path) {
  std::string out;
  for (int n : path) {
    if (!out.empty()) out += '.';
    out += std::to_string(n);
  }
  return out;
}

}  // namespace mail
