// libcurl behind httpDo: a multi handle per request so that cancellation wakes the wait at once,
// redirects followed here so that the policy sees every hop.
#include "net/http_client.h"

#include <algorithm>
#include <memory>

#include "net/curl_handles.h"

namespace net {

using base::Error;
using base::errorf;
using base::fail;

namespace {

// Where writeBody puts the body: body points into the response being built, cap 0 means no limit,
// and truncated lets run tell its own deliberate stop apart from a real write failure.
struct BodySink {
  std::string* body;
  std::size_t cap;
  bool truncated = false;
};

// Appends what fits under the cap. Example: cap 10, body holding 8, a 5-byte chunk: room is 2, 2
// bytes are appended, truncated is set and curl is told to stop. A chunk that fills the cap
// exactly is accepted; truncated is set only when the server sends more.
size_t writeBody(char* data, size_t size, size_t count, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  const std::size_t n = size * count;
  if (sink->cap == 0) {
    sink->body->append(data, n);
    return n;
  }
  // Room is what the cap still allows, zero once the body has reached it.
  const std::size_t room = sink->cap - std::min(sink->cap, sink->body->size());
  sink->body->append(data, std::min(room, n));
  if (n > room) {
    sink->truncated = true;
    return CURL_WRITEFUNC_ERROR;  // stop reading: the rest is never wanted
  }
  return n;
}

// Notes the empty line that ends a response head: curl reports a head cut off by the server's hang-up
// as a complete answer with whatever status line it got.
size_t noteHeaderLine(char* data, size_t size, size_t count, void* userdata) {
  // curl hands over one whole header line per call, line ending included.
  const std::string_view line(data, size * count);
  // userdata is the Transfer's headEnded_ flag; any blank line sets it.
  if (line == "\r\n" || line == "\n") *static_cast<bool*>(userdata) = true;
  return size * count;
}

// What one transfer reports back to httpDo: the status, the Location target curl gives for a
// redirect answer, and the URL that answered.
struct Hop {
  int status = 0;
  std::string redirectURL;
  std::string effectiveURL;
};

// One request to one URL with no redirects followed. It owns the error buffer, the header list and
// the connect-to list that curl points at, so it must live until run returns.
class Transfer final {
 public:
  Transfer(const HTTPRequest& request, const HTTPOptions& options, BodySink* sink)
      : request_(request), options_(options), sink_(sink) {}

