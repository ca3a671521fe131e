// The detector pipeline on any text: findings lie inside the text in order without overlapping,
// the verdict only names kinds that were found, and masking is undone by restoring.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control-plane/service/detectors.h"
#include "control-plane/service/masking.h"
#include "control-plane/service/policy.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ml::cp;
  using ml::fuzz::require;
  static const Detectors detectors;
  static const Policy policy;

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto findings = detectors.find(text);
  std::size_t previousEnd = 0;
  for (const auto& finding : findings) {
    require(finding.begin >= previousEnd, "findings are in text order and do not overlap");
    require(finding.begin < finding.end, "a finding holds at least one byte");
    require(finding.end <= text.size(), "a finding lies inside the text");
    previousEnd = finding.end;
  }

  const Verdict verdict = decide(policy, findings);
  for (Kind kind : verdict.kinds) {
    bool found = false;
    for (const auto& finding : findings) found = found || finding.kind == kind;
    require(found, "the verdict names only kinds that were found");
  }

  // Every finding masked, then restored: the text comes back, unless it already held
  // bracketed text that a placeholder could be taken for.
  ConversationPlaceholders placeholders;
  const std::string masked = maskText(text, findings, placeholders);
  if (text.find('[') == std::string_view::npos) {
    require(restoreText(masked, placeholders.added()) == text, "restoring undoes masking");
  }
  return 0;
}
