#include "agent/daemon/control_plane_client.h"

#include <fmt/format.h>

#include "agent/daemon/curl_handles.h"
#include "agent/daemon/limits.h"

namespace ml::agentd {
namespace {

constexpr std::string_view kBuildRequest = "build request: ";
constexpr std::string_view kDoRequest = "do request: ";
constexpr std::string_view kDecodeResponse = "decode response: ";

// A URL that cannot be parsed cannot become a request; a scheme that parses but that the
// transport does not speak fails only when the request is sent. Either failure is the daemon's
// own, of kind system: the URL comes from its settings.
Result<void> checkURL(const std::string& url) {
  const CurlURL handle(curl_url());
  if (!handle) return Error{ErrorKind::system, "out of memory"};
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  // By its number: curl_url_strerror is younger (7.80) than some libcurl that macOS ships.
  if (code != CURLUE_OK) {
    return Error{ErrorKind::system, fmt::format("parse \"{}\": invalid URL (CURLUcode {})", url,
                                                static_cast<int>(code))};
  }
  return {};
}

Error statusError(long status) {
  return Error{ErrorKind::status, fmt::format("{}{}", kControlPlaneStatus, status)};
}

}  // namespace

Result<std::unique_ptr<ControlPlaneClient>> ControlPlaneClient::create(
    asio::io_context& io, std::string baseURL, std::string token,
    std::chrono::milliseconds requestTimeout, std::string caFile, SteadyClock clock) {
  auto engine = HttpEngine::create(io, requestTimeout, kMaxAnswerBytes, std::move(caFile));
  if (!engine) return engine.error();
  return std::unique_ptr<ControlPlaneClient>(new ControlPlaneClient(
      std::move(*engine), std::move(baseURL), std::move(token), requestTimeout, std::move(clock)));
}

ControlPlaneClient::ControlPlaneClient(std::unique_ptr<HttpEngine> httpClient, std::string baseURL,
                                       std::string token, std::chrono::milliseconds requestTimeout,
                                       SteadyClock clock)
    : httpClient_(std::move(httpClient)),
      baseURL_(std::move(baseURL)),
      token_(std::move(token)),
      requestTimeout_(requestTimeout),
      clock_(std::move(clock)) {}

Result<std::string> ControlPlaneClient::requestURL(std::string_view path) const {
  std::string url = baseURL_ + std::string(path);
  if (auto checked = checkURL(url); !checked) return wrapError(kBuildRequest, checked.error());
  return url;
}

asio::awaitable<Result<ControlPlaneClient::Answer>> ControlPlaneClient::send(Lifetime& lifetime,
                                                                             std::string url,
                                                                             std::string body,
                                                                             Body use) {
  const auto deadline = clock_() + requestTimeout_;
  HttpRequest request;
  request.url = url;
  request.headers = {"Content-Type: application/json", "Authorization: Bearer " + token_};
  request.body = std::move(body);
  request.keepBody = use == Body::read;
  auto response = co_await httpClient_->post(std::move(request), lifetime);
  if (!response) co_return wrapError(kDoRequest, response.error());
  co_return Answer{std::move(*response), std::move(url), deadline};
}

Result<void> ControlPlaneClient::withinDeadline(const Answer& answer) const {
  if (clock_() <= answer.deadline) return {};
  return Error{ErrorKind::timeout,
               fmt::format("{}Post \"{}\": timed out after {} ms, decoding included", kDoRequest,
                           answer.url, requestTimeout_.count())};
}

asio::awaitable<Result<InspectResponse>> ControlPlaneClient::Inspect(Lifetime& lifetime,
                                                                     InspectRequest request) {
  const auto& url = inspectURL_;
  if (!url) co_return url.error();
  auto answer =
      co_await send(lifetime, *url, json::encode(request, json::Escaping::html), Body::read);
  if (!answer) co_return answer.error();
  auto decoded = json::decode<InspectResponse>(answer->response.body, json::Framing::firstValue);
  if (auto inTime = withinDeadline(*answer); !inTime) co_return inTime.error();
  if (!decoded) co_return wrapError(kDecodeResponse, decoded.error());
  const long status = answer->response.status;
  if (status < 400 || !decoded->Action.empty()) co_return std::move(*decoded);
  co_return statusError(status);
}

asio::awaitable<Result<void>> ControlPlaneClient::Post(Lifetime& lifetime, std::string_view path,
                                                       std::string body) {
  auto url = requestURL(path);
  if (!url) co_return url.error();
  auto answer = co_await send(lifetime, std::move(*url), std::move(body), Body::discard);
  if (!answer) co_return answer.error();
  if (answer->response.status >= 400) co_return statusError(answer->response.status);
  co_return Result<void>();
}

asio::awaitable<Result<UnmaskResponse>> ControlPlaneClient::Unmask(Lifetime& lifetime,
                                                                   UnmaskRequest request) {
  const auto& url = unmaskURL_;
  if (!url) co_return url.error();
  auto answer =
      co_await send(lifetime, *url, json::encode(request, json::Escaping::html), Body::read);
  if (!answer) co_return answer.error();
  auto decoded = json::decode<UnmaskResponse>(answer->response.body, json::Framing::firstValue);
  if (auto inTime = withinDeadline(*answer); !inTime) co_return inTime.error();
  if (!decoded) co_return wrapError(kDecodeResponse, decoded.error());
  co_return std::move(*decoded);
}

}  // namespace ml::agentd
