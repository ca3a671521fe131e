// The bodies the control plane decodes, as an agent could send them: each record decodes the
// way the daemon's own encoding would write it back, and an inspect that decodes gets a verdict
// whose masking the unmask of the same agent undoes. Storage is an in-memory database.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/log.h"
#include "control-plane/service/detectors.h"
#include "control-plane/service/inspection_service.h"
#include "control-plane/service/storage.h"
#include "fuzz/fuzz_check.h"
#include "protocol/endpoint_records.h"

namespace ml::fuzz {
namespace {

template <class Record>
std::optional<Record> decodeChecked(std::string_view body) {
  auto decoded = json::decode<Record>(body, json::Framing::single);
  if (!decoded) return std::nullopt;
  const std::string encoded = json::encode(*decoded, json::Escaping::html);
  require(staysOnOneLine(encoded), "encoding writes no line breaks or control characters");
  const auto again = json::decode<Record>(encoded, json::Framing::single);
  require(again.ok(), "an encoded record decodes");
  require(sameRecord(*again, *decoded), "encoding then decoding gives the record back");
  return std::move(decoded.value());
}

void checkInspect(const endpoint::InspectRequest& request) {
  static const cp::Detectors detectors;
  static auto storage = std::move(cp::Storage::open(":memory:").value());
  static DescriptorSink standardError(STDERR_FILENO);
  static const Logger logger(standardError);
  static cp::InspectionWriter pendingInspections(*storage, logger);
  static cp::InspectionService service(detectors, cp::Policy(), *storage, pendingInspections,
                                       std::chrono::hours(1), logger);

  const auto response = service.inspect("agent", request);
  pendingInspections.write();
  require(pendingInspections.unrecorded() == 0, "an in-memory database records every verdict");
  require(response.Action == "allow" || response.Action == "mask" || response.Action == "block",
          "the action is one the companion acts on");
  for (const auto& entity : response.Entities) {
    require(cp::kindNamed(entity).has_value(), "entities are kind names");
  }
  if (response.Action != "mask") {
    require(response.MappingToken.empty() && response.MaskedPrompt.empty(),
            "only a mask carries a masked prompt and a token");
    return;
  }
  const auto restored = service.unmask(
      "agent", endpoint::UnmaskRequest{response.MappingToken, response.MaskedPrompt});
  require(restored.ok() && restored->has_value(), "the owner's token is known");
  if (request.Prompt.find('[') == std::string::npos) {
    require((*restored)->Text == request.Prompt, "unmask restores the masked prompt");
  }
  const auto stranger = service.unmask(
      "someone else", endpoint::UnmaskRequest{response.MappingToken, response.MaskedPrompt});
  require(stranger.ok() && !stranger->has_value(), "another agent's token restores nothing");
}

}  // namespace
}  // namespace ml::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ml;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto inspect = fuzz::decodeChecked<endpoint::InspectRequest>(body)) {
    fuzz::checkInspect(*inspect);
  }
  fuzz::decodeChecked<endpoint::AlertRequest>(body);
  fuzz::decodeChecked<endpoint::BlockedSendReport>(body);
  fuzz::decodeChecked<endpoint::UnmaskRequest>(body);
  return 0;
}
