#include "agent/daemon/control_plane_client.h"

#include <fmt/format.h>

#include "agent/common/action.h"
#include "agent/daemon/curl_handles.h"
#include "agent/daemon/limits.h"

namespace ml::agentd {
namespace {

constexpr std::string_view kBuildRequest = "build request: ";
constexpr std::string_view kDoRequest = "do request: ";
constexpr std::string_view kDecodeResponse = "decode response: ";

// A URL that cannot be parsed cannot become a request; a scheme that parses but that the
// transport does not speak fails only when the request is sent.
std::optional<Error> checkURL(const std::string& url) {
  const CurlURL handle(curl_url());
  if (!handle) return Error{"out of memory"};
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  // By its number: curl_url_strerror is younger (7.80) than some libcurl that macOS ships.
  if (code != CURLUE_OK) {
    return Error{
        fmt::format("parse \"{}\": invalid URL (CURLUcode {})", url, static_cast<int>(code))};
  }
  return std::nullopt;
}

Error statusError(long status) {
  return Error{fmt::format("control plane status {}", status)};
}

}  // namespace

InspectResponse failClosedInspect(std::string_view reason) {
  InspectResponse response;
  response.Action = actionWord(Action::block);
  response.Message = std::string(kFailClosedPrefix) + std::string(reason);
  return response;
}

ControlPlaneClient::ControlPlaneClient(asio::io_context& io, std::string baseURL, std::string token,
                                       std::chrono::milliseconds requestTimeout, std::string caFile,
                                       SteadyClock clock)
    : baseURL_(std::move(baseURL)),
      token_(std::move(token)),
      requestTimeout_(requestTimeout),
      clock_(std::move(clock)),
      httpClient_(io, requestTimeout, kMaxAnswerBytes, std::move(caFile)) {}

Result<std::string> ControlPlaneClient::requestURL(std::string_view path) const {
  std::string url = baseURL_ + std::string(path);
  if (auto error = checkURL(url)) return wrapError(kBuildRequest, *error);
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
  HttpOutcome outcome = co_await httpClient_.post(std::move(request), lifetime);
  if (outcome.error) co_return wrapError(kDoRequest, *outcome.error);
  co_return Answer{std::move(outcome.response), std::move(url), deadline};
}

std::optional<Error> ControlPlaneClient::pastDeadline(const Answer& answer) const {
  if (clock_() <= answer.deadline) return std::nullopt;
  return Error{fmt::format("{}Post \"{}\": timed out after {} ms, decoding included", kDoRequest,
                           answer.url, requestTimeout_.count())};
}

asio::awaitable<InspectOutcome> ControlPlaneClient::Inspect(Lifetime& lifetime,
                                                            InspectRequest request) {
  const auto& url = inspectURL_;
  if (!url) co_return InspectOutcome{failClosedInspect("internal error"), url.error()};
  auto answer =
      co_await send(lifetime, *url, json::encode(request, json::Escaping::html), Body::read);
  if (!answer)
    co_return InspectOutcome{failClosedInspect("control plane unreachable"), answer.error()};
  auto decoded = json::decode<InspectResponse>(answer->response.body, json::Framing::firstValue);
  if (auto late = pastDeadline(*answer))
    co_return InspectOutcome{failClosedInspect("control plane unreachable"), std::move(*late)};
  if (!decoded) {
    co_return InspectOutcome{failClosedInspect("malformed control plane response"),
                             wrapError(kDecodeResponse, decoded.error())};
  }
  const long status = answer->response.status;
  if (status < 400 || !decoded->Action.empty())
    co_return InspectOutcome{std::move(*decoded), std::nullopt};
  co_return InspectOutcome{failClosedInspect(fmt::format("control plane returned {}", status)),
                           statusError(status)};
}

asio::awaitable<std::optional<Error>> ControlPlaneClient::post(Lifetime& lifetime,
                                                               const Result<std::string>& url,
                                                               std::string body) {
  if (!url) co_return url.error();
  auto answer = co_await send(lifetime, *url, std::move(body), Body::discard);
  if (!answer) co_return answer.error();
  if (answer->response.status >= 400) co_return statusError(answer->response.status);
  co_return std::nullopt;
}

asio::awaitable<std::optional<Error>> ControlPlaneClient::Alert(Lifetime& lifetime,
                                                                AlertRequest request) {
  co_return co_await post(lifetime, alertURL_, json::encode(request, json::Escaping::html));
}

asio::awaitable<std::optional<Error>> ControlPlaneClient::ReportBlocked(Lifetime& lifetime,
                                                                        BlockedSendReport report) {
  co_return co_await post(lifetime, blockedURL_, json::encode(report, json::Escaping::html));
}

asio::awaitable<UnmaskOutcome> ControlPlaneClient::Unmask(Lifetime& lifetime,
                                                          UnmaskRequest request) {
  const UnmaskResponse unchanged{request.Text};
  const auto& url = unmaskURL_;
  if (!url) co_return UnmaskOutcome{unchanged, url.error()};
  auto answer =
      co_await send(lifetime, *url, json::encode(request, json::Escaping::html), Body::read);
  if (!answer) co_return UnmaskOutcome{unchanged, answer.error()};
  auto decoded = json::decode<UnmaskResponse>(answer->response.body, json::Framing::firstValue);
  if (auto late = pastDeadline(*answer)) co_return UnmaskOutcome{unchanged, std::move(*late)};
  if (!decoded) co_return UnmaskOutcome{unchanged, wrapError(kDecodeResponse, decoded.error())};
  co_return UnmaskOutcome{std::move(*decoded), std::nullopt};
}

}  // namespace ml::agentd
