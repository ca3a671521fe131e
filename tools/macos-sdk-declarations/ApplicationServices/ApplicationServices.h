/*
 * Supplies the types, constants and prototypes for two jobs: reading and setting attributes of
 * another application's interface elements, and observing or posting input events. An element made
 * from a process ID yields attributes as untyped Core Foundation values, which are checked by type
 * ID and unpacked with AXValueGetValue. An event tap is a Mach port that a run loop must service
 * before its callback runs. The functions are only declared, so a program using them must link
 * definitions.
 */
#pragma once

// Declarations of the Accessibility and Quartz event API the macOS backend uses, as Apple's SDK
// declares them, for the backend's tests on machines without the SDK. Of each enumeration only
// the values the backend or its tests name are listed. sdk_pins.cpp holds them to the SDK.

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>
#include <sys/types.h>

extern "C" {

typedef double CGFloat;
// AXValueGetValue fills this through a void pointer, so the order and type of the members are part
// of the binary interface.
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
typedef struct CGPoint CGPoint;
struct CGSize {
  CGFloat width;
  CGFloat height;
};
typedef struct CGSize CGSize;

// Accessibility
typedef enum AXError : int32_t { kAXErrorSuccess = 0 } AXError;
// The type must match the buffer given to AXValueGetValue: kAXValueTypeCGPoint needs a CGPoint,
// kAXValueTypeCGSize a CGSize.
typedef enum AXValueType : UInt32 { kAXValueTypeCGPoint = 1, kAXValueTypeCGSize = 2 } AXValueType;
typedef const struct __AXUIElement* AXUIElementRef;
typedef const struct __AXValue* AXValueRef;

extern CFStringRef kAXTrustedCheckOptionPrompt;

Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);
CFTypeID AXUIElementGetTypeID(void);
AXUIElementRef AXUIElementCreateApplication(pid_t pid);
// On success the caller owns `*value` and must release it. Its type depends on the attribute, so
// compare CFGetTypeID before casting.
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                     CFTypeRef value);
CFTypeID AXValueGetTypeID(void);
Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr);

// Quartz event services
typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;
typedef struct __CGEventTapProxy* CGEventTapProxy;
// The unsigned 32-bit base is needed for these values to fit. They reach the callback as notices
// that the tap was switched off, and have no bit in the event mask.
typedef enum CGEventType : uint32_t {
  kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
  kCGEventTapDisabledByUserInput = 0xFFFFFFFF
} CGEventType;
typedef enum CGEventTapLocation : uint32_t { kCGSessionEventTap = 1 } CGEventTapLocation;
typedef enum CGEventTapPlacement : uint32_t { kCGHeadInsertEventTap = 0 } CGEventTapPlacement;
typedef enum CGEventTapOptions : uint32_t { kCGEventTapOptionDefault = 0 } CGEventTapOptions;
typedef enum CGEventField : uint32_t {
  kCGKeyboardEventKeycode = 9,
  kCGEventSourceUserData = 42
} CGEventField;
typedef uint64_t CGEventFlags;
typedef enum CGEventSourceStateID : int32_t {
  kCGEventSourceStateHIDSystemState = 1
} CGEventSourceStateID;
// One bit per event type: type 10 is selected by 1 << 10, which is 1024.
typedef uint64_t CGEventMask;
typedef uint16_t CGKeyCode;
// With a default tap the result decides the event's fate: return the event to pass it on or null
// to drop it. `userInfo` is the pointer given to CGEventTapCreate, so its target must outlive the
// tap.
typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                         void* userInfo);

// Returns null when the tap cannot be created, as when permission is lacking; otherwise the caller
// owns the port.
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask eventsOfInterest,
                               CGEventTapCallBack callback, void* userInfo);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
CGPoint CGEventGetLocation(CGEventRef event);
CGEventFlags CGEventGetFlags(CGEventRef event);
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);
// One call makes one transition, so a full key press takes two events, `keyDown` true and then
// false.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
// The Preflight calls only check a permission; the Request calls may also prompt the user.
bool CGPreflightListenEventAccess(void);
bool CGRequestListenEventAccess(void);
bool CGPreflightPostEventAccess(void);
bool CGRequestPostEventAccess(void);

}  // extern "C"
