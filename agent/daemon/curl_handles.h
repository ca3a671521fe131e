#pragma once

#include <curl/curl.h>

#include <memory>

namespace ml::agentd {

// Owners of libcurl's handles: each is cleaned up by the function libcurl pairs with its
// constructor, once, whichever way its owner ends.
struct CurlEasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlHeaderListFree {
  void operator()(curl_slist* headers) const { curl_slist_free_all(headers); }
};
struct CurlURLCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListFree>;
using CurlURL = std::unique_ptr<CURLU, CurlURLCleanup>;

}  // namespace ml::agentd
