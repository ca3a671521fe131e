// The Accessibility family's conversions, run on any machine against a fake of the Core
// Foundation and Accessibility calls it makes: the fake keeps each object's type and reference
// count and records arguments, nothing more.

#include "agent/companion/platform/macos/accessibility.h"

#include <ApplicationServices/ApplicationServices.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct __CFString {
  std::string text;
  bool convertible = true;  // false: a character without a UTF-8 form, as an unpaired surrogate
};
struct __CFArray {
  std::vector<const void*> members;
};
struct __CFNumber {
  double value;
};
struct __CFBoolean {};
struct __CFDictionary {
  std::vector<const void*> keys;
  std::vector<const void*> values;
};
struct __AXUIElement {
  pid_t pid;
};
struct __AXValue {
  AXValueType type;
  CGPoint point;
  CGSize size;
};

namespace {

enum Type : CFTypeID { string = 1, array, number, boolean, dictionary, element, box };

struct Fake {
  std::map<const void*, Type> types;
  std::map<const void*, int> references;  // references taken by the code under test
  std::deque<__CFString> strings;
  std::deque<__CFDictionary> dictionaries;
  std::deque<__AXUIElement> elements;
  // The next attribute copy's result; its value is handed over with one reference.
  AXError copyError = kAXErrorSuccess;
  CFTypeRef copyValue = nullptr;
  std::vector<std::string> attributesRead;
  std::vector<std::pair<std::string, std::string>> written;
  CFDictionaryRef trustOptions = nullptr;
};

Fake* fake = nullptr;

template <class Object>
Object* remember(Object* object, Type type) {
  fake->types[object] = type;
  return object;
}

template <class Object>
Object* created(Object* object, Type type) {
  fake->references[object] = 1;
  return remember(object, type);
}

}  // namespace

namespace {
__CFString promptKey{"AXTrustedCheckOptionPrompt"};
__CFBoolean trueValue;
__CFBoolean falseValue;
}  // namespace

extern "C" {
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFBooleanRef kCFBooleanTrue = &trueValue;
const CFBooleanRef kCFBooleanFalse = &falseValue;
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{};
CFStringRef kAXTrustedCheckOptionPrompt = &promptKey;

CFTypeRef CFRetain(CFTypeRef cf) {
  ++fake->references[cf];
  return cf;
}
void CFRelease(CFTypeRef cf) {
  --fake->references[cf];
}
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
  return static_cast<AXUIElementRef>(cf1)->pid == static_cast<AXUIElementRef>(cf2)->pid;
}
CFHashCode CFHash(CFTypeRef cf) {
  return static_cast<CFHashCode>(static_cast<AXUIElementRef>(cf)->pid);
}
CFTypeID CFGetTypeID(CFTypeRef cf) {
  return fake->types.at(cf);
}

CFTypeID CFStringGetTypeID(void) {
  return string;
}
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding, Boolean) {
  auto& made = fake->strings.emplace_back();
  made.text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(numBytes));
  return created(&made, string);
}
CFIndex CFStringGetLength(CFStringRef theString) {
  return static_cast<CFIndex>(theString->text.size());
}
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding) {
  return length * 3;
}
// The fake's strings count their characters in bytes.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding, UInt8, Boolean,
                         UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen) {
  const CFIndex converted = theString->convertible ? std::min(range.length, maxBufLen) : 0;
  std::memcpy(buffer, theString->text.data() + range.location, static_cast<std::size_t>(converted));
  *usedBufLen = converted;
  return converted;
}

CFTypeID CFArrayGetTypeID(void) {
  return array;
}
CFIndex CFArrayGetCount(CFArrayRef theArray) {
  return static_cast<CFIndex>(theArray->members.size());
}
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
  return theArray->members.at(static_cast<std::size_t>(idx));
}

