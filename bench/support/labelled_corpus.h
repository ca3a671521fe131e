#pragma once

// A labelled corpus for the control plane's detectors: realistic prompts with planted secrets
// and personal data, and hard negatives (identifiers, hashes, encoded images, published test
// cards, code) that trip naive patterns. Generated from a fixed seed: every run sees the same
// prompts, and the values are fresh rather than copied from the detectors' own tests.

#include <string>
#include <vector>

namespace ml::bench {

struct PlantedValue {
  std::string kind;  // the detector's kind name
  std::string value;
};

struct LabelledPrompt {
  std::string text;
  std::vector<PlantedValue> planted;  // empty for a hard negative
};

std::vector<LabelledPrompt> labelledCorpus(unsigned seed, int promptsPerKind, int hardNegatives);

}  // namespace ml::bench
