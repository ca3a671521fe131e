#pragma once

// AppKit as GNUstep's development headers declare it, with what the macOS backend uses and
// GNUstep lacks, declared as Apple's reference documents it.

#include_next <AppKit/AppKit.h>

@interface NSApplication (ActivationPolicy)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end