CFTypeID CFNumberGetTypeID(void) {
  return number;
}
Boolean CFNumberGetValue(CFNumberRef value, CFNumberType, void* valuePtr) {
  *static_cast<double*>(valuePtr) = value->value;
  return true;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks*,
                                   const CFDictionaryValueCallBacks*) {
  auto& made = fake->dictionaries.emplace_back();
  made.keys.assign(keys, keys + numValues);
  made.values.assign(values, values + numValues);
  return created(&made, dictionary);
}

Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
  fake->trustOptions = options;
  return options != nullptr;
}
CFTypeID AXUIElementGetTypeID(void) {
  return element;
}
AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
  return created(&fake->elements.emplace_back(__AXUIElement{pid}), element);
}
AXError AXUIElementCopyAttributeValue(AXUIElementRef, CFStringRef attribute, CFTypeRef* value) {
  fake->attributesRead.push_back(attribute->text);
  if (fake->copyValue != nullptr) ++fake->references[fake->copyValue];
  *value = fake->copyValue;
  return fake->copyError;
}
AXError AXUIElementSetAttributeValue(AXUIElementRef, CFStringRef attribute, CFTypeRef value) {
  const auto written = value == kCFBooleanTrue    ? std::string("true")
                       : value == kCFBooleanFalse ? std::string("false")
                                                  : static_cast<CFStringRef>(value)->text;
  fake->written.emplace_back(attribute->text, written);
  return static_cast<AXError>(-25205);
}
CFTypeID AXValueGetTypeID(void) {
  return box;
}
Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr) {
  if (value->type != theType) return false;
  if (theType == kAXValueTypeCGPoint) *static_cast<CGPoint*>(valuePtr) = value->point;
  if (theType == kAXValueTypeCGSize) *static_cast<CGSize*>(valuePtr) = value->size;
  return true;
}
}  // extern "C"

namespace ml::companion::macos {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::VariantWith;

class MacAccessibilityTest : public ::testing::Test {
 protected:
  MacAccessibilityTest() { fake = &state; }
  ~MacAccessibilityTest() override { fake = nullptr; }

  platform::CopiedAttribute copy(CFTypeRef value, AXError error = kAXErrorSuccess) {
    state.copyValue = value;
    state.copyError = error;
    return accessibility.copyAttributeValue(accessibility.createApplication(7), "AXValue");
  }

  // Every reference the code under test took has been given back.
  void expectAllReleased() {
    for (const auto& [object, count] : state.references) EXPECT_EQ(count, 0) << object;
  }

  Fake state;
  Accessibility accessibility;
  __AXUIElement first{41}, second{42};
  __CFString text{"h\xC3\xA9llo"};
  __CFNumber three{3.5};
  __CFBoolean yes;
  __AXValue pointBox{kAXValueTypeCGPoint, {10, 20}, {}};
  __AXValue sizeBox{kAXValueTypeCGSize, {}, {300, 40}};
  __CFArray elements{{&first, &second}};
  __CFArray mixed{{&first, &text}};
  __CFArray empty;

  void SetUp() override {
    remember(&first, element);
    remember(&second, element);
    remember(&text, string);
    remember(&three, number);
    remember(&yes, boolean);
    remember(&pointBox, box);
    remember(&sizeBox, box);
    remember(&elements, array);
    remember(&mixed, array);
    remember(&empty, array);
  }
};

TEST_F(MacAccessibilityTest, EachKindOfValueBecomesItsPlatformKind) {
  EXPECT_THAT(copy(nullptr).value, VariantWith<std::monostate>(std::monostate{}));
  EXPECT_THAT(copy(&text).value, VariantWith<std::string>("h\xC3\xA9llo"));
  EXPECT_THAT(copy(&three).value, VariantWith<double>(3.5));
  EXPECT_TRUE(std::holds_alternative<platform::OtherValue>(copy(&yes).value));
  EXPECT_TRUE(std::holds_alternative<platform::OtherValue>(copy(&mixed).value))
      << "a list with a member that is not an element";
  EXPECT_THAT(copy(&empty).value,
              VariantWith<std::vector<platform::Element>>(::testing::IsEmpty()));

  const auto single = copy(&first);
  ASSERT_TRUE(std::holds_alternative<platform::Element>(single.value));
  EXPECT_EQ(std::get<platform::Element>(single.value).hash(), 41u);

  const auto list = copy(&elements);
  ASSERT_TRUE(std::holds_alternative<std::vector<platform::Element>>(list.value));
  const auto& members = std::get<std::vector<platform::Element>>(list.value);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].hash(), 41u);
  EXPECT_EQ(members[1].hash(), 42u);
  EXPECT_THAT(state.attributesRead, ::testing::Each(std::string("AXValue")));
}

