#include "control-plane/service/kinds.h"

namespace ml::cp {
namespace {

constexpr std::array<KindInfo, kKindCount> kKinds{{
    {"aws_access_key", "AWS access key ID", "AWS_ACCESS_KEY", Category::credential},
    {"aws_secret_key", "AWS secret access key", "AWS_SECRET_KEY", Category::credential},
    {"github_token", "GitHub token", "GITHUB_TOKEN", Category::credential},
    {"slack_token", "Slack token", "SLACK_TOKEN", Category::credential},
    {"stripe_secret_key", "Stripe secret key", "STRIPE_KEY", Category::credential},
    {"google_api_key", "Google API key", "GOOGLE_API_KEY", Category::credential},
    {"private_key", "Private key", "PRIVATE_KEY", Category::credential},
    {"jwt", "JSON Web Token", "JWT", Category::credential},
    {"password", "Password", "PASSWORD", Category::credential},
    {"generic_secret", "Other secret or token", "SECRET", Category::credential},
    {"email", "Email address", "EMAIL", Category::personalData},
    {"iban", "Bank account number (IBAN)", "IBAN", Category::personalData},
    {"payment_card", "Payment card number", "CARD", Category::personalData},
    {"us_ssn", "US social security number", "SSN", Category::personalData},
    {"phone", "Phone number", "PHONE", Category::personalData},
}};

}  // namespace

const KindInfo& kindInfo(Kind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

std::optional<Kind> kindNamed(std::string_view name) {
  for (Kind kind : allKinds()) {
    if (kindInfo(kind).name == name) return kind;
  }
  return std::nullopt;
}

const std::array<Kind, kKindCount>& allKinds() {
  static const std::array<Kind, kKindCount> kinds = [] {
    std::array<Kind, kKindCount> all{};
    for (std::size_t i = 0; i < kKindCount; ++i) all[i] = static_cast<Kind>(i);
    return all;
  }();
  return kinds;
}

}  // namespace ml::cp
