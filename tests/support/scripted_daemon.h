#pragma once

// A stand-in for the daemon on a real Unix socket: it records each request line and answers an
// "inspect" with the line its script gives for the text, as the daemon would. Connections are
// served one at a time, as the companion makes them.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "protocol/ipc_messages.h"

namespace ml::testing {

class ScriptedDaemon {
 public:
  // The reply line (without its line feed) for an inspected text.
  using Script = std::function<std::string(const std::string& text)>;

  ScriptedDaemon(const std::string& socketPath, Script script)
      : path_(socketPath), script_(std::move(script)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      throw std::runtime_error("cannot listen on " + path_);
    }
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedDaemon() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
  }

  ScriptedDaemon(const ScriptedDaemon&) = delete;
  ScriptedDaemon& operator=(const ScriptedDaemon&) = delete;

  // Every request so far, as its members' texts.
  std::vector<std::map<std::string, std::string>> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The requests, after waiting (up to a generous limit) until at least `count` have come: a
  // client that closes right after writing, as an alert does, may have ended before its
  // request is read.
  std::vector<std::map<std::string, std::string>> waitForRequests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_.size() >= count; });
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      answer(connection);
      ::close(connection);
    }
  }

  void answer(int connection) {
    std::string line;
    char chunk[4096];
    while (line.find('\n') == std::string::npos) {
      const ssize_t n = ::read(connection, chunk, sizeof chunk);
      if (n <= 0) break;
      line.append(chunk, static_cast<std::size_t>(n));
    }
    std::map<std::string, std::string> members;
    if (const auto parsed = json::parseTextMembers(line, json::Framing::single)) {
      for (const auto& member : *parsed) members[member.key] = member.text.value_or("");
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(members);
    }
    arrived_.notify_all();
    if (members[std::string(ipcKey::kOp)] != ipcOp::kInspect) return;
    const std::string reply = script_(members[std::string(ipcKey::kText)]) + "\n";
    [[maybe_unused]] const auto sent = ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  const std::string path_;
  const Script script_;
  int listener_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::map<std::string, std::string>> requests_;
  std::thread thread_;
};

}  // namespace ml::testing