TEST_F(MacAccessibilityTest, ATextArrivesWhole) {
  __CFString withNul{std::string("before\0after", 12)};
  remember(&withNul, string);
  EXPECT_THAT(copy(&withNul).value, VariantWith<std::string>(std::string("before\0after", 12)));
}

TEST_F(MacAccessibilityTest, ATextThatCannotBeConvertedReadsAsAbsentNotEmpty) {
  __CFString unpaired{"\xED\xA0\x80", false};
  remember(&unpaired, string);
  EXPECT_THAT(copy(&unpaired).value, VariantWith<std::monostate>(std::monostate{}));
  expectAllReleased();
}

TEST_F(MacAccessibilityTest, TheErrorCodeComesBackWithOrWithoutAValue) {
  const auto failed = copy(nullptr, static_cast<AXError>(-25212));
  EXPECT_EQ(failed.error, platform::AXError::noValue);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(failed.value));
  const auto unusual = copy(&text, static_cast<AXError>(-25299));
  EXPECT_EQ(static_cast<std::int32_t>(unusual.error), -25299);
}

TEST_F(MacAccessibilityTest, BoxesUnpackOnlyAsTheTypeTheyHold) {
  const auto point = std::get<platform::ValueBox>(copy(&pointBox).value);
  const auto size = std::get<platform::ValueBox>(copy(&sizeBox).value);
  EXPECT_EQ(accessibility.getPointValue(point), (platform::Point{10, 20}));
  EXPECT_EQ(accessibility.getSizeValue(point), std::nullopt);
  EXPECT_EQ(accessibility.getSizeValue(size), (platform::Size{300, 40}));
  EXPECT_EQ(accessibility.getPointValue(size), std::nullopt);
}

TEST_F(MacAccessibilityTest, ElementsForOneProcessAreEqualAndHashAlike) {
  const auto a = accessibility.createApplication(9);
  const auto b = accessibility.createApplication(9);
  const auto c = accessibility.createApplication(10);
  EXPECT_TRUE(a.equals(b));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a.equals(c));
}

TEST_F(MacAccessibilityTest, EveryReferenceTakenIsReleased) {
  for (CFTypeRef value :
       std::vector<CFTypeRef>{&first, &text, &three, &yes, &pointBox, &elements, &mixed, &empty}) {
    const auto copied = copy(value);
  }
  accessibility.setAttributeValue(accessibility.createApplication(7), "AXValue", "masked");
  accessibility.setBooleanAttributeValue(accessibility.createApplication(7),
                                         "AXManualAccessibility", true);
  accessibility.isProcessTrusted(true);
  expectAllReleased();
}

TEST_F(MacAccessibilityTest, ATextIsWrittenAndItsErrorReturned) {
  const auto error =
      accessibility.setAttributeValue(accessibility.createApplication(7), "AXValue", "masked");
  EXPECT_EQ(error, platform::AXError::attributeUnsupported);
  EXPECT_THAT(state.written, ElementsAre(Pair("AXValue", "masked")));
}

TEST_F(MacAccessibilityTest, ABooleanIsWrittenAsCoreFoundationsOwnAndItsErrorReturned) {
  const auto application = accessibility.createApplication(7);
  EXPECT_EQ(accessibility.setBooleanAttributeValue(application, "AXManualAccessibility", true),
            platform::AXError::attributeUnsupported);
  accessibility.setBooleanAttributeValue(application, "AXEnhancedUserInterface", false);
  EXPECT_THAT(state.written, ElementsAre(Pair("AXManualAccessibility", "true"),
                                         Pair("AXEnhancedUserInterface", "false")));
}

TEST_F(MacAccessibilityTest, TheTrustTestAsksWithThePromptOptionOnlyWhenTold) {
  EXPECT_FALSE(accessibility.isProcessTrusted(false));
  EXPECT_EQ(state.trustOptions, nullptr);
  EXPECT_TRUE(accessibility.isProcessTrusted(true));
  ASSERT_EQ(state.dictionaries.size(), 1u);
  EXPECT_THAT(state.dictionaries[0].keys, ElementsAre(kAXTrustedCheckOptionPrompt));
  EXPECT_THAT(state.dictionaries[0].values, ElementsAre(kCFBooleanTrue));
}

}  // namespace
}  // namespace ml::companion::macos
