#pragma once

// The arithmetic that confirms a pattern's candidate: a number that merely looks like a card
// or an account is not one unless its check digits agree.

#include <optional>
#include <string>
#include <string_view>

namespace ml::cp {

// The Luhn check over the digits of `text`; other characters are skipped.
bool luhnValid(std::string_view text);

// ISO 13616: country code, check digits and account, mod 97 equal to 1. Spaces are skipped;
// the length must be the one registered for the country.
bool ibanValid(std::string_view text);

// Shannon entropy in bits per byte. For 40 characters: about 3.7 when they are random
// hexadecimal, about 4.9 when random base64, under 3.5 for words and identifiers.
double shannonEntropy(std::string_view text);

// Standard base64 (RFC 4648 section 4) with its padding; nothing when `text` is not that.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace ml::cp
