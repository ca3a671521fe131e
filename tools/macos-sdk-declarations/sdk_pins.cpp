// Every type, value and signature that the declarations in this folder give, written down once
// more as facts. The macOS build compiles this file against Apple's SDK, every other build
// against these declarations: both must agree with it, so the declarations that the backend's
// tests off Apple are built on cannot drift from Apple's.

#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>
#include <stdint.h>
#include <sys/types.h>

#include <type_traits>

namespace {

template <class Declared, class Fact>
constexpr bool is = std::is_same_v<Declared, Fact>;

template <class Enum, class Underlying>
constexpr bool isEnumOf = std::is_enum_v<Enum>&& is<std::underlying_type_t<Enum>, Underlying>;

// Core Foundation: types
static_assert(is<Boolean, unsigned char>);
static_assert(is<UInt8, uint8_t>);
static_assert(is<UInt32, uint32_t>);
static_assert(is<CFIndex, signed long>);
static_assert(is<CFTypeID, unsigned long>);
static_assert(is<CFHashCode, unsigned long>);
static_assert(is<CFTypeRef, const void*>);
static_assert(is<CFAllocatorRef, const __CFAllocator*>);
static_assert(is<CFStringRef, const __CFString*>);
static_assert(is<CFArrayRef, const __CFArray*>);
static_assert(is<CFDictionaryRef, const __CFDictionary*>);
static_assert(is<CFNumberRef, const __CFNumber*>);
static_assert(is<CFBooleanRef, const __CFBoolean*>);
static_assert(is<CFMachPortRef, __CFMachPort*>);
static_assert(is<CFRunLoopRef, __CFRunLoop*>);
static_assert(is<CFRunLoopSourceRef, __CFRunLoopSource*>);
static_assert(is<CFRunLoopMode, CFStringRef>);
static_assert(is<CFStringEncoding, UInt32>);
static_assert(isEnumOf<CFStringBuiltInEncodings, CFStringEncoding>);
static_assert(isEnumOf<CFNumberType, CFIndex>);
static_assert(std::is_class_v<CFRange> && is<decltype(CFRange::location), CFIndex> &&
              is<decltype(CFRange::length), CFIndex>);

// Core Foundation: values
static_assert(kCFStringEncodingUTF8 == 0x08000100);
static_assert(kCFNumberDoubleType == 13);
static_assert(is<decltype(kCFAllocatorDefault), const CFAllocatorRef>);
static_assert(is<decltype(kCFBooleanTrue), const CFBooleanRef>);
static_assert(is<decltype(kCFBooleanFalse), const CFBooleanRef>);
static_assert(is<decltype(kCFRunLoopCommonModes), const CFRunLoopMode>);
static_assert(is<decltype(kCFTypeDictionaryKeyCallBacks), const CFDictionaryKeyCallBacks>);
static_assert(is<decltype(kCFTypeDictionaryValueCallBacks), const CFDictionaryValueCallBacks>);

// Core Foundation: functions
static_assert(is<decltype(CFRetain), CFTypeRef(CFTypeRef)>);
static_assert(is<decltype(CFRelease), void(CFTypeRef)>);
static_assert(is<decltype(CFEqual), Boolean(CFTypeRef, CFTypeRef)>);
static_assert(is<decltype(CFHash), CFHashCode(CFTypeRef)>);
static_assert(is<decltype(CFGetTypeID), CFTypeID(CFTypeRef)>);
static_assert(is<decltype(CFRangeMake), CFRange(CFIndex, CFIndex)>);
static_assert(is<decltype(CFStringGetTypeID), CFTypeID()>);
static_assert(is<decltype(CFStringCreateWithBytes),
                 CFStringRef(CFAllocatorRef, const UInt8*, CFIndex, CFStringEncoding, Boolean)>);
static_assert(is<decltype(CFStringGetLength), CFIndex(CFStringRef)>);
static_assert(is<decltype(CFStringGetMaximumSizeForEncoding), CFIndex(CFIndex, CFStringEncoding)>);
static_assert(is<decltype(CFStringGetBytes), CFIndex(CFStringRef, CFRange, CFStringEncoding, UInt8,
                                                     Boolean, UInt8*, CFIndex, CFIndex*)>);
static_assert(is<decltype(CFArrayGetTypeID), CFTypeID()>);
static_assert(is<decltype(CFArrayGetCount), CFIndex(CFArrayRef)>);
static_assert(is<decltype(CFArrayGetValueAtIndex), const void*(CFArrayRef, CFIndex)>);
static_assert(is<decltype(CFNumberGetTypeID), CFTypeID()>);
static_assert(is<decltype(CFNumberGetValue), Boolean(CFNumberRef, CFNumberType, void*)>);
static_assert(
    is<decltype(CFDictionaryCreate),
       CFDictionaryRef(CFAllocatorRef, const void**, const void**, CFIndex,
                       const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*)>);
static_assert(is<decltype(CFMachPortInvalidate), void(CFMachPortRef)>);
static_assert(is<decltype(CFMachPortCreateRunLoopSource),
                 CFRunLoopSourceRef(CFAllocatorRef, CFMachPortRef, CFIndex)>);
static_assert(is<decltype(CFRunLoopGetCurrent), CFRunLoopRef()>);
static_assert(
    is<decltype(CFRunLoopAddSource), void(CFRunLoopRef, CFRunLoopSourceRef, CFRunLoopMode)>);
static_assert(is<decltype(CFRunLoopRun), void()>);

// Quartz geometry
static_assert(is<CGFloat, double>);
static_assert(std::is_class_v<CGPoint> && is<decltype(CGPoint::x), CGFloat> &&
              is<decltype(CGPoint::y), CGFloat> && sizeof(CGPoint) == 2 * sizeof(CGFloat));
static_assert(std::is_class_v<CGSize> && is<decltype(CGSize::width), CGFloat> &&
              is<decltype(CGSize::height), CGFloat> && sizeof(CGSize) == 2 * sizeof(CGFloat));

// Accessibility
static_assert(isEnumOf<AXError, int32_t>);
static_assert(kAXErrorSuccess == 0);
static_assert(isEnumOf<AXValueType, UInt32>);
static_assert(kAXValueTypeCGPoint == 1 && kAXValueTypeCGSize == 2);
static_assert(is<AXUIElementRef, const __AXUIElement*>);
static_assert(is<AXValueRef, const __AXValue*>);
static_assert(is<decltype(kAXTrustedCheckOptionPrompt), CFStringRef>);
static_assert(is<decltype(AXIsProcessTrustedWithOptions), Boolean(CFDictionaryRef)>);
static_assert(is<decltype(AXUIElementGetTypeID), CFTypeID()>);
static_assert(is<decltype(AXUIElementCreateApplication), AXUIElementRef(pid_t)>);
static_assert(
    is<decltype(AXUIElementCopyAttributeValue), AXError(AXUIElementRef, CFStringRef, CFTypeRef*)>);
static_assert(
    is<decltype(AXUIElementSetAttributeValue), AXError(AXUIElementRef, CFStringRef, CFTypeRef)>);
static_assert(is<decltype(AXValueGetTypeID), CFTypeID()>);
static_assert(is<decltype(AXValueGetValue), Boolean(AXValueRef, AXValueType, void*)>);

// Quartz event services: types and values
static_assert(is<CGEventRef, __CGEvent*>);
static_assert(is<CGEventSourceRef, __CGEventSource*>);
static_assert(is<CGEventTapProxy, __CGEventTapProxy*>);
static_assert(isEnumOf<CGEventType, uint32_t>);
static_assert(kCGEventTapDisabledByTimeout == 0xFFFFFFFE);
static_assert(kCGEventTapDisabledByUserInput == 0xFFFFFFFF);
static_assert(isEnumOf<CGEventTapLocation, uint32_t> && kCGSessionEventTap == 1);
static_assert(isEnumOf<CGEventTapPlacement, uint32_t> && kCGHeadInsertEventTap == 0);
static_assert(isEnumOf<CGEventTapOptions, uint32_t> && kCGEventTapOptionDefault == 0);
static_assert(isEnumOf<CGEventField, uint32_t>);
static_assert(kCGKeyboardEventKeycode == 9 && kCGEventSourceUserData == 42);
static_assert(is<CGEventFlags, uint64_t>);
static_assert(isEnumOf<CGEventSourceStateID, int32_t> && kCGEventSourceStateHIDSystemState == 1);
static_assert(is<CGEventMask, uint64_t>);
static_assert(is<CGKeyCode, uint16_t>);
static_assert(
    is<CGEventTapCallBack, CGEventRef (*)(CGEventTapProxy, CGEventType, CGEventRef, void*)>);

// Quartz event services: functions
static_assert(is<decltype(CGEventTapCreate),
                 CFMachPortRef(CGEventTapLocation, CGEventTapPlacement, CGEventTapOptions,
                               CGEventMask, CGEventTapCallBack, void*)>);
static_assert(is<decltype(CGEventTapEnable), void(CFMachPortRef, bool)>);
static_assert(is<decltype(CGEventGetIntegerValueField), int64_t(CGEventRef, CGEventField)>);
static_assert(is<decltype(CGEventSetIntegerValueField), void(CGEventRef, CGEventField, int64_t)>);
static_assert(is<decltype(CGEventGetLocation), CGPoint(CGEventRef)>);
static_assert(is<decltype(CGEventGetFlags), CGEventFlags(CGEventRef)>);
static_assert(is<decltype(CGEventSourceCreate), CGEventSourceRef(CGEventSourceStateID)>);
static_assert(
    is<decltype(CGEventCreateKeyboardEvent), CGEventRef(CGEventSourceRef, CGKeyCode, bool)>);
static_assert(is<decltype(CGEventPost), void(CGEventTapLocation, CGEventRef)>);
static_assert(is<decltype(CGPreflightListenEventAccess), bool()>);
static_assert(is<decltype(CGRequestListenEventAccess), bool()>);
static_assert(is<decltype(CGPreflightPostEventAccess), bool()>);
static_assert(is<decltype(CGRequestPostEventAccess), bool()>);

// Carbon: Secure Event Input
static_assert(is<decltype(IsSecureEventInputEnabled), Boolean()>);

// libdispatch: in C++ each object type is a struct deriving from its parent's
static_assert(std::is_base_of_v<dispatch_object_s, dispatch_queue_s>);
static_assert(std::is_base_of_v<dispatch_queue_s, dispatch_queue_serial_s>);
static_assert(std::is_base_of_v<dispatch_queue_serial_s, dispatch_queue_main_s>);
static_assert(std::is_base_of_v<dispatch_object_s, dispatch_queue_attr_s>);
static_assert(std::is_base_of_v<dispatch_object_s, dispatch_source_s>);
static_assert(is<dispatch_object_t, dispatch_object_s*>);
static_assert(is<dispatch_queue_t, dispatch_queue_s*>);
static_assert(is<dispatch_queue_main_t, dispatch_queue_main_s*>);
static_assert(is<dispatch_queue_attr_t, dispatch_queue_attr_s*>);
static_assert(is<dispatch_source_t, dispatch_source_s*>);
static_assert(is<dispatch_source_type_t, const dispatch_source_type_s*>);
static_assert(is<dispatch_time_t, uint64_t>);
static_assert(is<dispatch_function_t, void (*)(void*)>);
static_assert(DISPATCH_TIME_NOW == 0);
static_assert(is<decltype(_dispatch_main_q), dispatch_queue_s>);
static_assert(is<decltype(DISPATCH_SOURCE_TYPE_TIMER), const dispatch_source_type_s*>);

// libdispatch: functions, nothrow in Apple's headers
static_assert(is<decltype(dispatch_get_main_queue), dispatch_queue_main_t() noexcept>);
static_assert(is<decltype(dispatch_queue_create),
                 dispatch_queue_t(const char*, dispatch_queue_attr_t) noexcept>);
static_assert(
    is<decltype(dispatch_async_f), void(dispatch_queue_t, void*, dispatch_function_t) noexcept>);
static_assert(
    is<decltype(dispatch_sync_f), void(dispatch_queue_t, void*, dispatch_function_t) noexcept>);
static_assert(is<decltype(dispatch_time), dispatch_time_t(dispatch_time_t, int64_t) noexcept>);
static_assert(
    is<decltype(dispatch_source_create),
       dispatch_source_t(dispatch_source_type_t, uintptr_t, uintptr_t, dispatch_queue_t) noexcept>);
static_assert(is<decltype(dispatch_source_set_timer),
                 void(dispatch_source_t, dispatch_time_t, uint64_t, uint64_t) noexcept>);
static_assert(is<decltype(dispatch_source_set_event_handler_f),
                 void(dispatch_source_t, dispatch_function_t) noexcept>);
static_assert(is<decltype(dispatch_source_set_cancel_handler_f),
                 void(dispatch_source_t, dispatch_function_t) noexcept>);
static_assert(is<decltype(dispatch_source_cancel), void(dispatch_source_t) noexcept>);
static_assert(is<decltype(dispatch_set_context), void(dispatch_object_t, void*) noexcept>);
static_assert(is<decltype(dispatch_resume), void(dispatch_object_t) noexcept>);
static_assert(is<decltype(dispatch_release), void(dispatch_object_t) noexcept>);

}  // namespace
