#include "agent/companion/platform/sim/transcript.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "common/json.h"

namespace ml::companion::sim {
namespace {

std::string_view nameOf(const std::optional<std::string>& bundleID) {
  return bundleID ? std::string_view(*bundleID) : "-";
}

std::string quoted(std::string_view text) {
  std::string out;
  json::appendQuoted(out, text, json::Escaping::plain);
  return out;
}

}  // namespace

void Transcript::sent(const std::optional<std::string>& bundleID, std::string_view text) {
  add(fmt::format("{} sent {}", nameOf(bundleID), quoted(text)));
}

void Transcript::receivedReturn(const std::optional<std::string>& bundleID,
                                platform::EventFlags flags) {
  receivedKey(bundleID, "Return", flags);
}

void Transcript::receivedEnter(const std::optional<std::string>& bundleID,
                               platform::EventFlags flags) {
  receivedKey(bundleID, "Enter", flags);
}

void Transcript::receivedKey(const std::optional<std::string>& bundleID, std::string_view key,
                             platform::EventFlags flags) {
  static constexpr std::array<std::pair<platform::EventFlags, std::string_view>, 4> kModifiers{{
      {platform::eventFlag::kShift, " shift"},
      {platform::eventFlag::kOption, " option"},
      {platform::eventFlag::kCommand, " command"},
      {platform::eventFlag::kControl, " control"},
  }};
  std::string line = fmt::format("{} received {}", nameOf(bundleID), key);
  for (const auto& [flag, word] : kModifiers) {
    if ((flags & flag) != 0) line += word;
  }
  add(line);
}

void Transcript::receivedClick(const std::optional<std::string>& bundleID,
                               platform::Point location) {
  add(fmt::format("{} received click {} {}", nameOf(bundleID), location.x, location.y));
}

void Transcript::accessibilityPromptRequested() {
  add("accessibility prompt requested");
}

void Transcript::alertAnswered(std::string_view title, std::string_view button) {
  add(fmt::format("alert {} answered {}", quoted(title), quoted(button)));
}

void Transcript::openedUrl(std::string_view url) {
  add(fmt::format("opened {}", url));
}

void Transcript::tapDisabled(platform::EventType notification) {
  add(notification == platform::eventType::kTapDisabledByTimeout ? "tap disabled (timeout)"
                                                                 : "tap disabled (user)");
}

void Transcript::tapEnabled() {
  add("tap enabled");
}

void Transcript::notification(std::string_view title, std::string_view body) {
  add(fmt::format("notification {} {}", quoted(title), quoted(body)));
}

void Transcript::permissionRequested(std::string_view permission) {
  add(fmt::format("permission requested {}", permission));
}

void Transcript::shown(std::string_view id, const std::optional<std::string>& value) {
  add(fmt::format("{} value {}", id, value ? quoted(*value) : "none"));
}

void Transcript::follow(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::vector<std::string> Transcript::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void Transcript::add(std::string_view happening) {
  std::lock_guard lock(mutex_);
  lines_.push_back(fmt::format("[desktop] {}", happening));
  if (listener_) listener_(lines_.back());
}

}  // namespace ml::companion::sim
