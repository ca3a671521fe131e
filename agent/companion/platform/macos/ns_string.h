#pragma once

// Text between the platform interface (UTF-8) and Foundation (NSString), for the Objective-C++
// files only.

#import <Foundation/Foundation.h>

#include <string>
#include <string_view>

namespace ml::companion::macos {

inline NSString* toNSString(std::string_view text) {
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

inline std::string toString(NSString* text) {
  return std::string([text UTF8String]);
}

}  // namespace ml::companion::macos
