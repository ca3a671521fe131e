#include "agent/daemon/http_engine.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <asio/async_result.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ml::agentd {
namespace {

constexpr std::string_view kCanceled = "context canceled";

CURLM* asMulti(void* multi) {
  return static_cast<CURLM*>(multi);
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

// The scheme of a URL that is not one of HTTP's: all before "://". The engine keeps to HTTP by
// itself, for libcurl's option that would (CURLOPT_PROTOCOLS_STR) is younger (7.85) than the one
// macOS 13.0 to 13.2 ship, which ignores it.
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

  ~Transfer() { curl_slist_free_all(headers); }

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

// A socket curl asked to have watched. Waits hold it by a shared pointer: when curl is done with
// the socket, the waits still queued find it marked and do nothing.
struct HttpEngine::Watch {
  explicit Watch(asio::io_context& io, int socket) : descriptor(io, socket), socket(socket) {}

  asio::posix::stream_descriptor descriptor;
  const int socket;
  int wanted = CURL_POLL_NONE;
  bool reading = false;
  bool writing = false;
  bool removed = false;

  // curl closes the socket itself; the descriptor only lends it to the reactor.
  void remove() {
    removed = true;
    std::error_code ignored;
    descriptor.cancel(ignored);
    (void)descriptor.release();
  }
};

HttpEngine::HttpEngine(asio::io_context& io, std::chrono::milliseconds timeout,
                       std::size_t maxBodyBytes, std::string caFile)
    : io_(io),
      timeout_(timeout),
      maxBodyBytes_(maxBodyBytes),
      caFile_(std::move(caFile)),
      noProxy_(noProxyHosts(noProxyFromEnvironment())),
      timer_(io),
      idleTimer_(io) {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) {
    throw std::runtime_error(
        fmt::format("cannot initialise libcurl: {}", curl_easy_strerror(initialised)));
  }
  openMulti();
}

HttpEngine::~HttpEngine() {
  *alive_ = false;
  closeMulti();
  for (void* easy : spareEasy_) curl_easy_cleanup(easy);
}

void HttpEngine::openMulti() {
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw std::runtime_error("cannot create a libcurl multi handle");
  CURLM* multi = asMulti(multi_);
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &HttpEngine::onSocket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &HttpEngine::onTimer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
}

void HttpEngine::closeMulti() {
  timer_.cancel();
  timerArmedFor_.reset();
  due_.reset();
  for (auto& [id, transfer] : active_) {
    curl_multi_remove_handle(asMulti(multi_), transfer->easy);
    curl_easy_cleanup(transfer->easy);
  }
  active_.clear();
  // The sockets go back to curl before it closes them, and curl is not to call back meanwhile.
  for (auto& [socket, watch] : watches_) watch->remove();
  watches_.clear();
  curl_multi_setopt(asMulti(multi_), CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(asMulti(multi_), CURLMOPT_TIMERFUNCTION, nullptr);
  curl_multi_cleanup(asMulti(multi_));
  multi_ = nullptr;
}

asio::awaitable<HttpOutcome> HttpEngine::post(HttpRequest request, Lifetime& lifetime) {
  if (lifetime.cancelled())
    co_return HttpOutcome{Error{failurePrefix(request.url) + std::string(kCanceled)}, {}};
  auto executor = co_await asio::this_coro::executor;
  Lifetime::Subscription cancellation;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpOutcome)>(
      [&](auto handler) {
        // The handler is move-only; a shared pointer lets it travel in a std::function. It runs
        // from the event loop's queue, never from inside curl.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto transfer = std::make_unique<Transfer>();
        transfer->id = nextId_++;
        transfer->request = std::move(request);
        transfer->maxBodyBytes = maxBodyBytes_;
        transfer->completion = [shared, executor](HttpOutcome outcome) {
          asio::post(executor, [shared, outcome = std::move(outcome)]() mutable {
            (*shared)(std::move(outcome));
          });
        };
        const std::uint64_t id = transfer->id;
        begin(std::move(transfer));
        cancellation = lifetime.subscribe([this, id] { cancel(id); });
      },
      asio::use_awaitable);
}

void HttpEngine::begin(std::unique_ptr<Transfer> transfer) {
  if (const auto scheme = schemeOtherThanHttp(transfer->request.url)) {
    transfer->completion(HttpOutcome{
        transfer->failure(fmt::format("unsupported protocol scheme \"{}\"", *scheme)), {}});
    return;
  }
  CURL* easy = nullptr;
  if (spareEasy_.empty()) {
    easy = curl_easy_init();
  } else {
    easy = spareEasy_.back();
    spareEasy_.pop_back();
  }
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
  curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy_.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  // libcurl's defaults, stated: no setting turns verification off.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::receive);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());

  if (curl_multi_add_handle(asMulti(multi_), easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    transfer->completion(HttpOutcome{transfer->failure("cannot start transfer"), {}});
    return;
  }
  idleTimer_.cancel();
  active_.emplace(transfer->id, std::move(transfer));
}

void HttpEngine::cancel(std::uint64_t id) {
  if (auto found = active_.find(id); found != active_.end()) {
    finish(id, HttpOutcome{found->second->failure(kCanceled), {}});
  }
}

int HttpEngine::onSocket(void*, int socket, int what, void* self, void*) {
  auto* engine = static_cast<HttpEngine*>(self);
  auto found = engine->watches_.find(socket);
  if (what == CURL_POLL_REMOVE) {
    if (found != engine->watches_.end()) {
      found->second->remove();
      engine->watches_.erase(found);
    }
    return 0;
  }
  if (found == engine->watches_.end()) {
    found = engine->watches_.emplace(socket, std::make_shared<Watch>(engine->io_, socket)).first;
  }
  found->second->wanted = what;
  engine->arm(found->second);
  return 0;
}

int HttpEngine::onTimer(void*, long timeoutMs, void* self) {
  auto* engine = static_cast<HttpEngine*>(self);
  if (timeoutMs < 0) {
    engine->due_.reset();
  } else if (timeoutMs == 0) {
    // curl is not to be called from inside its own callback: it runs from the loop's queue.
    engine->due_.reset();
    if (!engine->timeoutPosted_) {
      engine->timeoutPosted_ = true;
      asio::post(engine->io_, [engine, alive = engine->alive_] {
        if (!*alive) return;
        engine->timeoutPosted_ = false;
        engine->act(CURL_SOCKET_TIMEOUT, 0);
      });
    }
  } else {
    engine->due_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
    engine->armTimer();
  }
  return 0;
}

// curl moves its deadline on almost every call; the asio timer is moved only when the deadline
// comes earlier, and one that falls due too soon is set again. Each move of the earliest timer
// costs the reactor a system call.
void HttpEngine::armTimer() {
  if (!due_ || (timerArmedFor_ && *timerArmedFor_ <= *due_)) return;
  timerArmedFor_ = *due_;
  timer_.expires_at(*due_);
  timer_.async_wait([this, alive = alive_](std::error_code error) {
    if (error || !*alive) return;
    timerArmedFor_.reset();
    if (!due_) return;
    if (Clock::now() < *due_) {
      armTimer();
      return;
    }
    due_.reset();
    act(CURL_SOCKET_TIMEOUT, 0);
  });
}

void HttpEngine::arm(const std::shared_ptr<Watch>& watch) {
  const auto wait = [this](const std::shared_ptr<Watch>& watched, bool read) {
    (read ? watched->reading : watched->writing) = true;
    watched->descriptor.async_wait(
        read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
        [this, watched, read](std::error_code error) {
          (read ? watched->reading : watched->writing) = false;
          if (error || watched->removed) return;
          const int direction = read ? CURL_POLL_IN : CURL_POLL_OUT;
          if ((watched->wanted & direction) == 0) return;
          act(watched->socket, read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
          if (!watched->removed) arm(watched);
        });
  };
  if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) wait(watch, true);
  if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) wait(watch, false);
}

void HttpEngine::act(int socket, int events) {
  int running = 0;
  curl_multi_socket_action(asMulti(multi_), socket, events, &running);
  collectFinished();
}

void HttpEngine::finish(std::uint64_t id, HttpOutcome outcome) {
  auto found = active_.find(id);
  std::unique_ptr<Transfer> transfer = std::move(found->second);
  active_.erase(found);
  curl_multi_remove_handle(asMulti(multi_), transfer->easy);
  if (spareEasy_.size() < static_cast<std::size_t>(kMaxIdleConnections)) {
    curl_easy_reset(transfer->easy);
    spareEasy_.push_back(transfer->easy);
  } else {
    curl_easy_cleanup(transfer->easy);
  }
  transfer->completion(std::move(outcome));
  if (active_.empty()) closeIdleConnectionsLater();
}

void HttpEngine::closeIdleConnectionsLater() {
  idleTimer_.expires_after(kIdleConnectionLifetime);
  idleTimer_.async_wait([this, alive = alive_](std::error_code error) {
    if (error || !*alive || !active_.empty()) return;
    // curl closes a kept connection only when it next looks for one; starting afresh closes them
    // all now.
    closeMulti();
    openMulti();
  });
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
