#include "agent/daemon/easy_handle_pool.h"

namespace ml::agentd {

CurlEasy EasyHandlePool::take() {
  if (spare_.empty()) return CurlEasy(curl_easy_init());
  CurlEasy easy = std::move(spare_.back());
  spare_.pop_back();
  return easy;
}

void EasyHandlePool::giveBack(CurlEasy easy) {
  if (spare_.size() >= capacity_) return;
  curl_easy_reset(easy.get());
  spare_.push_back(std::move(easy));
}

}  // namespace ml::agentd
