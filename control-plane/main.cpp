// The reference control plane: answers the daemons' inspect, alert and unmask requests over
// HTTPS, or HTTP on loopback, until SIGINT or SIGTERM, then finishes the requests in progress and
// exits 0.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "control-plane/control_plane.h"
#include "control-plane/log.h"

namespace {

constexpr std::string_view kStartup = "[startup] ";
constexpr std::string_view kShutdown = "[shutdown] draining requests in progress";
constexpr std::string_view kServerFailed = "[shutdown] the server stopped accepting on its own";

// Blocked before any thread starts, so that every thread inherits the mask and only the
// waiting thread ever receives them.
sigset_t shutdownSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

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

}  // namespace

int main() {
  using namespace ml::cp;
  const sigset_t signals = shutdownSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();

  auto settings = loadSettings(processEnvironment);
  if (!settings) {
    logLine(std::string(kStartup) + settings.error().message);
    return 1;
  }
  auto plane = ControlPlane::create(*settings);
  if (!plane) {
    logLine(std::string(kStartup) + plane.error().message);
    return 1;
  }
  if (auto error = (*plane)->bind()) {
    logLine(std::string(kStartup) + error->message);
    return 1;
  }
  logLine(std::string(kStartup) + "listening on " + listeningURL(*settings, (*plane)->port()) +
          " " + settings->describe());

  std::atomic<bool> stopping{false};
  std::thread waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    if (stopping.exchange(true)) return;
    logLine(kShutdown);
    (*plane)->stop();
  });
  (*plane)->serve();
  if (!stopping.exchange(true)) {
    // No signal asked for this: free the waiting thread, and report a failure.
    ::kill(::getpid(), SIGTERM);
    waiter.join();
    logLine(kServerFailed);
    return 1;
  }
  waiter.join();
  return 0;
}
