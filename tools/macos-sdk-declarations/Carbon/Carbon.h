#pragma once

// Declarations of the Carbon (HIToolbox) API the macOS backend uses, as Apple's SDK declares
// them, for the backend's tests on machines without the SDK. sdk_pins.cpp holds them to the SDK.

#include <CoreFoundation/CoreFoundation.h>

extern "C" {

Boolean IsSecureEventInputEnabled(void);

}  // extern "C"
