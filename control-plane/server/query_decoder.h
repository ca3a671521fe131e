#pragma once

// A request target's query as a form encodes it: name=value pairs joined by '&', '+' for a
// space and %XX for a byte. A pair without '=' is a name with an empty value; empty pairs are
// skipped; of a name given twice the first value stands; a '%' not followed by two hexadecimal
// digits is kept as it is.

#include <map>
#include <string>
#include <string_view>

namespace ml::cp {

// `query` is what follows the target's '?'.
std::map<std::string, std::string> decodeQuery(std::string_view query);

}  // namespace ml::cp