  // Creates the handles, configures them, drives the multi handle until curl reports the transfer
  // done or the context ends, then turns the outcome into a Hop or an error.
  base::Result<Hop> run(const base::Context& ctx) {
    EasyHandle easy(curl().easy_init());
    MultiHandle multi(curl().multi_init());
    if (!easy || !multi) return fail(Error("http: cannot create a transfer"));
    if (Error e = configure(easy.get()); e) return fail(e);

    // Cancellation interrupts the poll below at once; deadlines bound each wait. curl gives up its
    // wake-up pipe silently when it has no descriptors for it, and one wake-up now tells.
    CURLM* rawMulti = multi.get();
    if (curl().multi_wakeup(rawMulti) != CURLM_OK) return fail(Error("http: cancellation wake-up unavailable"));
    // Declared after the multi handle, so it is destroyed before the handle its callback wakes.
    auto subscription = ctx.onCancel([rawMulti] { curl().multi_wakeup(rawMulti); });
    if (CURLMcode rc = curl().multi_add_handle(rawMulti, easy.get()); rc != CURLM_OK) {
      return fail(errorf("{} {}: {}", request_.method, request_.url, curl().multi_strerror(rc)));
    }
    CURLcode result = CURLE_OK;
    // Only a transfer that curl reported done has a result; anything else is a failure, never a
    // response with status 0.
    bool finished = false;
    std::string failure = "transfer ended without a result";
    while (!finished) {
      // Checked at the top of every round, so a cancellation that woke the poll ends the request
      // at once; the easy handle is taken off the multi handle before either is cleaned up.
      if (Error e = ctx.err(); e) {
        curl().multi_remove_handle(rawMulti, easy.get());
        return fail(e);
      }
      int running = 0;
      if (CURLMcode rc = curl().multi_perform(rawMulti, &running); rc != CURLM_OK) {
        failure = curl().multi_strerror(rc);
        break;
      }
      int queued = 0;
      // Drains every queued message; only a CURLMSG_DONE one carries the transfer's result.
      while (CURLMsg* msg = curl().multi_info_read(rawMulti, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          finished = true;
        }
      }
      // Nothing running and no DONE message leaves finished false, which is reported as "transfer
      // ended without a result".
      if (finished || running == 0) break;
      int waitMs = 1000;
      // With a deadline the wait ends just after it. Example: 250.4 ms left truncates to 250, plus
      // 1 gives 251; a passed deadline clamps to 0. Without a deadline, at most one second.
      if (auto left = ctx.remaining()) {
        waitMs = static_cast<int>(std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*left).count() + 1, 0, 1000));
      }
      curl().multi_poll(rawMulti, nullptr, 0, waitMs, nullptr);
    }
    curl().multi_remove_handle(rawMulti, easy.get());
    // A timeout or cancellation may be what ended curl's transfer, so the context's error takes
    // precedence over curl's result.
    if (Error e = ctx.err(); e) return fail(e);
    if (!finished) return fail(errorf("{} {}: {}", request_.method, request_.url, failure));
    // A write error that writeBody caused by reaching the cap is a success: the body holds
    // maxBodyBytes and the response is marked truncated.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && sink_->truncated)) {
      // errorBuffer_ starts zeroed, so a non-zero first byte means curl wrote a detailed message;
      // otherwise the code's generic text is used.
      const std::string reason = errorBuffer_[0] ? errorBuffer_ : curl().easy_strerror(result);
      return fail(errorf("{} {}: {}", request_.method, request_.url, reason));
    }
    if (!headEnded_) {
      return fail(errorf("{} {}: connection closed before the end of the response head", request_.method, request_.url));
    }
    Hop hop;
    long status = 0;
    curl().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // A status outside 100-999 is no HTTP answer, whatever curl made of the bytes.
    if (status < 100 || status > 999) {
      return fail(errorf("{} {}: no valid HTTP status in the answer", request_.method, request_.url));
    }
    hop.status = static_cast<int>(status);
    char* location = nullptr;
    // With following turned off, curl reports a redirect's target as an absolute URL without going
    // there; httpDo decides whether to follow it.
    if (curl().easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      hop.redirectURL = location;
    }
    char* effective = nullptr;
    if (curl().easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      hop.effectiveURL = effective;
    }
    return hop;
  }

 private:
  // Sets every option before the handle joins the multi handle; a header that would break the
  // request head fails the whole request before anything is sent.
  Error configure(CURL* h) {
    curl().easy_setopt(h, CURLOPT_URL, request_.url.c_str());
    curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by httpDo so that the policy sees each hop.
    curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty string makes curl offer every encoding it supports and decode the body, so the cap
    // counts decoded bytes.
    curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl().easy_setopt(h, CURLOPT_WRITEDATA, sink_);
    curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, noteHeaderLine);
    curl().easy_setopt(h, CURLOPT_HEADERDATA, &headEnded_);
    if (!options_.userAgent.empty()) curl().easy_setopt(h, CURLOPT_USERAGENT, options_.userAgent.c_str());
    addTrustAnchors(h, &options_.extraCAFile);
    if (request_.method == "GET") {
      curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      // Other methods with a body, such as PUT, go as a POST with the method name replaced.
      if (request_.method != "POST") curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
      curl().easy_setopt(h, CURLOPT_POST, 1L);
      // curl reads the body from request_ without copying it, so the request must outlive the
      // transfer.
      curl().easy_setopt(h, CURLOPT_POSTFIELDS, request_.body.data());
      curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    }
    curl_slist* headers = nullptr;
    // curl would otherwise ask for "100-continue" before larger bodies and wait for it.
    headers = curl().slist_append(headers, "Expect:");
    for (const auto& [name, value] : request_.headers) {
      // A CR or LF in a name or value, or a colon in a name, would let one header inject others;
      // the list built so far is freed before failing.
      if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
        curl().slist_free_all(headers);
        return errorf("http: invalid header {}", name);
      }
      headers = curl().slist_append(headers, (name + ": " + value).c_str());
    }
    // Owned by the Transfer because curl uses the list for the whole transfer without copying it.
    headers_.reset(headers);
    curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
    connectTo_ = applyConnectTo(h, options_.connectTo);
    return {};
  }

  // Both refer to httpDo's locals, which outlive every Transfer made from them.
  const HTTPRequest& request_;
  const HTTPOptions& options_;
  BodySink* sink_;
  bool headEnded_ = false;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  SlistHandle headers_;
  SlistHandle connectTo_;
};

// Only these statuses are followed; any other status, 300 and 304 included, is returned as the
// response.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

Error defaultRedirectPolicy(int number, std::string_view) {
  // Numbers 1 to 10 pass, so the eleventh redirect ends the request.
  if (number > 10) return Error("stopped after 10 redirects");
  return {};
}

base::Result<HTTPResponse> httpDo(const base::Context& parent, const HTTPRequest& original, const HTTPOptions& options) {
  // curl() dereferences the loaded table, so a failed load is reported here before any handle is
  // made.
  if (auto loaded = curlLibrary(); !loaded) return fail(loaded.error());
  // One context covers every hop, so the timeout bounds the whole redirect chain, not each
  // request.
  const base::Context ctx = options.timeout.count() > 0 ? parent.withTimeout(options.timeout) : parent;
  HTTPRequest request = original;
  for (int redirects = 0;; ++redirects) {
    HTTPResponse response;
    BodySink sink{&response.body, options.maxBodyBytes};
    // A fresh Transfer and sink per hop; the sink writes straight into this hop's response.
    BASE_TRY(auto hop, Transfer(request, options, &sink).run(ctx));
    response.status = hop.status;
    response.truncated = sink.truncated;
    response.url = hop.effectiveURL.empty() ? request.url : hop.effectiveURL;
    // Without a policy, without a redirect status, or without a target, this hop's answer is the
    // result.
    if (!options.checkRedirect || !isRedirect(hop.status) || hop.redirectURL.empty()) return response;
    // The count handed over starts at 1 for the first redirect.
    if (Error e = options.checkRedirect(redirects + 1, hop.redirectURL); e) {
      return fail(errorf("{} {}: {}", request.method, hop.redirectURL, e));
    }
    // 301, 302 and 303 turn any method other than GET or HEAD into a GET; the body and its
    // Content-Type go, while other headers stay.
    if (hop.status != 307 && hop.status != 308 && request.method != "GET" && request.method != "HEAD") {
      request.method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const auto& h) { return h.first == "Content-Type"; });
    }
    // The next round sends the same request, possibly rewritten above, to the absolute target curl
    // reported.
    request.url = hop.redirectURL;
  }
}

}  // namespace net
