#include <CoreFoundation/CoreFoundation.h>

#include "agent/companion/platform/macos/cf_string.h"
#include "agent/companion/text.h"

// On Apple platforms, where ICU is not public API, Core Foundation follows the Unicode tables.
// Text read through Accessibility is always UTF-8; other bytes are taken as Latin-1, so that
// they still show rather than vanish.

namespace ml::companion {
namespace {

constexpr CFIndex kPreviewCharacters = 60;
constexpr std::string_view kEllipsis = "…";

macos::CfRef<CFStringRef> makeAnyString(std::string_view text) {
  if (auto string = macos::makeString(text)) return string;
  return macos::CfRef<CFStringRef>::adopt(CFStringCreateWithBytes(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
      static_cast<CFIndex>(text.size()), kCFStringEncodingISOLatin1, false));
}

}  // namespace

std::string preview(std::string_view text) {
  const auto string = makeAnyString(text);
  const CFIndex length = CFStringGetLength(string.get());
  CFIndex end = 0;
  for (CFIndex characters = 0; characters < kPreviewCharacters && end < length; ++characters) {
    const CFRange character = CFStringGetRangeOfComposedCharactersAtIndex(string.get(), end);
    end = character.location + character.length;
  }
  std::string out = "\"";
  out += macos::readString(string.get(), CFRangeMake(0, end)).value_or("");
  if (end < length) out += kEllipsis;
  out += '"';
  return out;
}

std::string toLowerCase(std::string_view text) {
  const auto string = makeAnyString(text);
  const auto lower = macos::CfRef<CFMutableStringRef>::adopt(
      CFStringCreateMutableCopy(kCFAllocatorDefault, 0, string.get()));
  // No locale: the mapping every language shares.
  CFStringLowercase(lower.get(), nullptr);
  return macos::readString(lower.get()).value_or(std::string(text));
}

}  // namespace ml::companion
