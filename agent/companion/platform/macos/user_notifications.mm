#include "agent/companion/platform/macos/user_notifications.h"

#import <Foundation/Foundation.h>
#import <UserNotifications/UNNotificationContent.h>
#import <UserNotifications/UNNotificationRequest.h>
#import <UserNotifications/UNUserNotificationCenter.h>

#include "agent/companion/platform/macos/ns_string.h"

namespace ml::companion::macos {
namespace {

// The notification center belongs to an application bundle: asked for outside one, it raises
// an Objective-C exception. A companion started from a bare executable tells nobody.
UNUserNotificationCenter* notificationCenter() {
  if ([[NSBundle mainBundle] bundleIdentifier] == nil) return nil;
  return [UNUserNotificationCenter currentNotificationCenter];
}

}  // namespace

void UserNotifications::requestAuthorization() {
  @autoreleasepool {
    [notificationCenter()
        requestAuthorizationWithOptions:UNAuthorizationOptionAlert | UNAuthorizationOptionSound
                      completionHandler:^(BOOL, NSError*){
                      }];
  }
}

void UserNotifications::add(const platform::Notification& notification) {
  @autoreleasepool {
    UNUserNotificationCenter* center = notificationCenter();
    if (center == nil) return;
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    [content setTitle:toNSString(notification.title)];
    [content setBody:toNSString(notification.body)];
    UNNotificationRequest* request =
        [UNNotificationRequest requestWithIdentifier:[[NSUUID UUID] UUIDString]
                                             content:content
                                             trigger:nil];
    [center addNotificationRequest:request withCompletionHandler:nil];
  }
}

}  // namespace ml::companion::macos
