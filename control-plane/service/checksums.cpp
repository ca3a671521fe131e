/*
 * Four independent checks on a candidate's text, none of which keeps any state. The Luhn and IBAN
 * checks answer yes or no, the entropy gives a measure for the caller to compare with a threshold
 * of its own, and the base64 decoder returns the bytes or nothing.
 */
#include "control-plane/service/checksums.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace ml::cp {
namespace {

// `length` counts the whole IBAN without spaces, including the country code and check digits.
struct IbanCountry {
  std::string_view code;
  std::size_t length;
};

// The registry's lengths for the countries that issue IBANs (SWIFT IBAN registry).
constexpr std::array kIbanCountries{
    IbanCountry{"AD", 24}, IbanCountry{"AE", 23}, IbanCountry{"AL", 28}, IbanCountry{"AT", 20},
    IbanCountry{"AZ", 28}, IbanCountry{"BA", 20}, IbanCountry{"BE", 16}, IbanCountry{"BG", 22},
    IbanCountry{"BH", 22}, IbanCountry{"BR", 29}, IbanCountry{"BY", 28}, IbanCountry{"CH", 21},
    IbanCountry{"CR", 22}, IbanCountry{"CY", 28}, IbanCountry{"CZ", 24}, IbanCountry{"DE", 22},
    IbanCountry{"DK", 18}, IbanCountry{"DO", 28}, IbanCountry{"EE", 20}, IbanCountry{"EG", 29},
    IbanCountry{"ES", 24}, IbanCountry{"FI", 18}, IbanCountry{"FO", 18}, IbanCountry{"FR", 27},
    IbanCountry{"GB", 22}, IbanCountry{"GE", 22}, IbanCountry{"GI", 23}, IbanCountry{"GL", 18},
    IbanCountry{"GR", 27}, IbanCountry{"GT", 28}, IbanCountry{"HR", 21}, IbanCountry{"HU", 28},
    IbanCountry{"IE", 22}, IbanCountry{"IL", 23}, IbanCountry{"IQ", 23}, IbanCountry{"IS", 26},
    IbanCountry{"IT", 27}, IbanCountry{"JO", 30}, IbanCountry{"KW", 30}, IbanCountry{"KZ", 20},
    IbanCountry{"LB", 28}, IbanCountry{"LC", 32}, IbanCountry{"LI", 21}, IbanCountry{"LT", 20},
    IbanCountry{"LU", 20}, IbanCountry{"LV", 21}, IbanCountry{"LY", 25}, IbanCountry{"MC", 27},
    IbanCountry{"MD", 24}, IbanCountry{"ME", 22}, IbanCountry{"MK", 19}, IbanCountry{"MR", 27},
    IbanCountry{"MT", 31}, IbanCountry{"MU", 30}, IbanCountry{"NL", 18}, IbanCountry{"NO", 15},
    IbanCountry{"PK", 24}, IbanCountry{"PL", 28}, IbanCountry{"PS", 29}, IbanCountry{"PT", 25},
    IbanCountry{"QA", 29}, IbanCountry{"RO", 24}, IbanCountry{"RS", 22}, IbanCountry{"SA", 24},
    IbanCountry{"SC", 31}, IbanCountry{"SD", 18}, IbanCountry{"SE", 24}, IbanCountry{"SI", 19},
    IbanCountry{"SK", 24}, IbanCountry{"SM", 27}, IbanCountry{"ST", 25}, IbanCountry{"SV", 28},
    IbanCountry{"TL", 23}, IbanCountry{"TN", 24}, IbanCountry{"TR", 26}, IbanCountry{"UA", 29},
    IbanCountry{"VA", 22}, IbanCountry{"VG", 24}, IbanCountry{"XK", 20},
};

// Plain comparisons keep to ASCII whatever the locale, and accept a negative char, which
// std::isdigit must not be given.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

}  // namespace

// Works from the right, since the doubling is counted from the last digit. For "18" the 8 stands
// and the 1 doubles to 2, giving 10, which is valid. The number of digits is not checked, and text
// without digits is invalid.
bool luhnValid(std::string_view text) {
  int sum = 0;
  int count = 0;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    if (!isDigit(*it)) continue;
    int digit = *it - '0';
    // `count` counts digits only, so separators do not shift which ones are doubled.
    if (count % 2 == 1) {
      digit *= 2;
      // The same as adding the two digits of the product: 7 doubles to 14, and 14 - 9 = 5 = 1 + 4.
      if (digit > 9) digit -= 9;
    }
    sum += digit;
    ++count;
  }
  return count > 0 && sum % 10 == 0;
}

bool ibanValid(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c == ' ') continue;
    if (!isDigit(c) && !isUpper(c)) return false;
    compact.push_back(c);
  }
  // The size is tested first, so the four characters read after it exist.
  if (compact.size() < 4 || !isUpper(compact[0]) || !isUpper(compact[1]) || !isDigit(compact[2]) ||
      !isDigit(compact[3])) {
    return false;
  }
  bool registered = false;
  for (const auto& country : kIbanCountries) {
    // Each code occurs once in the table, so the result is set at most once; an unknown country
    // leaves it false.
    if (compact.compare(0, 2, country.code) == 0) registered = country.length == compact.size();
  }
  if (!registered) return false;

  // The check runs over the account followed by the country and check digits, letters counting
  // as two-digit numbers from A = 10; the remainder is carried so no big number is built.
  const std::string rotated = compact.substr(4) + compact.substr(0, 4);
  int remainder = 0;
  for (char c : rotated) {
    if (isDigit(c)) {
      remainder = (remainder * 10 + (c - '0')) % 97;
    } else {
      // A letter adds two decimal digits, hence the factor 100: with remainder 5, W (32) gives 532
      // % 97 = 47. The largest intermediate value is 96 * 100 + 35 = 9635, well within an int.
      remainder = (remainder * 100 + (c - 'A' + 10)) % 97;
    }
  }
  return remainder == 1;
}

double shannonEntropy(std::string_view text) {
  if (text.empty()) return 0.0;
  std::array<std::size_t, 256> counts{};
  // Reading as unsigned char keeps bytes above 127 from becoming negative indexes.
  for (unsigned char c : text) ++counts[c];
  double entropy = 0.0;
  const double total = static_cast<double>(text.size());
  for (std::size_t count : counts) {
    // A byte that does not occur has to be skipped: log2(0) is minus infinity, and multiplied by 0
    // it would turn the sum into NaN.
    if (count == 0) continue;
    const double p = static_cast<double>(count) / total;
    entropy -= p * std::log2(p);
  }
  return entropy;
}

std::optional<std::string> base64Decode(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  // Only trailing '=' signs count as padding. One anywhere else reaches the alphabet lookup below
  // and is refused.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  std::string decoded;
  decoded.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const auto sextet = kAlphabet.find(text[i]);
    if (sextet == std::string_view::npos) return std::nullopt;
    // At most 12 bits are pending at a time; older ones shifted up are masked off when a byte is
    // taken. "YWI=" gives 18 bits, so two bytes come out and the last 2 bits are dropped.
    bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
    count += 6;
    if (count >= 8) {
      count -= 8;
      decoded.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return decoded;
}

}  // namespace ml::cp
