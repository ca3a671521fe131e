#include "agent/companion/platform/sim/session.h"

#include <fmt/format.h>

namespace ml::companion::sim {

void Session::setEnvironment(platform::Environment environment) {
  std::lock_guard lock(mutex_);
  environment_ = std::move(environment);
}

void Session::setHomeDirectory(std::string home) {
  std::lock_guard lock(mutex_);
  home_ = std::move(home);
}

void Session::pressAlertButton(int index) {
  std::lock_guard lock(mutex_);
  button_ = index;
}

std::vector<platform::Alert> Session::alertsShown() const {
  std::lock_guard lock(mutex_);
  return alerts_;
}

void Session::seedRandom(std::uint64_t seed) {
  std::lock_guard lock(mutex_);
  random_.seed(seed);
}

std::string Session::newUuidString() {
  trace_.add("new UUID");
  std::lock_guard lock(mutex_);
  // RFC 9562: version 4 in the third group's first digit, the variant's bits 10 in the fourth's.
  const std::uint64_t high = (random_() & ~0xF000ull) | 0x4000ull;
  const std::uint64_t low = (random_() >> 2) | (1ull << 63);
  return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", high >> 32, (high >> 16) & 0xFFFF,
                     high & 0xFFFF, low >> 48, low & 0xFFFFFFFFFFFFull);
}

void Session::setActivationPolicy(platform::ActivationPolicy policy) {
  trace_.add(fmt::format("activation policy {}", static_cast<std::int64_t>(policy)));
}

void Session::activateIgnoringOtherApps() {
  trace_.add("activate ignoring other apps");
}

platform::ModalResponse Session::runModal(const platform::Alert& alert) {
  trace_.add(fmt::format("run alert \"{}\"", alert.messageText));
  std::lock_guard lock(mutex_);
  alerts_.push_back(alert);
  transcript_.alertAnswered(alert.messageText, alert.buttons.at(static_cast<std::size_t>(button_)));
  return platform::kAlertFirstButtonReturn + button_;
}

void Session::requestAuthorization() {
  trace_.add("request notification authorization");
}

void Session::add(const platform::Notification& notification) {
  trace_.add("add notification");
  std::lock_guard lock(mutex_);
  notifications_.push_back(notification);
  transcript_.notification(notification.title, notification.body);
}

std::vector<platform::Notification> Session::notificationsShown() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

platform::Environment Session::environment() {
  trace_.add("environment");
  std::lock_guard lock(mutex_);
  return environment_;
}

std::string Session::homeDirectory() {
  trace_.add("home directory");
  std::lock_guard lock(mutex_);
  return home_;
}

}  // namespace ml::companion::sim
