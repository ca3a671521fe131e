/*
 * Turns bearer tokens into SHA-256 digests and finds the agent a token belongs to. load reads the
 * file and hands its text to parse, which fills the table of digests and names; agentFor hashes a
 * presented token and searches that table. Bad input comes back as an Error, but a failing OpenSSL
 * call throws std::runtime_error, which passes through parse, load and agentFor uncaught.
 */
#include "control-plane/tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sstream>
#include <stdexcept>

#include "control-plane/files.h"

namespace ml::cp {

TokenDigest digestOf(std::string_view token) {
  TokenDigest digest{};
  unsigned int length = 0;
  if (EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return digest;
}

bool sameDigest(const TokenDigest& a, const TokenDigest& b) {
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hexOf(const TokenDigest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // Byte 0xA7 gives 10 and then 7, so "a7": the high half is written first.
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0xF]);
  }
  return hex;
}

std::string randomToken() {
  TokenDigest bytes{};
  // Any result but 1 means the bytes must not be used, so no token is made from them.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the random generator failed");
  }
  return hexOf(bytes);
}

Result<AgentTokens> AgentTokens::parse(std::string_view contents) {
  // A file saved by an editor that writes a byte-order mark: the mark is not part of a token.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (contents.starts_with(kByteOrderMark)) contents.remove_prefix(kByteOrderMark.size());
  AgentTokens tokens;
  std::istringstream lines{std::string(contents)};
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    // Skipped lines count too, so the number in an error matches the one in an editor.
    ++number;
    std::istringstream words(line);
    std::string token;
    std::string agent;
    std::string extra;
    words >> token;
    if (token.empty() || token.front() == '#') continue;
    // A missing agent name leaves `agent` empty, and a third word fills `extra`; either makes the
    // line an error.
    words >> agent >> extra;
    if (agent.empty() || !extra.empty()) {
      return Error{"line " + std::to_string(number) + ": want a token and an agent name"};
    }
    const TokenDigest digest = digestOf(token);
    // Each new line is compared with the entries before it, so digests and names both stay unique.
    // Within one entry the digest is compared first, so a line repeated whole is reported as a
    // token given twice.
    for (const auto& entry : tokens.entries_) {
      if (sameDigest(entry.digest, digest)) {
        return Error{"line " + std::to_string(number) + ": token given twice"};
      }
      // Two tokens of one name would let each laptop unmask the other's values.
      if (entry.agent == agent) {
        return Error{"line " + std::to_string(number) + ": agent " + agent + " given twice"};
      }
    }
    tokens.entries_.push_back(Entry{digest, agent});
  }
  if (tokens.entries_.empty()) return Error{"no tokens"};
  return tokens;
}

Result<AgentTokens> AgentTokens::load(const std::string& path) {
  const auto contents = readStartUpFile(path, true);
  if (!contents) return contents.error();
  auto tokens = parse(*contents);
  if (!tokens) return wrapError(path + ": ", tokens.error());
  return tokens;
}

std::optional<std::string> AgentTokens::agentFor(std::string_view token) const {
  const TokenDigest digest = digestOf(token);
  const Entry* match = nullptr;
  for (const auto& entry : entries_) {
    // The loop goes on after a match, so its length does not show where the entry stands; parse
    // lets no digest in twice, so no later entry can replace the match.
    if (sameDigest(entry.digest, digest)) match = &entry;
  }
  if (match == nullptr) return std::nullopt;
  return match->agent;
}

}  // namespace ml::cp
