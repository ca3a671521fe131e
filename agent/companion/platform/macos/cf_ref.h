#pragma once

// Ownership of one Core Foundation reference. Every handle the backend keeps goes through this
// type, so that Apple's ownership rules are applied in one place: a reference obtained from a
// function with Create or Copy in its name is adopted, one obtained from a Get function is
// retained. Copies retain, destruction releases.

#include <CoreFoundation/CoreFoundation.h>

#include <utility>

namespace ml::companion::macos {

template <class Ref>
class CfRef {
 public:
  CfRef() = default;
  static CfRef adopt(Ref ref) { return CfRef(ref); }
  static CfRef retain(Ref ref) {
    if (ref != nullptr) CFRetain(ref);
    return CfRef(ref);
  }

  CfRef(const CfRef& other) : ref_(other.ref_) {
    if (ref_ != nullptr) CFRetain(ref_);
  }
  CfRef(CfRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CfRef& operator=(CfRef other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  ~CfRef() {
    if (ref_ != nullptr) CFRelease(ref_);
  }

  // The raw reference, still owned by this object.
  Ref get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  explicit CfRef(Ref ref) : ref_(ref) {}

  Ref ref_ = nullptr;
};

}  // namespace ml::companion::macos
