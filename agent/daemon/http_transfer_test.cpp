#include "agent/daemon/http_transfer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ml::agentd {
namespace {

TEST(CurlErrorKind, OnlyARunOutTimeIsNotUnreachable) {
  const std::vector<std::pair<CURLcode, ErrorKind>> cases{
      {CURLE_COULDNT_RESOLVE_HOST, ErrorKind::unreachable},
      {CURLE_COULDNT_RESOLVE_PROXY, ErrorKind::unreachable},
      {CURLE_COULDNT_CONNECT, ErrorKind::unreachable},
      {CURLE_SEND_ERROR, ErrorKind::unreachable},
      {CURLE_RECV_ERROR, ErrorKind::unreachable},
      {CURLE_GOT_NOTHING, ErrorKind::unreachable},
      {CURLE_PARTIAL_FILE, ErrorKind::unreachable},
      {CURLE_SSL_CONNECT_ERROR, ErrorKind::unreachable},
      {CURLE_PEER_FAILED_VERIFICATION, ErrorKind::unreachable},
      {CURLE_SSL_CACERT_BADFILE, ErrorKind::unreachable},
      {CURLE_UNSUPPORTED_PROTOCOL, ErrorKind::unreachable},
      {CURLE_OPERATION_TIMEDOUT, ErrorKind::timeout},
      {CURLE_WEIRD_SERVER_REPLY, ErrorKind::unreachable},
      {CURLE_WRITE_ERROR, ErrorKind::unreachable},
      {CURLE_OUT_OF_MEMORY, ErrorKind::unreachable},
  };
  for (const auto& [code, kind] : cases) {
    EXPECT_EQ(curlErrorKind(code), kind) << curl_easy_strerror(code);
  }
}

TEST(PostFailure, NamesTheURLAndKeepsTheKind) {
  EXPECT_EQ(postFailure(ErrorKind::cancelled, "http://cp/endpoint/alert", kCanceled),
            (Error{ErrorKind::cancelled, "Post \"http://cp/endpoint/alert\": context canceled"}));
}

}  // namespace
}  // namespace ml::agentd
