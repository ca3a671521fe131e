/*
 * Declares the object model the other headers build on: opaque references, reference counting,
 * strings, arrays, numbers, dictionaries and run loops. References returned by functions with
 * Create or Copy in their name belong to the caller, who balances them with CFRelease; those from
 * Get functions are borrowed. A Mach port delivers its callbacks by being wrapped in a run loop
 * source, added to a loop, and that loop being run.
 */
#pragma once

// Declarations of the Core Foundation API the macOS backend uses, as Apple's SDK declares them,
// for the backend's tests on machines without the SDK, which link them against fakes.
// sdk_pins.cpp holds them to the SDK.

#include <stdint.h>

extern "C" {

// A byte rather than C++ bool, so test it for nonzero instead of comparing it with true.
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint32_t UInt32;
// Signed, unlike std::size_t, so lengths need a conversion in both directions.
typedef signed long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;

// Object references convert to this implicitly; going back takes a cast, which is only valid after
// checking CFGetTypeID.
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef struct __CFMachPort* CFMachPortRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
extern const CFRunLoopMode kCFRunLoopCommonModes;

CFTypeRef CFRetain(CFTypeRef cf);
// Passing null crashes in the real library, so optional references need a check first.
void CFRelease(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CFHashCode CFHash(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;
// Defined here, so nothing has to be linked for it. The second argument is a length, not an end:
// CFRangeMake(2, 3) covers indices 2, 3 and 4.
static inline CFRange CFRangeMake(CFIndex loc, CFIndex len) {
  return CFRange{loc, len};
}

typedef UInt32 CFStringEncoding;
enum CFStringBuiltInEncodings : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };

CFTypeID CFStringGetTypeID(void);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
// Counts UTF-16 units, not bytes: a character outside the basic plane counts 2 here and takes 4
// bytes in UTF-8.
CFIndex CFStringGetLength(CFStringRef theString);
// An upper bound for sizing a buffer; the bytes really written come back from CFStringGetBytes in
// `usedBufLen`, with no terminating zero.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen);

CFTypeID CFArrayGetTypeID(void);
CFIndex CFArrayGetCount(CFArrayRef theArray);
// The element is borrowed from the array; retain it if it must outlive the array.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

typedef enum CFNumberType : CFIndex { kCFNumberDoubleType = 13 } CFNumberType;
CFTypeID CFNumberGetTypeID(void);
// For kCFNumberDoubleType `valuePtr` must point to a double.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

// Complete types, as in the SDK; their members are never read.
typedef struct CFDictionaryKeyCallBacks {
} CFDictionaryKeyCallBacks;
typedef struct CFDictionaryValueCallBacks {
} CFDictionaryValueCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
// `keys` and `values` are parallel arrays of `numValues` entries. With the two callback tables
// above, the dictionary retains its contents.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);

void CFMachPortInvalidate(CFMachPortRef port);
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port,
                                                 CFIndex order);
CFRunLoopRef CFRunLoopGetCurrent(void);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Blocks the calling thread while the loop has sources to serve, so add them first.
void CFRunLoopRun(void);

}  // extern "C"
