#include "bench/support/keep_alive_poster.h"

#include <curl/curl.h>

#include <stdexcept>

namespace ml::bench {
namespace {

std::size_t keepAnswer(char* data, std::size_t size, std::size_t count, void* answer) {
  static_cast<std::string*>(answer)->append(data, size * count);
  return size * count;
}

CURL* asEasy(void* easy) {
  return static_cast<CURL*>(easy);
}

void initialiseCurlOnce() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) throw std::runtime_error("curl_global_init failed");
}

}  // namespace

KeepAlivePoster::KeepAlivePoster(const std::string& url, const std::string& token) {
  initialiseCurlOnce();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) throw std::runtime_error("curl_easy_init failed");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, "Expect:");
  easy_ = easy;
  headers_ = headers;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keepAnswer);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer_);
}

KeepAlivePoster::~KeepAlivePoster() {
  curl_easy_cleanup(asEasy(easy_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

void KeepAlivePoster::post(std::string_view body) {
  answer_.clear();
  curl_easy_setopt(asEasy(easy_), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(asEasy(easy_), CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(body.size()));
  if (const CURLcode result = curl_easy_perform(asEasy(easy_)); result != CURLE_OK) {
    throw std::runtime_error(std::string("floor POST failed: ") + curl_easy_strerror(result));
  }
  long status = 0;
  curl_easy_getinfo(asEasy(easy_), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) throw std::runtime_error("floor POST answered " + std::to_string(status));
}

}  // namespace ml::bench
