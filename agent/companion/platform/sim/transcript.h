#pragma once

// The simulated desktop's own account of what happened on it, in the words a person watching
// the screen would use: what the applications received and sent, and what the system showed.
// A scenario run prints these lines on standard error; a scene asserts them. Every line's
// wording lives here.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/companion/platform/platform.h"

namespace ml::companion::sim {

class Transcript {
 public:
  // An application without a bundle identifier is named "-".
  void sent(const std::optional<std::string>& bundleID, std::string_view text);
  void receivedReturn(const std::optional<std::string>& bundleID, platform::EventFlags flags);
  // The keypad Enter key.
  void receivedEnter(const std::optional<std::string>& bundleID, platform::EventFlags flags);
  void receivedClick(const std::optional<std::string>& bundleID, platform::Point location);
  void accessibilityPromptRequested();
  void alertAnswered(std::string_view title, std::string_view button);
  void openedUrl(std::string_view url);
  // `notification` is tapDisabledByTimeout or tapDisabledByUserInput.
  void tapDisabled(platform::EventType notification);
  void tapEnabled();
  void notification(std::string_view title, std::string_view body);
  // `permission` is "listen" or "post".
  void permissionRequested(std::string_view permission);
  // A scene shows an element's value; none when it holds no text.
  void shown(std::string_view id, const std::optional<std::string>& value);

  // Hands every later line to `listener` as it happens, beside keeping it.
  void follow(std::function<void(const std::string& line)> listener);

  // Each line starts with "[desktop] ".
  std::vector<std::string> lines() const;

 private:
  void add(std::string_view happening);
  void receivedKey(const std::optional<std::string>& bundleID, std::string_view key,
                   platform::EventFlags flags);

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> listener_;
};

}  // namespace ml::companion::sim
