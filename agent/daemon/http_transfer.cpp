#include "agent/daemon/http_transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace ml::agentd {

Error postFailure(ErrorKind kind, std::string_view url, std::string_view cause) {
  return Error{kind, fmt::format("Post \"{}\": {}", url, cause)};
}

ErrorKind curlErrorKind(CURLcode code) {
  return code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timeout : ErrorKind::unreachable;
}

std::optional<std::string_view> schemeOtherThanHttp(std::string_view url) {
  const std::string_view scheme = url.substr(0, url.find("://"));
  const auto is = [&](std::string_view name) {
    return std::ranges::equal(scheme, name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
  };
  if (is("http") || is("https")) return std::nullopt;
  return scheme;
}

void applySharedOptions(CURL* easy, const TransferSettings& settings) {
  curl_easy_setopt(easy, CURLOPT_NOPROXY, settings.noProxy.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  // libcurl's defaults, stated: no setting turns verification off.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

void HttpTransfer::configure() {
  for (const auto& header : request.headers) {
    headers.reset(curl_slist_append(headers.release(), header.c_str()));
  }
  // libcurl would otherwise announce large bodies with "Expect: 100-continue" and wait a round
  // trip before sending them.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpTransfer::receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_PRIVATE, this);
}

CurlEasy HttpTransfer::detach() {
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_PRIVATE, nullptr);
  return std::move(easy);
}

std::size_t HttpTransfer::receive(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  const std::size_t bytes = size * count;
  transfer->bodyBytes += bytes;
  if (transfer->bodyBytes > transfer->maxBodyBytes) {
    transfer->oversized = true;
    return 0;  // ends the transfer
  }
  if (transfer->request.keepBody) transfer->response.body.append(data, bytes);
  return bytes;
}

Result<HttpResponse> HttpTransfer::outcome(CURLcode result) {
  if (oversized) {
    return failure(ErrorKind::unreachable,
                   fmt::format("answer body larger than {} bytes", maxBodyBytes));
  }
  if (result != CURLE_OK) {
    return failure(curlErrorKind(result),
                   errorText[0] != '\0' ? std::string_view(errorText) : curl_easy_strerror(result));
  }
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return std::move(response);
}

}  // namespace ml::agentd
