#pragma once

// Text between the platform interface (UTF-8) and Core Foundation (CFString).

#include <CoreFoundation/CoreFoundation.h>

#include <optional>
#include <string>
#include <string_view>

#include "agent/companion/platform/macos/cf_ref.h"

namespace ml::companion::macos {

// Null when the bytes are not UTF-8.
inline CfRef<CFStringRef> makeString(std::string_view text) {
  return CfRef<CFStringRef>::adopt(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

// The UTF-8 of `range` of the string, every character of it, U+0000 included; absent when a
// character has no UTF-8 form (an unpaired surrogate).
inline std::optional<std::string> readString(CFStringRef string, CFRange range) {
  std::string bytes(static_cast<std::size_t>(
                        CFStringGetMaximumSizeForEncoding(range.length, kCFStringEncodingUTF8)),
                    '\0');
  CFIndex used = 0;
  const CFIndex converted = CFStringGetBytes(string, range, kCFStringEncodingUTF8, 0, false,
                                             reinterpret_cast<UInt8*>(bytes.data()),
                                             static_cast<CFIndex>(bytes.size()), &used);
  if (converted != range.length) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(used));
  return bytes;
}

inline std::optional<std::string> readString(CFStringRef string) {
  return readString(string, CFRangeMake(0, CFStringGetLength(string)));
}

}  // namespace ml::companion::macos
