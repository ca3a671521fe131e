// The control plane's answers to inspect and unmask, as the daemon's client decodes them: only
// the first JSON value of a body counts, whatever follows it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/daemon/control_plane_client.h"
#include "common/json.h"
#include "fuzz/fuzz_check.h"

namespace ml::fuzz {
namespace {

using json::Escaping;
using json::Framing;

template <class Record>
void checkAnswer(std::string_view body) {
  const auto decoded = json::decode<Record>(body, Framing::firstValue);

  // A body that is one document by itself is read the same way with or without what may follow.
  if (const auto whole = json::decode<Record>(body, Framing::single)) {
    require(decoded.ok(), "a body read whole also decodes as its first value");
    require(sameRecord(*whole, *decoded), "whole body and first value decode alike");
  }
  if (!decoded) return;

  // Trailing data after an object never reaches the decoder.
  const std::size_t start = body.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && body[start] == '{') {
    const auto followed = json::decode<Record>(std::string(body) + "}{\"]", Framing::firstValue);
    require(followed.ok(), "data after the first object does not fail the answer");
    require(sameRecord(*followed, *decoded), "data after the first object is not read");
  }

  for (const Escaping escaping : {Escaping::html, Escaping::plain}) {
    const std::string encoded = json::encode(*decoded, escaping);
    require(staysOnOneLine(encoded), "encoding writes no line breaks or control characters");
    if (escaping == Escaping::html) {
      require(encoded.find_first_of("<>&") == std::string::npos,
              "html escaping leaves no raw <, > or &");
    }
    const auto again = json::decode<Record>(encoded, Framing::single);
    require(again.ok(), "an encoded record decodes");
    require(sameRecord(*again, *decoded), "encoding then decoding gives the record back");
  }
}

}  // namespace
}  // namespace ml::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  ml::fuzz::checkAnswer<ml::agentd::InspectResponse>(body);
  ml::fuzz::checkAnswer<ml::agentd::UnmaskResponse>(body);
  return 0;
}
