#include "agent/daemon/http_engine.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <climits>
#include <cstdlib>

namespace ml::agentd {
namespace {

constexpr std::string_view kCanceled = "context canceled";

CURLM* asMulti(void* multi) {
  return static_cast<CURLM*>(multi);
}

void initialiseCurlOnce() {
  static const bool initialised = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
    return true;
  }();
  (void)initialised;
}

// curl reads no_proxy before NO_PROXY; an empty one counts as unset.
std::string_view noProxyFromEnvironment() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string failurePrefix(const std::string& url) {
  return "Post \"" + url + "\": ";
}

}  // namespace

std::string noProxyHosts(std::string_view fromEnvironment) {
  // A lone "*" turns proxies off for every host; in a list curl would read it as a host name.
  if (fromEnvironment == "*") return "*";
  std::string hosts = "localhost,127.0.0.0/8,::1";
  if (!fromEnvironment.empty()) hosts.append(",").append(fromEnvironment);
  return hosts;
}

struct HttpEngine::Transfer {
  std::uint64_t id = 0;
  HttpRequest request;
  Completion completion;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  std::size_t maxBodyBytes = 0;
  std::size_t bodyBytes = 0;  // kept or not
  bool oversized = false;

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  static std::size_t receive(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::size_t bytes = size * count;
    transfer->bodyBytes += bytes;
    if (transfer->bodyBytes > transfer->maxBodyBytes) {
      transfer->oversized = true;
      return 0;  // ends the transfer
    }
    if (transfer->request.keepBody) transfer->response.body.append(data, bytes);
    return bytes;
  }

  Error failure(std::string_view cause) const {
    return Error{failurePrefix(request.url) + std::string(cause)};
  }
};

HttpEngine::HttpEngine(std::chrono::milliseconds timeout, std::size_t maxBodyBytes)
    : timeout_(timeout),
      maxBodyBytes_(maxBodyBytes),
      noProxy_(noProxyHosts(noProxyFromEnvironment())) {
  initialiseCurlOnce();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) std::abort();
  thread_ = std::thread([this] { run(); });
}

HttpEngine::~HttpEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(asMulti(multi_));
  thread_.join();
  for (auto& [id, transfer] : active_) curl_multi_remove_handle(asMulti(multi_), transfer->easy);
  active_.clear();
  curl_multi_cleanup(asMulti(multi_));
}

asio::awaitable<HttpOutcome> HttpEngine::post(HttpRequest request, Lifetime& lifetime) {
  // Checked before submitting: once submitted, the engine thread may send the request before a
  // cancellation reaches it.
  if (lifetime.cancelled())
    co_return HttpOutcome{Error{failurePrefix(request.url) + std::string(kCanceled)}, {}};
  auto executor = co_await asio::this_coro::executor;
  Lifetime::Subscription cancellation;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpOutcome)>(
      [&](auto handler) {
        // The handler is move-only; the engine thread holds it through a shared pointer and
        // hands it back to the event loop to run.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        const std::uint64_t id =
            submit(std::move(request), [shared, executor](HttpOutcome outcome) {
              asio::post(executor, [shared, outcome = std::move(outcome)]() mutable {
                (*shared)(std::move(outcome));
              });
            });
        cancellation = lifetime.subscribe([this, id] { requestCancel(id); });
      },
      asio::use_awaitable);
}

std::uint64_t HttpEngine::submit(HttpRequest request, Completion completion) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  transfer->maxBodyBytes = maxBodyBytes_;
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = transfer->id = nextId_++;
    submitted_.push_back(std::move(transfer));
  }
  curl_multi_wakeup(asMulti(multi_));
  return id;
}

void HttpEngine::requestCancel(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    cancelRequests_.push_back(id);
  }
  curl_multi_wakeup(asMulti(multi_));
}

void HttpEngine::run() {
  // Waits are ended by curl's own timers or by a wake-up for new work, never by polling.
  constexpr int kIdleWaitMs = INT_MAX;
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> submitted;
    std::vector<std::uint64_t> cancelRequests;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      submitted.swap(submitted_);
      cancelRequests.swap(cancelRequests_);
    }
    for (auto& transfer : submitted) begin(std::move(transfer));
    for (std::uint64_t id : cancelRequests) {
      if (auto found = active_.find(id); found != active_.end()) {
        finish(id, HttpOutcome{found->second->failure(kCanceled), {}});
      }
    }
    int running = 0;
    curl_multi_perform(asMulti(multi_), &running);
    collectFinished();
    curl_multi_poll(asMulti(multi_), nullptr, 0, kIdleWaitMs, nullptr);
  }
}

void HttpEngine::begin(std::unique_ptr<Transfer> transfer) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    transfer->completion(HttpOutcome{transfer->failure("cannot create transfer"), {}});
    return;
  }
  transfer->easy = easy;
  for (const auto& header : transfer->request.headers) {
    transfer->headers = curl_slist_append(transfer->headers, header.c_str());
  }
  // libcurl would otherwise announce large bodies with "Expect: 100-continue" and wait a round
  // trip before sending them.
  transfer->headers = curl_slist_append(transfer->headers, "Expect:");

  const auto& request = transfer->request;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy_.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::receive);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());

  if (curl_multi_add_handle(asMulti(multi_), easy) != CURLM_OK) {
    transfer->completion(HttpOutcome{transfer->failure("cannot start transfer"), {}});
    return;
  }
  const std::uint64_t id = transfer->id;
  active_.emplace(id, std::move(transfer));
}

void HttpEngine::finish(std::uint64_t id, HttpOutcome outcome) {
  auto found = active_.find(id);
  std::unique_ptr<Transfer> transfer = std::move(found->second);
  active_.erase(found);
  curl_multi_remove_handle(asMulti(multi_), transfer->easy);
  transfer->completion(std::move(outcome));
}

void HttpEngine::collectFinished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(asMulti(multi_), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message is invalid once its handle is removed: take what is needed first.
    const CURLcode result = message->data.result;
    Transfer* transfer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    HttpOutcome outcome;
    if (result == CURLE_OK) {
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &outcome.response.status);
      outcome.response.body = std::move(transfer->response.body);
    } else if (transfer->oversized) {
      outcome.error = transfer->failure(
          fmt::format("answer body larger than {} bytes", transfer->maxBodyBytes));
    } else {
      outcome.error =
          transfer->failure(transfer->errorText[0] != '\0' ? std::string_view(transfer->errorText)
                                                           : curl_easy_strerror(result));
    }
    finish(transfer->id, std::move(outcome));
  }
}

}  // namespace ml::agentd
