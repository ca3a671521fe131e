#pragma once

// Text between the platform interface (UTF-8) and Foundation (NSString), for the Objective-C++
// files only.

#import <Foundation/Foundation.h>

#include <optional>
#include <string>
#include <string_view>

namespace ml::companion::macos {

inline NSString* toNSString(std::string_view text) {
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

// Absent for nil, and for a string that has no UTF-8 form: UTF8String is nil then too.
inline std::optional<std::string> toString(NSString* text) {
  const char* utf8 = [text UTF8String];
  if (utf8 == nullptr) return std::nullopt;
  return std::string(utf8);
}

}  // namespace ml::companion::macos
