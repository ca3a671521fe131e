#include "agent/companion/platform/macos/app_kit.h"

#import <AppKit/AppKit.h>

#include "agent/companion/platform/macos/ns_string.h"

namespace ml::companion::macos {

std::optional<platform::RunningApplication> Workspace::frontmostApplication() {
  @autoreleasepool {
    NSRunningApplication* application = [[NSWorkspace sharedWorkspace] frontmostApplication];
    if (application == nil) return std::nullopt;
    NSString* bundleIdentifier = [application bundleIdentifier];
    platform::RunningApplication running;
    running.processIdentifier = [application processIdentifier];
    running.bundleIdentifier = toString(bundleIdentifier);
    return running;
  }
}

bool Workspace::openURL(std::string_view url) {
  @autoreleasepool {
    return [[NSWorkspace sharedWorkspace] openURL:[NSURL URLWithString:toNSString(url)]];
  }
}

void AppKit::setActivationPolicy(platform::ActivationPolicy policy) {
  [[NSApplication sharedApplication]
      setActivationPolicy:static_cast<NSApplicationActivationPolicy>(policy)];
}

void AppKit::activateIgnoringOtherApps() {
  [[NSApplication sharedApplication] activateIgnoringOtherApps:YES];
}

platform::ModalResponse AppKit::runModal(const platform::Alert& alert) {
  @autoreleasepool {
    NSAlert* panel = [[NSAlert alloc] init];
    [panel setMessageText:toNSString(alert.messageText)];
    [panel setInformativeText:toNSString(alert.informativeText)];
    [panel setAlertStyle:static_cast<NSAlertStyle>(alert.style)];
    for (const std::string& title : alert.buttons) [panel addButtonWithTitle:toNSString(title)];
    return [panel runModal];
  }
}

}  // namespace ml::companion::macos
