#pragma once

// Text as a user reads it: user-perceived characters and lower case, from the Unicode tables.

#include <string>
#include <string_view>

namespace ml::companion {

// A double quote, the first 60 user-perceived characters (extended grapheme clusters) of the
// text, "…" when there are more, and a closing double quote.
std::string preview(std::string_view text);

// The full Unicode lower-case mapping, independent of any language's rules.
std::string toLowerCase(std::string_view text);

}  // namespace ml::companion
