// The accounts file's JSON form, and reading and atomically replacing a small private file.
#include "app/saved_state.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <cstdio>
#include <fstream>
#include <random>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace app {
namespace {

namespace fs = std::filesystem;

// ordered_json keeps keys in insertion order, which is the file's documented order.
using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

OrderedJson encodeServer(const mail::Server& s) {
  OrderedJson j = OrderedJson::object();
  j["Host"] = s.Host;
  j["Port"] = s.Port;
  j["TLS"] = s.TLS;
  return j;
}

OrderedJson encodeAccount(const mail::Account& a) {
  OrderedJson j = OrderedJson::object();
  j["ID"] = a.ID;
  j["Name"] = a.Name;
  j["Email"] = a.Email;
  j["Username"] = a.Username;
  j["Auth"] = a.Auth;
  j["Provider"] = a.Provider;
  j["IMAP"] = encodeServer(a.IMAP);
  j["SMTP"] = encodeServer(a.SMTP);
  return j;
}

// Reads the members of one JSON object into a record; the first problem is kept and later reads do
// nothing, so a reader is a flat list of calls followed by one check.
class ObjectReader {
 public:
  ObjectReader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {
    if (!object_.is_object()) err_ = base::errorf("{}: not an object", where_);
  }

  void text(const char* key, std::string& out) {
    if (const Json* v = member(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        problem(key, "not a string");
      }
    }
  }

  void whole(const char* key, int& out, std::int64_t min, std::int64_t max) {
    const Json* v = member(key);
    if (v == nullptr) return;
    // A whole number that does not fit (or a fraction, or an exponent form) is refused rather than cut.
    std::optional<std::int64_t> n;
    if (v->is_number_unsigned()) {
      if (const auto u = v->get<std::uint64_t>(); u <= static_cast<std::uint64_t>(max)) n = static_cast<std::int64_t>(u);
    } else if (v->is_number_integer()) {
      n = v->get<std::int64_t>();
    }
    if (!n || *n < min || *n > max) return problem(key, "not a whole number in range");
    out = static_cast<int>(*n);
  }

  void flag(const char* key, std::optional<bool>& out) {
    if (const Json* v = member(key)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        problem(key, "not a boolean");
      }
    }
  }

  // The value of key when it is present and not null, after the problems so far; else nullptr.
  [[nodiscard]] const Json* member(const char* key) const {
    if (err_) return nullptr;
    const auto it = object_.find(key);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }

  void problem(const char* key, const char* what) {
    if (!err_) err_ = base::errorf("{}.{}: {}", where_, key, what);
  }
  void fail(base::Error err) {
    if (!err_) err_ = std::move(err);
  }
  [[nodiscard]] const base::Error& error() const { return err_; }
  [[nodiscard]] const std::string& where() const { return where_; }

 private:
  const Json& object_;
  std::string where_;
  base::Error err_;
};

base::Error decodeServer(const Json& j, std::string where, mail::Server& out) {
  ObjectReader r(j, std::move(where));
  r.text("Host", out.Host);
  r.whole("Port", out.Port, 0, 65535);
  r.text("TLS", out.TLS);
  return r.error();
}

base::Error decodeAccount(const Json& j, std::string where, mail::Account& out) {
  ObjectReader r(j, std::move(where));
  r.text("ID", out.ID);
  r.text("Name", out.Name);
  r.text("Email", out.Email);
  r.text("Username", out.Username);
  r.text("Auth", out.Auth);
  r.text("Provider", out.Provider);
  if (const Json* v = r.member("IMAP")) r.fail(decodeServer(*v, r.where() + ".IMAP", out.IMAP));
  if (const Json* v = r.member("SMTP")) r.fail(decodeServer(*v, r.where() + ".SMTP", out.SMTP));
  return r.error();
}

base::Error errnoError(std::string_view step, const std::string& path, int code) {
  return base::errorf("{} {}: {}", step, path, std::strerror(code));
}

}  // namespace

base::Result<std::string> encodeSavedState(const SavedState& state) {
  OrderedJson j = OrderedJson::object();
  j["active_account"] = state.ActiveAccount;
  j["theme_mode"] = state.ThemeMode;
  OrderedJson accounts = OrderedJson::array();
  for (const mail::Account& a : state.Accounts) accounts.push_back(encodeAccount(a));
  j["accounts"] = std::move(accounts);
  if (state.AutoLoadImages) j["auto_load_images"] = *state.AutoLoadImages;
  try {
    return j.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
  } catch (const OrderedJson::exception& e) {
    return base::fail(base::errorf("encode accounts file: {}", e.what()));
  }
}

