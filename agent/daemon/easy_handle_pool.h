#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "agent/daemon/curl_handles.h"

namespace ml::agentd {

// Easy handles of finished transfers, kept for the next ones. A handle is made and given the
// options every transfer shares once; a transfer then sets only its own. At most `capacity`
// are kept.
class EasyHandlePool {
 public:
  using SetUp = std::function<void(CURL*)>;

  EasyHandlePool(std::size_t capacity, SetUp setUp)
      : capacity_(capacity), setUp_(std::move(setUp)) {}

  // A handle with the shared options set, or none when libcurl cannot make one.
  CurlEasy take();

  // Takes back a handle that is in no multi handle and holds no pointer into a transfer.
  void giveBack(CurlEasy easy);

 private:
  const std::size_t capacity_;
  const SetUp setUp_;
  std::vector<CurlEasy> spare_;
};

}  // namespace ml::agentd
