#pragma once

// The Notifications family on the UserNotifications framework (user_notifications.mm).

#include "agent/companion/platform/platform.h"

namespace ml::companion::macos {

class UserNotifications final : public platform::Notifications {
 public:
  void requestAuthorization() override;
  void add(const platform::Notification& notification) override;
};

}  // namespace ml::companion::macos
