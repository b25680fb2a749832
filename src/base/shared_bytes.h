// Immutable bytes shared by every copy of the value that holds them, so a 25 MiB attachment carried by a
// list, a worker, a compose and its outgoing message is held once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class SharedBytes final {
 public:
  SharedBytes() = default;
  // Takes the bytes over; copies of the result share them.
  SharedBytes(std::string bytes)  // NOLINT(google-explicit-constructor): a value type that stands in for std::string
      : bytes_(bytes.empty() ? nullptr : std::make_shared<const std::string>(std::move(bytes))) {}
  SharedBytes(const char* bytes) : SharedBytes(std::string(bytes)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] const std::string& str() const { return bytes_ ? *bytes_ : none(); }
  [[nodiscard]] std::string_view view() const { return str(); }
  operator std::string_view() const { return str(); }  // NOLINT(google-explicit-constructor)
  [[nodiscard]] std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  // Whether both hold the very same buffer (not merely equal bytes).
  [[nodiscard]] bool sharesWith(const SharedBytes& other) const { return bytes_ && bytes_ == other.bytes_; }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.bytes_ == b.bytes_ || a.view() == b.view(); }
  friend bool operator==(const SharedBytes& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedBytes& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedBytes& a, const char* b) { return a.view() == b; }

 private:
  static const std::string& none() {
    static const std::string nothing;
    return nothing;
  }
  std::shared_ptr<const std::string> bytes_;
};

}  // namespace base
