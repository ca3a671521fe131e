#include "control-plane/detectors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace ml::cp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Found {
  std::string_view kind;
  std::string value;

  bool operator==(const Found&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Found& found) {
    return out << found.kind << ":" << found.value;
  }
};

std::vector<Found> findIn(const Detectors& detectors, std::string_view text) {
  std::vector<Found> found;
  for (const auto& finding : detectors.find(text)) {
    found.push_back(Found{kindInfo(finding.kind).name,
                          std::string(text.substr(finding.begin, finding.end - finding.begin))});
  }
  return found;
}

class DetectorsTest : public ::testing::Test {
 protected:
  static const Detectors& detectors() {
    static const Detectors instance;
    return instance;
  }
};

struct Positive {
  std::string text;
  std::string_view kind;
  std::string value;
};

TEST_F(DetectorsTest, FindsEachKindInARealisticSentence) {
  const std::string pem =
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA7bq9\n-----END RSA PRIVATE KEY-----";
  const Positive cases[] = {
      {"aws_access_key_id = AKIAZ3MHGQW7XPL5RT2N", "aws_access_key", "AKIAZ3MHGQW7XPL5RT2N"},
      {"export AWS_SECRET_ACCESS_KEY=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", "aws_secret_key",
       "k7Qx2mZ9vB4nL8pR1tW6yH3jF5dS0gA/cE+uI9oP"},
      {"my token is ghp_u8jzPde0IgxLd6GncfBAepfJBd0Kh8oOOL8d ok", "github_token",
       "ghp_u8jzPde0IgxLd6GncfBAepfJBd0Kh8oOOL8d"},
      {"SLACK=xoxb-123456789012-1234567890123-fljoQoaF1LlqsajAIxNKu8iS", "slack_token",
       "xoxb-123456789012-1234567890123-fljoQoaF1LlqsajAIxNKu8iS"},
      {"stripe.api_key = \"sk_live_KLzdocJ2isAjIhKtJ0RlgLKO\"", "stripe_secret_key",
       "sk_live_KLzdocJ2isAjIhKtJ0RlgLKO"},
      {"maps?key=AIzayVmihA-2O76UMFxFkM-R5Kjp1vRt_1fjORS&q=x", "google_api_key",
       "AIzayVmihA-2O76UMFxFkM-R5Kjp1vRt_1fjORS"},
      {"here is my key:\n" + pem + "\nthanks", "private_key", pem},
      {"Authorization: Bearer eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
       "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c",
       "jwt",
       "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
       "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c"},
      {"db_password = 'Xk9mP2vL7qR4'", "generic_secret", "Xk9mP2vL7qR4"},
      {"\"api_key\": \"9f8e7d6c5b4aZ\"", "generic_secret", "9f8e7d6c5b4aZ"},
      {"write to jane.doe+work@mail.example.co.uk please", "email",
       "jane.doe+work@mail.example.co.uk"},
      {"card 4539 5787 6362 1486 exp 04/29", "payment_card", "4539 5787 6362 1486"},
      {"pay with 4539-5787-6362-1486", "payment_card", "4539-5787-6362-1486"},
      {"amex 3782 916473 82018 on file", "payment_card", "3782 916473 82018"},
      {"IBAN: DE89 3704 0044 0532 0130 00 Thanks", "iban", "DE89 3704 0044 0532 0130 00"},
      {"send it to GB82WEST12345698765432.", "iban", "GB82WEST12345698765432"},
      {"my SSN is 123-45-6789", "us_ssn", "123-45-6789"},
      {"Social Security Number: 219 09 9999", "us_ssn", "219 09 9999"},
      {"call me at +44 20 7946 0958 tomorrow", "phone", "+44 20 7946 0958"},
      {"US office: +1 (415) 555-2671", "phone", "+1 (415) 555-2671"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(findIn(detectors(), c.text), ElementsAre(Found{c.kind, c.value})) << c.text;
  }
}

// Texts that trip naive patterns and hold nothing sensitive.
TEST_F(DetectorsTest, LeavesLookAlikesAlone) {
  const std::string_view cases[] = {
      "request id 123e4567-e89b-12d3-a456-426614174000 failed",
      "fixed in commit 3f786850e387550fdab836ed7e6dc881de23001b",
      "git checkout 3f786850e387550fdab836ed7e6dc881de23001b -- src/secret.cpp",
      "<img "
      "src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
      "YPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\">",
      "Use the test card 4242 4242 4242 4242 with any future date.",
      "Stripe's docs use 4000056655665556 for debit cards.",
      "const token = getToken(user);",
      "password = os.environ[\"DB_PASSWORD\"]",
      "tokenizer = AutoTokenizer.from_pretrained(model_name)",
      "max_tokens=4096, temperature=0.2",
      "api_key: str = Field(default=None)",
      "icon@2x.png and logo@3x.webp",
      "git clone git@github.com:org/repo.git",
      "Order 123-45-6789 shipped on Monday",
      "timestamp 1700000000000 in ms",
      "card 4539 5787 6362 1487 (typo)",
      "IBAN DE89 3704 0044 0532 0130 01",
      "token ghp_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx placeholder",
      "sha wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY in a manifest",
      "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----",
      "x = a +12 - b; version 1.2.3",
  };
  for (const auto text : cases) EXPECT_THAT(findIn(detectors(), text), IsEmpty()) << text;
}

TEST_F(DetectorsTest, ReportsEveryFindingInTextOrderWithoutOverlaps) {
  const std::string text =
      "mail ann@example.com, key AKIAZ3MHGQW7XPL5RT2N, then bob@example.org and "
      "password=AKIAZ3MHGQW7XPL5RT2N";
  EXPECT_THAT(findIn(detectors(), text),
              ElementsAre(Found{"email", "ann@example.com"},
                          Found{"aws_access_key", "AKIAZ3MHGQW7XPL5RT2N"},
                          Found{"email", "bob@example.org"},
                          Found{"aws_access_key", "AKIAZ3MHGQW7XPL5RT2N"}));
}

TEST_F(DetectorsTest, AnAwsSecretIsTakenNextToItsKeyId) {
  EXPECT_THAT(findIn(detectors(), "AKIAZ3MHGQW7XPL5RT2N k7Qx2mZ9vB4nL8pR1tW6yH3jF5dS0gA/cE+uI9oP"),
              ElementsAre(Found{"aws_access_key", "AKIAZ3MHGQW7XPL5RT2N"},
                          Found{"aws_secret_key", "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"}));
  EXPECT_THAT(findIn(detectors(), "checksum k7Qx2mZ9vB4nL8pR1tW6yH3jF5dS0gA/cE+uI9oP"), IsEmpty());
}

TEST_F(DetectorsTest, AKeyBlockCutShortRunsToTheEndOfTheText) {
  const std::string text = "key:\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAA";
  EXPECT_THAT(findIn(detectors(), text),
              ElementsAre(Found{"private_key", text.substr(text.find("-----"))}));
}

// Inputs built to make a backtracking engine or a rescanning loop take quadratic time; they
// must simply come back (the benchmark measures how the time grows).
TEST_F(DetectorsTest, AdversarialTextsAreMatchedInOnePass) {
  std::string headers;
  for (int i = 0; i < 2000; ++i) headers += "-----BEGIN PRIVATE KEY-----";
  EXPECT_THAT(findIn(detectors(), headers), ElementsAre(Found{"private_key", headers}));

  const std::string inputs[] = {
      std::string(200'000, 'a'),
      std::string(200'000, '1'),
      "password=" + std::string(200'000, 'x'),
      std::string(100'000, '[') + "@" + std::string(100'000, '.'),
      [] {
        std::string s;
        for (int i = 0; i < 20'000; ++i) s += "eyJaaaaaaaaa.";
        return s;
      }(),
  };
  for (const auto& input : inputs) EXPECT_THAT(findIn(detectors(), input), IsEmpty());
}

TEST(Kinds, NamesRoundTripAndCategoriesSplitCredentialsFromPersonalData) {
  for (Kind kind : allKinds()) EXPECT_EQ(kindNamed(kindInfo(kind).name), kind);
  EXPECT_EQ(kindNamed("nonsense"), std::nullopt);
  EXPECT_EQ(kindInfo(Kind::jwt).category, Category::credential);
  EXPECT_EQ(kindInfo(Kind::iban).category, Category::personalData);
}

}  // namespace
}  // namespace ml::cp
