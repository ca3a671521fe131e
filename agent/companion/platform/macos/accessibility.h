#pragma once

// The Accessibility family on the Accessibility API of ApplicationServices.

#include "agent/companion/platform/platform.h"

namespace ml::companion::macos {

class Accessibility final : public platform::Accessibility {
 public:
  bool isProcessTrusted(bool prompt) override;
  platform::Element createApplication(platform::Pid pid) override;
  platform::CopiedAttribute copyAttributeValue(const platform::Element& element,
                                               std::string_view attribute) override;
  platform::AXError setAttributeValue(const platform::Element& element, std::string_view attribute,
                                      std::string_view text) override;
  platform::AXError setBooleanAttributeValue(const platform::Element& element,
                                             std::string_view attribute, bool value) override;
  std::optional<platform::Point> getPointValue(const platform::ValueBox& box) override;
  std::optional<platform::Size> getSizeValue(const platform::ValueBox& box) override;
};

}  // namespace ml::companion::macos
