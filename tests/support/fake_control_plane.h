#pragma once

// A scripted control plane on loopback: real HTTP, answers chosen per test, every request kept
// for inspection.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"

namespace ml::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string contentType;
  std::string authorization;
  std::string expect;
  std::string body;
  int remotePort = 0;
};

// The members of a request's JSON body, with their text values.
inline std::map<std::string, std::string> membersOf(const RecordedRequest& request) {
  std::map<std::string, std::string> members;
  if (auto parsed = json::parseTextMembers(request.body, json::Framing::single)) {
    for (const auto& member : *parsed) members[member.key] = member.text.value_or("");
  }
  return members;
}

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};
};

class FakeControlPlane {
 public:
  using Script = std::function<ScriptedAnswer(const RecordedRequest&)>;

  explicit FakeControlPlane(Script script = [](const RecordedRequest&) { return ScriptedAnswer{}; })
      : script_(std::move(script)) {
    server_.Post(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
      RecordedRequest recorded{request.method,
                               request.path,
                               request.get_header_value("Content-Type"),
                               request.get_header_value("Authorization"),
                               request.get_header_value("Expect"),
                               request.body,
                               request.remote_port};
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
      }
      const ScriptedAnswer answer = script_(recorded);
      if (answer.delay.count() > 0) {
        std::unique_lock lock(mutex_);
        stopping_.wait_for(lock, answer.delay, [this] { return stopped_; });
      }
      response.status = answer.status;
      response.set_content(answer.body, answer.contentType);
    });
    // Stopping waits for idle keep-alive connections to time out; keep that short.
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket listens from here on; connections queue until the accept loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  ~FakeControlPlane() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stopping_.notify_all();
    // A stop that comes before the server runs would be lost, leaving it accepting forever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
    thread_.join();
  }

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The requests once at least `count` have arrived, for a relay that nobody waits for; fewer
  // when they did not come within a generous limit.
  std::vector<RecordedRequest> awaitRequests(std::size_t count = 1) const {
    using namespace std::chrono_literals;
    for (auto waited = 0ms; requests().size() < count && waited < 20s; waited += 10ms) {
      std::this_thread::sleep_for(10ms);
    }
    return requests();
  }

 private:
  Script script_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::condition_variable stopping_;  // ends scripted delays early when the server stops
  bool stopped_ = false;
};

// A control plane that answers every request with the same status and body.
inline FakeControlPlane::Script answerWith(int status, std::string body) {
  return [status, body = std::move(body)](const RecordedRequest&) {
    return ScriptedAnswer{status, body};
  };
}

}  // namespace ml::testing
