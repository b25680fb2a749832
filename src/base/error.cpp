// Error values and chain inspection.
#include "base/error.h"

namespace base {

Error::Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), nullptr, {}})) {}

Error::Error(std::string message, Error cause)
    : node_(std::make_shared<Node>(Node{std::move(message), std::move(cause.node_), {}})) {}

const std::string& Error::message() const {
  static const std::string empty;
  return node_ ? node_->message : empty;
}

Error Error::cause() const {
  if (!node_ || !node_->cause) return {};
  // The chain is immutable once built; the const_pointer_cast only lets the handle type match.
  return Error(std::const_pointer_cast<Node>(node_->cause));
}

bool is(const Error& err, const Error& target) {
  if (!target) return !err;
  for (Error e = err; e; e = e.cause()) {
    if (e.sameAs(target)) return true;
  }
  return false;
}

}  // namespace base
