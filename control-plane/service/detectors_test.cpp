#include "control-plane/service/detectors.h"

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
      {"db_password = 'Xk9mP2vL7qR4'", "password", "Xk9mP2vL7qR4"},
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

// Credentials where real prompts carry them: connection strings, names of every style and case,
// commands and headers.
TEST_F(DetectorsTest, FindsCredentialsInConnectionStringsNamesCommandsAndHeaders) {
  const Positive cases[] = {
      {"DATABASE_URL=postgres://app:Tr0ub4dor-3@db.internal:5432/orders", "password",
       "Tr0ub4dor-3"},
      {"engine = create_engine('postgresql+psycopg2://etl:q7Wm2pXz@10.0.4.2/warehouse')",
       "password", "q7Wm2pXz"},
      {"mongodb+srv://admin:S3cure%21pass@cluster0.abcde.mongodb.net/test", "password",
       "S3cure%21pass"},
      {"REDIS_URL=rediss://default:hunter22@cache.example.com:6380", "password", "hunter22"},
      {"amqp://guest:rabbitPw9@mq:5672/", "password", "rabbitPw9"},
      {"db_master_password: Xk9#mP2v!", "password", "Xk9#mP2v!"},
      {"MAIL_PASSWORD=Sup3rS3cret", "password", "Sup3rS3cret"},
      {"  \"Password\": \"Winter2024!\",", "password", "Winter2024!"},
      {"private static final String DB_PASSWORD = \"changedIt#42\";", "password", "changedIt#42"},
      {"const dbPassword: string = \"pAssw0rdForProd\";", "password", "pAssw0rdForProd"},
      {"variable \"db_master_password\" {\n  type    = string\n  default = \"Hcl-Pass-2024\"\n}",
       "password", "Hcl-Pass-2024"},
      {"$pw = ConvertTo-SecureString \"P@ssw0rd123\" -AsPlainText -Force", "password",
       "P@ssw0rd123"},
      {"curl -u deploy:Zq8!vLr2 https://ci.example.com/api", "password", "Zq8!vLr2"},
      {"mysql -h db -u root -pR00tPassw0rd orders", "password", "R00tPassw0rd"},
      {"Authorization: Basic ZGVwbG95OnMzY3JldFBhc3M=", "password", "ZGVwbG95OnMzY3JldFBhc3M="},
      {"jdbc:mysql://db:3306/shop?user=shop&password=ShopAdmin2023&useSSL=false", "password",
       "ShopAdmin2023"},
      {"define( 'DB_PASSWORD', 'wpDbPass!x92' );", "password", "wpDbPass!x92"},
      {"client_secret: 8f3Kq9ZxW2mLp7Rt", "generic_secret", "8f3Kq9ZxW2mLp7Rt"},
      {"app.config['SECRET_KEY'] = '5FcgzYkrOsgzQFk0bMtu'", "generic_secret",
       "5FcgzYkrOsgzQFk0bMtu"},
      {"var secretKey = []byte(\"LjfR86drB8CsetN91Z5ThoZe\")", "generic_secret",
       "LjfR86drB8CsetN91Z5ThoZe"},
      {"\"apiToken\": \"a1B2c3D4e5F6g7H8\"", "generic_secret", "a1B2c3D4e5F6g7H8"},
      {"secretKey = \"k29dLq8ZmW3xRt\"", "generic_secret", "k29dLq8ZmW3xRt"},
      {"Authorization: Bearer 9fK2mQ7xLp3vR8tZ1wN6", "generic_secret", "9fK2mQ7xLp3vR8tZ1wN6"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(findIn(detectors(), c.text), ElementsAre(Found{c.kind, c.value})) << c.text;
  }
}

// What documentation and configuration write where a credential would go.
TEST_F(DetectorsTest, LeavesReferencesAndPlaceholdersAlone) {
  const std::string_view cases[] = {
      "DATABASE_URL=postgres://app:${DB_PASSWORD}@db:5432/orders",
      "postgres://user:password@localhost/db",
      "mysql://root:<password>@localhost",
      "https://github.com/acme/api.git",
      "password: ${{ secrets.DB_PASSWORD }}",
      "db_password = os.environ[\"DB_PASSWORD\"]",
      "password: changeme",
      "MAIL_PASSWORD=your_password_here",
      "password = \"********\"",
      "password_hash = \"5f4dcc3b5aa765d61d8327deb882cf99\"",
      "password_min_length: 12",
      "secretKey: process.env.SECRET_KEY",
      "const apiToken: string;",
      "Basic authentication is enabled on the admin routes",
      "docker run -u 1000:1000 -p 8080:80 nginx",
      "Authorization: Bearer <token>",
      "token_count = 4096",
      "passwordField.setText(input)",
      "Enter your password, then press Continue.",
  };
  for (const auto text : cases) EXPECT_THAT(findIn(detectors(), text), IsEmpty()) << text;
}

// A social security number's label may be its table column's header, its JSON member's name, or
// the question on the line above.
TEST_F(DetectorsTest, FindsAnSsnByTheStructureAroundIt) {
  const Positive cases[] = {
      {"name,ssn,dept\nAda Lovelace,219-09-9999,R&D\n", "us_ssn", "219-09-9999"},
      {"id\tSocial Security Number\n7\t219 09 9999\n", "us_ssn", "219 09 9999"},
      {"{\"name\": \"Ada\", \"ssn\": \"219-09-9999\"}", "us_ssn", "219-09-9999"},
      {"What is your SSN?\n219-09-9999", "us_ssn", "219-09-9999"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(findIn(detectors(), c.text), ElementsAre(Found{c.kind, c.value})) << c.text;
  }
  EXPECT_THAT(findIn(detectors(), "order,part,qty\n17,219-09-9999,3\n"), IsEmpty())
      << "a column headed otherwise";
  EXPECT_THAT(findIn(detectors(), "What is your SSN?\n\nnever mind\n219-09-9999"), IsEmpty())
      << "the question two lines up";
  EXPECT_THAT(findIn(detectors(), "{\"ssn\": \"219-09-9999\"}\nOrder 123-45-6789 shipped"),
              ElementsAre(Found{"us_ssn", "219-09-9999"}))
      << "the line above holds its own number";
}

TEST_F(DetectorsTest, EveryRowOfALongTableFindsItsHeader) {
  std::string table = "employee,ssn,start\n";
  for (int i = 0; i < 5'000; ++i)
    table += "e" + std::to_string(i) + ",219-09-" + std::to_string(1000 + i) + ",2024-01-02\n";
  EXPECT_EQ(detectors().find(table).size(), 5'000u);
}

TEST_F(DetectorsTest, AValueFoundOnceIsFoundWhereverItOccurs) {
  EXPECT_THAT(
      findIn(detectors(),
             "SSN: 219-09-9999\nThe form repeats it below.\n(219-09-9999, not 219-09-9998)"),
      ElementsAre(Found{"us_ssn", "219-09-9999"}, Found{"us_ssn", "219-09-9999"}));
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

TEST_F(DetectorsTest, AnAwsSecretIsTakenNextToItsKeyID) {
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
