#pragma once

#include <cstddef>
#include <vector>

#include "agent/daemon/curl_handles.h"

namespace ml::agentd {

// Easy handles of finished transfers, kept for the next ones: a handle is made once and reused,
// instead of made and cleaned up for every request. At most `capacity` are kept.
class EasyHandlePool {
 public:
  explicit EasyHandlePool(std::size_t capacity) : capacity_(capacity) {}

  // A handle with libcurl's default options, or none when libcurl cannot make one.
  CurlEasy take();

  // Takes back a handle whose transfer has left the multi handle.
  void giveBack(CurlEasy easy);

 private:
  const std::size_t capacity_;
  std::vector<CurlEasy> spare_;
};

}  // namespace ml::agentd
