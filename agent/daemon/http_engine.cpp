#include "agent/daemon/http_engine.h"

#include <fmt/format.h>
#include <unistd.h>

#include <asio/async_result.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <utility>

#include "agent/daemon/proxy_rules.h"

namespace ml::agentd {

// A socket of curl's, lent to the reactor from the first time curl asks to have it watched until
// curl closes it. A kept connection stays registered between its transfers, so reusing it costs
// no registration. Waits hold the watch by a shared pointer: when curl closes the socket, the
// waits still queued find it marked and do nothing.
struct HttpEngine::Watch {
  explicit Watch(asio::io_context& io, curl_socket_t socket)
      : descriptor(io, socket), socket(socket) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { giveBack(); }

  // The socket is curl's to close: the descriptor only gives it back, before curl closes it, so
  // that its number is free for reuse.
  void giveBack() {
    closed = true;
    std::error_code ignored;
    descriptor.cancel(ignored);
    (void)descriptor.release();
  }

  asio::posix::stream_descriptor descriptor;
  const curl_socket_t socket;
  int wanted = CURL_POLL_NONE;  // between transfers, nothing
  bool reading = false;
  bool writing = false;
  bool watchedForWriting = false;
  bool closed = false;
};

HttpEngine::HttpEngine(asio::io_context& io, std::chrono::milliseconds timeout,
                       std::size_t maxBodyBytes, std::string caFile)
    : io_(io),
      maxBodyBytes_(maxBodyBytes),
      settings_{timeout, noProxyHosts(noProxyFromEnvironment(processEnvironment())),
                std::move(caFile)},
      timer_(io),
      handles_(static_cast<std::size_t>(kMaxIdleConnections),
               [this](CURL* easy) {
                 applySharedOptions(easy, settings_);
                 curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &HttpEngine::onCloseSocket);
                 curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
               }),
      reaper_(io, kIdleConnectionLifetime, [this] {
        // curl closes a kept connection only when it next looks for one; starting afresh closes
        // them all now. A multi handle that cannot be made again is tried again by the next
        // request.
        closeMulti();
        openMulti();
      }) {}

Result<std::unique_ptr<HttpEngine>> HttpEngine::create(asio::io_context& io,
                                                       std::chrono::milliseconds timeout,
                                                       std::size_t maxBodyBytes,
                                                       std::string caFile) {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) {
    return Error{ErrorKind::system,
                 fmt::format("cannot initialise libcurl: {}", curl_easy_strerror(initialised))};
  }
  std::unique_ptr<HttpEngine> engine(new HttpEngine(io, timeout, maxBodyBytes, std::move(caFile)));
  if (!engine->openMulti()) {
    return Error{ErrorKind::system, "cannot create a libcurl multi handle"};
  }
  return engine;
}

HttpEngine::~HttpEngine() {
  *alive_ = false;
  closeMulti();
}

bool HttpEngine::openMulti() {
  multi_.reset(curl_multi_init());
  if (!multi_) return false;
  CURLM* multi = multi_.get();
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &HttpEngine::onSocket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &HttpEngine::onTimer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  return true;
}

void HttpEngine::closeMulti() {
  timer_.cancel();
  timerArmedFor_.reset();
  due_.reset();
  dueNow_ = false;
  for (auto& [id, transfer] : active_) curl_multi_remove_handle(multi_.get(), transfer->easy.get());
  active_.clear();
  // curl is not to set a deadline meanwhile; closing its connections, it hands each socket back
  // through onCloseSocket.
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, nullptr);
  multi_.reset();
  for (auto& [socket, watch] : watches_) watch->giveBack();
  watches_.clear();
}

