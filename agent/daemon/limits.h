#pragma once

#include <cstddef>

namespace ml::agentd {

// The longest request line the socket takes, line feed included.
inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

// The longest answer body taken from the control plane. The largest answer the contract allows
// carries a masked text as long as the longest request line with every byte escaped as a
// six-byte "\u00XX" sequence; 64 KiB more leave room for the other members. A longer answer can
// only come from a broken or hostile control plane, and its transfer is ended there, so that
// what it sends cannot make the daemon's memory grow without bound.
inline constexpr std::size_t kMaxAnswerBytes = 6 * kMaxLineBytes + 64 * 1024;

}  // namespace ml::agentd
