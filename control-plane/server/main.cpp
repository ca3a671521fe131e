// The reference control plane: answers the daemons' inspect, alert and unmask requests over
// HTTPS, or HTTP on loopback, until SIGINT or SIGTERM, then finishes the requests in progress and
// exits 0. A signal during start-up ends it there, also with 0. SIGHUP reads the tokens,
// administrators and policy files again.
//
// `control-plane --admin-token-digest NAME` serves nothing: it reads a token on standard input
// and writes the administrators' file line that lets NAME in with it.

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/log.h"
#include "control-plane/server/control_plane.h"
#include "control-plane/server/log_lines.h"

namespace {

namespace message = ml::cp::message;

constexpr std::string_view kAdminTokenDigestOption = "--admin-token-digest";

// Blocked before any thread starts, so that every thread inherits the mask and only the
// waiting thread ever receives them.
sigset_t awaitedSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// Waits for signals on a thread of its own, from before start-up. Until a control plane is
// handed over, a shutdown signal ends the process where start-up stands (reading a file, waiting
// for the database); after, it stops the plane, which drains. SIGHUP has the plane read its
// files again; during start-up they are being read anyway.
class SignalWaiter {
 public:
  SignalWaiter(const sigset_t& signals, const ml::Logger& logger)
      : signals_(signals), logger_(logger), thread_([this] { waitForSignal(); }) {}
  ~SignalWaiter() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    // A signal to ourselves releases the thread; only it waits for one.
    if (!woken_) ::kill(::getpid(), SIGTERM);
    lock.unlock();
    thread_.join();
  }
  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

  void handOver(ml::cp::ControlPlane& plane) {
    std::lock_guard lock(mutex_);
    plane_ = &plane;
  }

  // Whether a signal stopped the plane; from now on one is ignored.
  bool stopSignalled() {
    std::lock_guard lock(mutex_);
    const bool signalled = stopping_;
    stopping_ = true;
    return signalled;
  }

 private:
  void waitForSignal() {
    int received = 0;
    while (sigwait(&signals_, &received) == 0 && received == SIGHUP) reload();
    std::lock_guard lock(mutex_);
    woken_ = true;
    if (stopping_) return;
    stopping_ = true;
    if (plane_ == nullptr) {
      logger_.log(message::kStoppedStarting);
      std::_Exit(0);
    }
    logger_.log(message::kDraining);
    plane_->stop();
  }

  void reload() {
    std::lock_guard lock(mutex_);
    if (plane_ == nullptr || stopping_) return;
    if (auto reloaded = plane_->reload(); !reloaded) {
      logger_.log(fmt::format(message::kReloadRefused, reloaded.error().text));
    } else {
      logger_.log(message::kReloaded);
    }
  }

  const sigset_t signals_;
  const ml::Logger& logger_;
  std::mutex mutex_;
  ml::cp::ControlPlane* plane_ = nullptr;
  bool stopping_ = false;
  bool woken_ = false;
  std::thread thread_;
};

// Every connection holds a descriptor: serve as many as the hard limit allows, up to the
// connection cap.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Where it listens, as a URL: its scheme says whether it serves HTTPS.
std::string listeningURL(const ml::cp::Settings& settings, int port) {
  const std::string host =
      settings.host.find(':') == std::string::npos ? settings.host : "[" + settings.host + "]";
  return std::string(settings.servesTls() ? "https" : "http") + "://" + host + ":" +
         std::to_string(port);
}

// The token is what standard input holds, without the line break that ends it.
int writeAdministratorLine(std::string_view name) {
  std::string token(std::istreambuf_iterator<char>(std::cin), {});
  if (token.ends_with('\n')) token.pop_back();
  if (token.ends_with('\r')) token.pop_back();
  const auto line = ml::cp::administratorLine(token, name);
  if (!line) {
    std::cerr << fmt::format(message::kCannotWriteAdministratorLine, line.error().text);
    return 1;
  }
  std::cout << *line << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ml::cp;
  if (argc == 3 && argv[1] == kAdminTokenDigestOption) return writeAdministratorLine(argv[2]);
  if (argc != 1) {
    std::cerr << message::kUsage;
    return 2;
  }
  const sigset_t signals = awaitedSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();
  ml::DescriptorSink standardError(STDERR_FILENO);
  const ml::Logger logger(standardError);
  SignalWaiter waiter(signals, logger);

  auto settings = loadSettings(ml::processEnvironment());
  if (!settings) {
    logger.log(fmt::format(message::kStartupFailed, settings.error().text));
    return 1;
  }
  auto plane = ControlPlane::create(*settings, logger);
  if (!plane) {
    logger.log(fmt::format(message::kStartupFailed, plane.error().text));
    return 1;
  }
  if (auto bound = (*plane)->bind(); !bound) {
    logger.log(fmt::format(message::kStartupFailed, bound.error().text));
    return 1;
  }
  logger.log(fmt::format(message::kListening, listeningURL(*settings, (*plane)->port()),
                         settings->describe()));

  waiter.handOver(**plane);
  (*plane)->serve();
  if (!waiter.stopSignalled()) {
    logger.log(message::kServerFailed);
    return 1;
  }
  return 0;
}
