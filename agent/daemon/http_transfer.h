#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/daemon/curl_handles.h"
#include "agent/daemon/http_messages.h"
#include "common/result.h"

namespace ml::agentd {

// The cause of a failure when the caller's lifetime ends first.
inline constexpr std::string_view kCanceled = "context canceled";

// A failed POST to `url`, worded "Post \"<url>\": <cause>".
Error postFailure(ErrorKind kind, std::string_view url, std::string_view cause);

// The kind of a failed exchange, by curl's result. Whatever went wrong while sending or before a
// whole answer arrived (resolving, connecting, the proxy, TLS, a connection broken off, an answer
// that is not HTTP or is too large, libcurl itself) left the daemon without an answer: the control
// plane was unreachable, unless its time ran out.
ErrorKind curlErrorKind(CURLcode code);

// The scheme of a URL that is not one of HTTP's: all before "://". The engine keeps to HTTP by
// itself, for libcurl's option that would (CURLOPT_PROTOCOLS_STR) is younger (7.85) than the one
// macOS 13.0 to 13.2 ship, which ignores it.
std::optional<std::string_view> schemeOtherThanHttp(std::string_view url);

// What every transfer of an engine shares.
struct TransferSettings {
  std::chrono::milliseconds timeout;
  std::string noProxy;
  std::string caFile;  // empty: the system's certificate authorities
};

// Sets the options of `settings` on a new handle, which keeps them from one transfer to the
// next. The strings of `settings` must outlive the handle.
void applySharedOptions(CURL* easy, const TransferSettings& settings);

// One exchange in flight: the request and the header list curl reads while it runs, the answer as
// it arrives, and curl's text for a failure. It lives at a fixed address from `configure` until
// its handle has left the multi handle, for curl holds pointers into it.
struct HttpTransfer {
  using Completion = std::function<void(Result<HttpResponse>)>;

  std::uint64_t id = 0;
  HttpRequest request;
  Completion completion;
  CurlEasy easy;
  CurlHeaderList headers;
  char errorText[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  std::size_t maxBodyBytes = 0;
  std::size_t bodyBytes = 0;  // kept or not
  bool oversized = false;

  // Sets the options of `easy` that are this request's own.
  void configure();

  // Gives up the handle once it has left the multi handle, without the pointers it held into
  // this transfer.
  CurlEasy detach();

  // What the finished exchange gives its caller, from curl's result.
  Result<HttpResponse> outcome(CURLcode result);

  Error failure(ErrorKind kind, std::string_view cause) const {
    return postFailure(kind, request.url, cause);
  }

 private:
  static std::size_t receive(char* data, std::size_t size, std::size_t count, void* self);
};

}  // namespace ml::agentd
