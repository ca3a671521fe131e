#pragma once

// Finds sensitive values in a text: one combined RE2 set says which rules can match at all, only
// those rules then locate their candidates, and checksums, entropy and context confirm them.
// Every step is linear in the text, whatever it holds.

#include <re2/re2.h>
#include <re2/set.h>

#include <memory>
#include <string_view>
#include <vector>

#include "control-plane/service/kinds.h"

namespace ml::cp {

class Detectors {
 public:
  Detectors();
  ~Detectors();
  Detectors(const Detectors&) = delete;
  Detectors& operator=(const Detectors&) = delete;

  // Confirmed findings in text order, none overlapping: where two overlap, the more specific
  // rule (the earlier kind) wins. Safe to call from several threads at once.
  std::vector<Finding> find(std::string_view text) const;

 private:
  struct Rule;
  std::vector<int> candidateRules(std::string_view text) const;

  std::vector<Rule> rules_;
  std::unique_ptr<re2::RE2::Set> set_;
};

}  // namespace ml::cp
