/*
 * Checks each function on fixed strings, accepted and refused side by side, with the refused ones
 * mostly a small change away from a valid one.
 */
#include "control-plane/service/checksums.h"

#include <gtest/gtest.h>

namespace ml::cp {
namespace {

struct ChecksumCase {
  std::string_view text;
  bool valid;
};

TEST(Luhn, AcceptsValidNumbersWhateverTheSeparators) {
  // Raising the last digit from 6 to 7 raises the sum by one, so it no longer ends in 0. Sixteen
  // zeros sum to 0 and pass, while the empty text has no digit and fails.
  const ChecksumCase cases[] = {
      {"4539578763621486", true},
      {"4539 5787 6362 1486", true},
      {"4539-5787-6362-1486", true},
      {"371449635398431", true},
      {"4539578763621487", false},
      {"1234567812345678", false},
      {"", false},
      {"0000000000000000", true},
  };
  for (const auto& c : cases) EXPECT_EQ(luhnValid(c.text), c.valid) << c.text;
}

TEST(Iban, ChecksTheCountryLengthAndMod97) {
  // Spaces are skipped but hyphens are refused, unlike in the Luhn check.
  const ChecksumCase cases[] = {
      {"DE89370400440532013000", true},       {"DE89 3704 0044 0532 0130 00", true},
      {"GB82WEST12345698765432", true},       {"NL91ABNA0417164300", true},
      {"FR1420041010050500013M02606", true},  {"DE89370400440532013001", false},  // one digit off
      {"DE8937040044053201300", false},   // one character short for Germany
      {"XX89370400440532013000", false},  // no such country
      {"de89370400440532013000", false},  // lower case is not written
      {"DE89-3704-0044-0532-0130-00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ibanValid(c.text), c.valid) << c.text;
}

TEST(Entropy, SeparatesRandomKeysFromHexadecimalAndWords) {
  EXPECT_EQ(shannonEntropy(""), 0.0);
  EXPECT_EQ(shannonEntropy("aaaaaaaa"), 0.0);
  // Four equally frequent characters take log2(4) = 2 bits each.
  EXPECT_DOUBLE_EQ(shannonEntropy("abcd"), 2.0);
  EXPECT_GT(shannonEntropy("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"), 4.2);
  // Sixteen distinct digits can reach log2(16) = 4 bits at most, so no text in lower-case
  // hexadecimal gets to 4.2.
  EXPECT_LT(shannonEntropy("3f786850e387550fdab836ed7e6dc881de23001b"), 4.2);
  // One letter in four is an s and six others take an eighth each: 0.25 * 2 + 6 * 0.125 * 3 =
  // 2.75.
  EXPECT_LT(shannonEntropy("passwordpasswordpassword"), 3.0);
}

TEST(Base64, DecodesPaddedTextAndRefusesWhatIsNot) {
  EXPECT_EQ(base64Decode("ZGVwbG95OnMzY3JldFBhc3M="), "deploy:s3cretPass");
  EXPECT_EQ(base64Decode("YWI="), "ab");
  EXPECT_EQ(base64Decode("YWJj"), "abc");
  EXPECT_EQ(base64Decode(""), "");
  // In turn: a length not divisible by 4, '=' before the end, a character outside the alphabet,
  // and a word of 14 letters, which fails on its length alone.
  for (std::string_view bad : {"YWJ", "YW=j", "Y*Jj", "authentication"}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace ml::cp
