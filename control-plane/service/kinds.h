#pragma once

// The kinds of sensitive value the control plane knows, their names and placeholder types, and
// a value found in a text. Policies, masking, storage and the detectors all speak of these.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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
  std::string_view label;        // for people: "US social security number"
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

}  // namespace ml::cp