asio::awaitable<Result<HttpResponse>> HttpEngine::post(HttpRequest request, Lifetime& lifetime) {
  if (lifetime.cancelled()) co_return postFailure(ErrorKind::cancelled, request.url, kCanceled);
  auto executor = co_await asio::this_coro::executor;
  Lifetime::Subscription cancellation;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(Result<HttpResponse>)>(
      [&](auto handler) {
        // The handler is move-only; a shared pointer lets it travel in a std::function. It runs
        // from the event loop's queue, never from inside curl nor from inside this initiation.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto transfer = std::make_unique<HttpTransfer>();
        transfer->id = nextID_++;
        transfer->request = std::move(request);
        transfer->maxBodyBytes = maxBodyBytes_;
        transfer->completion = [shared, executor](Result<HttpResponse> outcome) {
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

void HttpEngine::begin(std::unique_ptr<HttpTransfer> transfer) {
  if (const auto scheme = schemeOtherThanHttp(transfer->request.url)) {
    // A scheme the engine does not speak leaves the control plane out of reach.
    transfer->completion(transfer->failure(
        ErrorKind::unreachable, fmt::format("unsupported protocol scheme \"{}\"", *scheme)));
    return;
  }
  transfer->easy = handles_.take();
  if (!transfer->easy) {
    transfer->completion(transfer->failure(ErrorKind::unreachable, "cannot create transfer"));
    return;
  }
  transfer->configure();
  if ((!multi_ && !openMulti()) ||
      curl_multi_add_handle(multi_.get(), transfer->easy.get()) != CURLM_OK) {
    transfer->completion(transfer->failure(ErrorKind::unreachable, "cannot start transfer"));
    return;
  }
  reaper_.requestStarted();
  active_.emplace(transfer->id, std::move(transfer));
  // curl asks to be called at once for a new transfer; this is outside its callbacks, so it is
  // called here, sending the request now instead of after a trip through the loop's queue.
  if (std::exchange(dueNow_, false)) act(CURL_SOCKET_TIMEOUT, 0);
}

void HttpEngine::cancel(std::uint64_t id) {
  if (auto found = active_.find(id); found != active_.end()) {
    finish(id, found->second->failure(ErrorKind::cancelled, kCanceled));
  }
  actSoon();
}

int HttpEngine::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  auto* engine = static_cast<HttpEngine*>(self);
  auto found = engine->watches_.find(socket);
  if (what == CURL_POLL_REMOVE) {
    if (found == engine->watches_.end()) return 0;
    // A kept connection stays registered until curl closes it, unless it was ever watched for
    // writing (while connecting, or sending a body larger than its buffer): the reactor keeps
    // such a socket registered for both directions, and would be woken each time the peer's
    // acknowledgements make room, while curl waits only for the answer.
    if (found->second->watchedForWriting) {
      found->second->giveBack();
      engine->watches_.erase(found);
    } else {
      found->second->wanted = CURL_POLL_NONE;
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

int HttpEngine::onCloseSocket(void* self, curl_socket_t socket) {
  auto* engine = static_cast<HttpEngine*>(self);
  if (auto found = engine->watches_.find(socket); found != engine->watches_.end()) {
    found->second->giveBack();
    engine->watches_.erase(found);
  }
  return ::close(socket);
}

int HttpEngine::onTimer(CURLM*, long timeoutMs, void* self) {
  // curl is not to be called from inside its own callbacks: a deadline of now is acted on once
  // the call into curl has returned (actSoon, or begin for a new transfer).
  auto* engine = static_cast<HttpEngine*>(self);
  engine->dueNow_ = timeoutMs == 0;
  if (timeoutMs <= 0) {
    engine->due_.reset();
  } else {
    engine->due_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
    engine->armTimer();
  }
  return 0;
}

void HttpEngine::actSoon() {
  if (!std::exchange(dueNow_, false) || timeoutPosted_) return;
  timeoutPosted_ = true;
  asio::post(io_, [this, alive = alive_] {
    if (!*alive) return;
    timeoutPosted_ = false;
    act(CURL_SOCKET_TIMEOUT, 0);
  });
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
    if (!read) watched->watchedForWriting = true;
    watched->descriptor.async_wait(
        read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
        [this, watched, read](std::error_code error) {
          (read ? watched->reading : watched->writing) = false;
          if (error || watched->closed) return;
          const int direction = read ? CURL_POLL_IN : CURL_POLL_OUT;
          if ((watched->wanted & direction) == 0) return;
          act(watched->socket, read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
          if (!watched->closed) arm(watched);
        });
  };
  if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) wait(watch, true);
  if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) wait(watch, false);
}

void HttpEngine::act(curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(multi_.get(), socket, events, &running);
  collectFinished();
  actSoon();
}

void HttpEngine::finish(std::uint64_t id, Result<HttpResponse> outcome) {
  auto found = active_.find(id);
  std::unique_ptr<HttpTransfer> transfer = std::move(found->second);
  active_.erase(found);
  curl_multi_remove_handle(multi_.get(), transfer->easy.get());
  handles_.giveBack(transfer->detach());
  transfer->completion(std::move(outcome));
  if (active_.empty()) reaper_.requestsEnded();
}

void HttpEngine::collectFinished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message is invalid once its handle is removed: take what is needed first.
    const CURLcode result = message->data.result;
    HttpTransfer* transfer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    finish(transfer->id, transfer->outcome(result));
  }
}

}  // namespace ml::agentd
