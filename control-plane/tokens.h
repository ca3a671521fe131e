#pragma once

// Bearer tokens: only their SHA-256 digests are kept, and they are compared in constant time.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/common/result.h"

namespace ml::cp {

using TokenDigest = std::array<unsigned char, 32>;

TokenDigest digestOf(std::string_view token);
bool sameDigest(const TokenDigest& a, const TokenDigest& b);
std::string hexOf(const TokenDigest& digest);

// A fresh unguessable token: 32 random bytes from the system's generator, in hexadecimal.
std::string randomToken();

// The agents' tokens: one "token agent-name" per line; blank lines and lines starting with "#"
// are skipped.
class AgentTokens {
 public:
  static Result<AgentTokens> parse(std::string_view contents);

  // Reads the file, refusing it when group or others may read or write it.
  static Result<AgentTokens> load(const std::string& path);

  // The agent whose token this is. Every entry is compared, so the time taken does not tell
  // how many entries were tried.
  std::optional<std::string> agentFor(std::string_view token) const;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    TokenDigest digest;
    std::string agent;
  };
  std::vector<Entry> entries_;
};

}  // namespace ml::cp