base::Result<SavedState> decodeSavedState(std::string_view text) {
  // The parser keeps its own stack, so deep nesting costs memory (bounded by the file size), not the
  // call stack.
  const Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return base::fail(base::Error("decode accounts file: not valid JSON"));
  SavedState out;
  ObjectReader r(j, "accounts file");
  r.text("active_account", out.ActiveAccount);
  r.whole("theme_mode", out.ThemeMode, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (const Json* list = r.member("accounts")) {
    if (!list->is_array()) r.problem("accounts", "not an array");
    for (std::size_t i = 0; !r.error() && i < list->size(); ++i) {
      mail::Account a;
      r.fail(decodeAccount((*list)[i], fmt::format("accounts file.accounts[{}]", i), a));
      out.Accounts.push_back(std::move(a));
    }
  }
  r.flag("auto_load_images", out.AutoLoadImages);
  if (r.error()) return base::fail(base::errorf("decode {}", r.error()));
  return out;
}

#ifndef _WIN32

namespace {

// Closes a descriptor on every way out.
struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now, reporting the error that a deferred close would lose.
  int closeNow() { return ::close(std::exchange(fd, -1)); }
};

}  // namespace

base::Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
  // Non-blocking open, so that a pipe or device put in the file's place cannot hang the caller.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd < 0) return base::fail(errnoError("open", path, errno));
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) return base::fail(errnoError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::fail(base::errorf("read {}: not a regular file", path));
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    return base::fail(base::errorf("read {}: larger than {} bytes", path, maxBytes));
  }
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(errnoError("read", path, errno));
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    // The file may grow after fstat.
    if (out.size() > maxBytes) return base::fail(base::errorf("read {}: larger than {} bytes", path, maxBytes));
  }
}

base::Error writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // mkostemp creates the file exclusively (O_EXCL) with mode 0600 and a random suffix, so no other user can
  // guess the name, put a link there or read the bytes while they are written.
  std::string temp = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.fd < 0) return errnoError("create temporary file in", dir.string(), errno);

  const auto abandon = [&](std::string_view step, const std::string& what, int code) {
    if (file.fd >= 0) file.closeNow();
    ::unlink(temp.c_str());
    return errnoError(step, what, code);
  };
  if (::fchmod(file.fd, static_cast<mode_t>(mode)) != 0) return abandon("chmod", temp, errno);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon("write", temp, errno);
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename: otherwise a crash right after it can leave an empty file under the old name.
  if (::fsync(file.fd) != 0) return abandon("sync", temp, errno);
  if (file.closeNow() != 0) return abandon("close", temp, errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("rename over", path, errno);
  // Makes the rename itself durable; the new file is complete either way, so a failure here is not one.
  if (FileDescriptor d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.fd >= 0) ::fsync(d.fd);
  return {};
}

#else  // _WIN32: the same contract with the C library; the rename replaces the target (MoveFileEx).

namespace {
fs::path pathFromUTF8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
}  // namespace

base::Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
  std::error_code ec;
  if (!fs::is_regular_file(pathFromUTF8(path), ec)) return base::fail(base::errorf("read {}: not a regular file", path));
  std::ifstream in(pathFromUTF8(path), std::ios::binary);
  if (!in) return base::fail(base::errorf("open {}: cannot open", path));
  std::string out(maxBytes + 1, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  if (in.bad()) return base::fail(base::errorf("read {}: read error", path));
  out.resize(static_cast<std::size_t>(in.gcount()));
  if (out.size() > maxBytes) return base::fail(base::errorf("read {}: larger than {} bytes", path, maxBytes));
  return out;
}

base::Error writeFileAtomically(const std::string& path, std::string_view bytes, unsigned /*mode*/) {
  const fs::path target = pathFromUTF8(path);
  std::random_device random;
  fs::path temp = target;
  temp += fmt::format(".tmp-{:08x}{:08x}", random(), random());
  std::FILE* f = ::_wfopen(temp.c_str(), L"wbx");  // "x": created exclusively
  if (f == nullptr) return errnoError("create temporary file for", path, errno);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (written && closed) fs::rename(temp, target, ec);
  if (!written || !closed || ec) {
    fs::remove(temp, ec);
    return base::errorf("write {}: failed", path);
  }
  return {};
}

#endif

}  // namespace app
