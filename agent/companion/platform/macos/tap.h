#pragma once

// What the backend keeps behind a platform::Tap, shared by the Events family that makes it and
// the MainThread family that gives it a run-loop source.

#include <CoreFoundation/CoreFoundation.h>

#include <memory>

#include "agent/companion/platform/macos/cf_ref.h"
#include "agent/companion/platform/platform.h"

namespace ml::companion::macos {

class TapObject final : public platform::Object {
 public:
  // The callback sits behind its own allocation because the tap's user-info pointer must stay
  // put while the tap lives.
  TapObject(CfRef<CFMachPortRef> port, std::unique_ptr<platform::TapCallback> callback)
      : port_(std::move(port)), callback_(std::move(callback)) {}
  TapObject(const TapObject&) = delete;
  TapObject& operator=(const TapObject&) = delete;
  // A run loop may still hold the port's source; invalidating the port removes it from every
  // run loop, so the system can no longer call into the callback freed next.
  ~TapObject() override { CFMachPortInvalidate(port_.get()); }

  CFMachPortRef port() const { return port_.get(); }

 private:
  CfRef<CFMachPortRef> port_;
  std::unique_ptr<platform::TapCallback> callback_;
};

}  // namespace ml::companion::macos
