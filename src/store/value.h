// Dynamically typed SQLite values: what statements bind and what queries return, with tolerant conversions.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace store {

// Bytes stored with the BLOB storage class (text is stored as TEXT).
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One value in one of SQLite's five storage classes. Statements only ever receive values this way;
// no SQL text is built from them.
class Value final {
 public:
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

  Value() = default;  // NULL
  Value(std::nullptr_t) {}
  Value(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T n) : v_(static_cast<std::int64_t>(n)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Blob b) : v_(std::move(b)) {}

  [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  [[nodiscard]] const Storage& storage() const { return v_; }
  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

using Row = std::vector<Value>;

// NULL → empty; blob → its bytes; text → itself; integer → decimal; real → its shortest printed form.
[[nodiscard]] std::string asText(const Value& v);
// NULL → 0; integer → itself; real → truncated toward zero (saturating); text or blob → the leading
// decimal integer it spells (optional sign, saturating), 0 when it spells none.
[[nodiscard]] std::int64_t asInteger(const Value& v);
// The two conversions for a column that a short row may lack: a missing column reads as NULL.
[[nodiscard]] std::string textAt(const Row& row, std::size_t column);
[[nodiscard]] std::int64_t integerAt(const Row& row, std::size_t column);

}  // namespace store
