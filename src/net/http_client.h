// A small HTTP(S) client over libcurl: one request at a time, bounded by the caller's context, with a
// redirect policy, a body cap and extra trust anchors.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/connect_rules.h"

namespace net {

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when not empty (or when the method is POST)
};

struct HTTPResponse {
  int status = 0;
  std::string body;        // at most maxBodyBytes of it
  bool truncated = false;  // the server had more than maxBodyBytes; the rest was not read
  std::string url;         // the URL that answered, after redirects
};

// Decides about one redirect before it is followed: number counts from 1 within the request. A
// non-empty error ends the request with that error.
using RedirectPolicy = std::function<base::Error(int number, std::string_view targetURL)>;

// Up to ten redirects of any scheme, as browsers and most clients do.
[[nodiscard]] base::Error defaultRedirectPolicy(int number, std::string_view targetURL);

struct HTTPOptions {
  // The whole request (connection, redirects, body) ends after this; zero leaves only the context.
  std::chrono::milliseconds timeout{0};
  RedirectPolicy checkRedirect = defaultRedirectPolicy;  // null: a redirect answer is returned as it is
  std::size_t maxBodyBytes = 0;                          // 0: no cap
  std::string userAgent;
  // Trust anchors added to the system store (a PEM file); empty: the system store only.
  std::string extraCAFile;
  ConnectRules connectTo;
};

// Runs the request. Transport failures give "METHOD URL: reason"; an ended context gives the
// context's own error. Any HTTP status is a response, not an error. 301, 302 and 303 turn a POST into
// a GET without body; 307 and 308 repeat it.
[[nodiscard]] base::Result<HTTPResponse> httpDo(const base::Context& ctx, const HTTPRequest& request,
                                                const HTTPOptions& options);

}  // namespace net
