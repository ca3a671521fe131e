#pragma once

// What the fuzz targets share: a failed property ends the run the way a crash does, so that
// libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "common/json.h"

namespace ml::fuzz {

inline void require(bool holds, std::string_view property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(property.size()),
               property.data());
  std::abort();
}

// Compares every member that the record's JSON layout names, so that a member added to the
// layout is compared without touching the targets.
template <class Record>
bool sameRecord(const Record& a, const Record& b) {
  for (const auto& field : json::Layout<Record>::fields) {
    const bool same = std::visit([&](auto member) { return a.*member == b.*member; }, field.member);
    if (!same) return false;
  }
  return true;
}

// What every JSON text written by the encoder must hold, whatever the escaping: nothing that
// ends or breaks a line of the socket's protocol (raw control characters, U+2028, U+2029).
inline bool staysOnOneLine(std::string_view encoded) {
  for (unsigned char c : encoded) {
    if (c < 0x20) return false;
  }
  return encoded.find("\xE2\x80\xA8") == std::string_view::npos &&
         encoded.find("\xE2\x80\xA9") == std::string_view::npos;
}

}  // namespace ml::fuzz
