#include "agent/companion/platform/macos/foundation.h"

#import <Foundation/Foundation.h>

#include <cstdlib>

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
    return toString([[NSUUID UUID] UUIDString]);
  }
}

platform::Environment Process::environment() {
  @autoreleasepool {
    platform::Environment environment;
    NSDictionary<NSString*, NSString*>* variables = [[NSProcessInfo processInfo] environment];
    for (NSString* name in variables) {
      environment.emplace(toString(name), toString([variables objectForKey:name]));
    }
    return environment;
  }
}

std::string Process::homeDirectory() {
  @autoreleasepool {
    return toString(NSHomeDirectory());
  }
}

void Process::exit(int status) {
  std::exit(status);
}

}  // namespace ml::companion::macos
