#include "agent/companion/platform/macos/foundation.h"

#import <Foundation/Foundation.h>

#include "agent/companion/platform/macos/ns_string.h"

namespace ml::companion::macos {

platform::WallTime Clock::now() {
  @autoreleasepool {
    return platform::WallTime(platform::Seconds([[NSDate date] timeIntervalSince1970]));
  }
}

void ThreadSleep::sleepFor(platform::Seconds duration) {
  [NSThread sleepForTimeInterval:duration.count()];
}

std::string Uuids::newUuidString() {
  @autoreleasepool {
    return toString([[NSUUID UUID] UUIDString]).value_or("");
  }
}

platform::Environment Process::environment() {
  @autoreleasepool {
    platform::Environment environment;
    NSDictionary<NSString*, NSString*>* variables = [[NSProcessInfo processInfo] environment];
    for (NSString* name in variables) {
      auto key = toString(name);
      auto value = toString([variables objectForKey:name]);
      if (key && value) environment.emplace(std::move(*key), std::move(*value));
    }
    return environment;
  }
}

std::string Process::homeDirectory() {
  @autoreleasepool {
    return toString(NSHomeDirectory()).value_or("");
  }
}

}  // namespace ml::companion::macos
