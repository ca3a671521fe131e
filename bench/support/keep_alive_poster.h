#pragma once

#include <string>
#include <string_view>

namespace ml::bench {

// The floor's HTTP half: blocking POSTs over one kept-alive connection, with the headers the
// daemon sends, through the same libcurl the daemon uses. What the daemon adds beyond this is
// its event loop and the JSON work.
class KeepAlivePoster {
 public:
  KeepAlivePoster(const std::string& url, const std::string& token);
  ~KeepAlivePoster();
  KeepAlivePoster(const KeepAlivePoster&) = delete;
  KeepAlivePoster& operator=(const KeepAlivePoster&) = delete;

  // Throws when the exchange fails or the answer is not a 200.
  void post(std::string_view body);

 private:
  void* easy_;     // CURL*, kept out of this header
  void* headers_;  // curl_slist*
  std::string answer_;
};

}  // namespace ml::bench
