#pragma once

// Finds sensitive values in a text: one combined RE2 set says which rules can match at all, only
// those rules then locate their candidates, and checksums, entropy and context confirm them.
// Every step is linear in the text, whatever it holds.

#include <re2/re2.h>
#include <re2/set.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ml::cp {

enum class Category { credential, personalData };

enum class Kind : std::uint8_t {
  awsAccessKey,
  awsSecretKey,
  githubToken,
  slackToken,
  stripeSecretKey,
  googleApiKey,
  privateKey,
  jwt,
  password,
  genericSecret,
  email,
  iban,
  paymentCard,
  usSsn,
  phone,
};

inline constexpr std::size_t kKindCount = 15;
static_assert(static_cast<std::size_t>(Kind::phone) + 1 == kKindCount, "one count for all kinds");

struct KindInfo {
  std::string_view name;         // in policies, verdicts, messages and records
  std::string_view placeholder;  // the type in a mask: [EMAIL_1]
  Category category;
};

const KindInfo& kindInfo(Kind kind);
std::optional<Kind> kindNamed(std::string_view name);
const std::array<Kind, kKindCount>& allKinds();

// A confirmed value: bytes [begin, end) of the text.
struct Finding {
  Kind kind;
  std::size_t begin;
  std::size_t end;

  bool operator==(const Finding&) const = default;
};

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
