#pragma once

// What the companion knows of its own protection: whether its tap filters input, which of its
// permissions it lacks, and whether Secure Event Input keeps keys from it. The daemon and the
// administrators' console are told it (the socket's "health" operation).

namespace ml::companion {

// The permissions the companion checks: Accessibility (reading the composer, and any active
// tap), listening to input (Input Monitoring) and posting events (the replayed send).
struct Permissions {
  bool accessibility = true;
  bool listen = true;
  bool post = true;

  bool operator==(const Permissions&) const = default;
};

// Absent: not made yet, as while the companion waits for Accessibility. Disabled: turned off by
// the system and left off until a permission is granted again.
enum class TapState { absent, enabled, disabled };

struct AgentHealth {
  TapState tap = TapState::absent;
  Permissions granted;
  bool secureInput = false;

  bool operator==(const AgentHealth&) const = default;
};

}  // namespace ml::companion
