#include "agent/companion/platform/macos/accessibility.h"

#include <ApplicationServices/ApplicationServices.h>

#include <vector>

#include "agent/companion/platform/macos/cf_ref.h"
#include "agent/companion/platform/macos/cf_string.h"

namespace ml::companion::macos {
namespace {

class ElementObject final : public platform::ElementObject {
 public:
  explicit ElementObject(CfRef<AXUIElementRef> element) : element_(std::move(element)) {}

  AXUIElementRef get() const { return element_.get(); }

  // Only this backend makes elements, so the other side is always one of ours.
  bool equals(const platform::ElementObject& other) const override {
    return CFEqual(element_.get(), static_cast<const ElementObject&>(other).get());
  }
  std::size_t hash() const override { return CFHash(element_.get()); }

 private:
  CfRef<AXUIElementRef> element_;
};

class ValueBoxObject final : public platform::Object {
 public:
  explicit ValueBoxObject(CfRef<AXValueRef> box) : box_(std::move(box)) {}

  AXValueRef get() const { return box_.get(); }

 private:
  CfRef<AXValueRef> box_;
};

AXUIElementRef raw(const platform::Element& element) {
  return static_cast<const ElementObject&>(element.object()).get();
}

AXValueRef raw(const platform::ValueBox& box) {
  return static_cast<const ValueBoxObject&>(box.object()).get();
}

platform::Element wrap(CfRef<AXUIElementRef> element) {
  return platform::Element(std::make_shared<const ElementObject>(std::move(element)));
}

// A list counts as a list of elements only when every member is one; the companion reads no
// other kind of list.
platform::AttributeValue readArray(CFArrayRef array) {
  std::vector<platform::Element> elements;
  const CFIndex count = CFArrayGetCount(array);
  for (CFIndex i = 0; i < count; ++i) {
    const CFTypeRef member = CFArrayGetValueAtIndex(array, i);
    if (CFGetTypeID(member) != AXUIElementGetTypeID()) return platform::OtherValue{};
    elements.push_back(wrap(CfRef<AXUIElementRef>::retain(static_cast<AXUIElementRef>(member))));
  }
  return elements;
}

platform::AttributeValue readValue(const CfRef<CFTypeRef>& value) {
  if (!value) return std::monostate{};
  const CFTypeID type = CFGetTypeID(value.get());
  if (type == AXUIElementGetTypeID()) {
    return wrap(CfRef<AXUIElementRef>::retain(static_cast<AXUIElementRef>(value.get())));
  }
  if (type == CFStringGetTypeID()) {
    auto text = readString(static_cast<CFStringRef>(value.get()));
    if (!text) return std::monostate{};
    return std::move(*text);
  }
  if (type == CFArrayGetTypeID()) return readArray(static_cast<CFArrayRef>(value.get()));
  if (type == AXValueGetTypeID()) {
    return platform::ValueBox(std::make_shared<ValueBoxObject>(
        CfRef<AXValueRef>::retain(static_cast<AXValueRef>(value.get()))));
  }
  if (type == CFNumberGetTypeID()) {
    double number = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberDoubleType, &number);
    return number;
  }
  return platform::OtherValue{};
}

}  // namespace

bool Accessibility::isProcessTrusted(bool prompt) {
  if (!prompt) return AXIsProcessTrustedWithOptions(nullptr);
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  const auto options = CfRef<CFDictionaryRef>::adopt(
      CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks));
  return AXIsProcessTrustedWithOptions(options.get());
}

platform::Element Accessibility::createApplication(platform::Pid pid) {
  return wrap(CfRef<AXUIElementRef>::adopt(AXUIElementCreateApplication(pid)));
}

platform::CopiedAttribute Accessibility::copyAttributeValue(const platform::Element& element,
                                                            std::string_view attribute) {
  CFTypeRef value = nullptr;
  const AXError error =
      AXUIElementCopyAttributeValue(raw(element), makeString(attribute).get(), &value);
  return {static_cast<platform::AXError>(error), readValue(CfRef<CFTypeRef>::adopt(value))};
}

platform::AXError Accessibility::setAttributeValue(const platform::Element& element,
                                                   std::string_view attribute,
                                                   std::string_view text) {
  return static_cast<platform::AXError>(AXUIElementSetAttributeValue(
      raw(element), makeString(attribute).get(), makeString(text).get()));
}

platform::AXError Accessibility::setBooleanAttributeValue(const platform::Element& element,
                                                          std::string_view attribute, bool value) {
  return static_cast<platform::AXError>(AXUIElementSetAttributeValue(
      raw(element), makeString(attribute).get(), value ? kCFBooleanTrue : kCFBooleanFalse));
}

std::optional<platform::Point> Accessibility::getPointValue(const platform::ValueBox& box) {
  CGPoint point{};
  if (!AXValueGetValue(raw(box), kAXValueTypeCGPoint, &point)) return std::nullopt;
  return platform::Point{point.x, point.y};
}

std::optional<platform::Size> Accessibility::getSizeValue(const platform::ValueBox& box) {
  CGSize size{};
  if (!AXValueGetValue(raw(box), kAXValueTypeCGSize, &size)) return std::nullopt;
  return platform::Size{size.width, size.height};
}

}  // namespace ml::companion::macos
