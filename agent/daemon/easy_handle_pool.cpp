#include "agent/daemon/easy_handle_pool.h"

namespace ml::agentd {

CurlEasy EasyHandlePool::take() {
  if (spare_.empty()) {
    CurlEasy easy(curl_easy_init());
    if (easy) setUp_(easy.get());
    return easy;
  }
  CurlEasy easy = std::move(spare_.back());
  spare_.pop_back();
  return easy;
}

void EasyHandlePool::giveBack(CurlEasy easy) {
  if (spare_.size() < capacity_) spare_.push_back(std::move(easy));
}

}  // namespace ml::agentd
