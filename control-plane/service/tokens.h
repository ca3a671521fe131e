#pragma once

// Bearer tokens: only their SHA-256 digests are kept, and they are compared in constant time.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace ml::cp {

using TokenDigest = std::array<unsigned char, 32>;

// Fails only when the crypto library cannot compute a SHA-256 (kind system).
Result<TokenDigest> digestOf(std::string_view token);
bool sameDigest(const TokenDigest& a, const TokenDigest& b);
std::string hexOf(const TokenDigest& digest);

// A fresh unguessable token: 32 random bytes from the system's generator, in hexadecimal; an
// error of kind system when the generator fails.
Result<std::string> randomToken();

// Digests, each standing for one name. A lookup compares every entry, so the time taken does not
// tell how many entries were tried.
class NamedDigests {
 public:
  enum class Clash { none, digest, name };

  // Adds the entry unless its digest or its name is held already, and says which was.
  Clash add(const TokenDigest& digest, std::string name);
  std::optional<std::string> nameFor(const TokenDigest& digest) const;
  std::size_t size() const { return entries_.size(); }
  // In the order they were added.
  std::vector<std::string> names() const;

  // The first digest held by both, as its name here and its name in `other`.
  std::optional<std::pair<std::string, std::string>> firstShared(const NamedDigests& other) const;

 private:
  struct Entry {
    TokenDigest digest;
    std::string name;
  };
  std::vector<Entry> entries_;
};

// The agents' tokens: one "token agent-name" per line; blank lines and lines starting with "#"
// are skipped.
class AgentTokens {
 public:
  static Result<AgentTokens> parse(std::string_view contents);

  // Reads the file, refusing it when group or others may read or write it.
  static Result<AgentTokens> load(const std::string& path);

  // The agent whose token this is, nothing for an unknown token; an error when the token's
  // digest cannot be computed.
  Result<std::optional<std::string>> agentFor(std::string_view token) const;

  std::size_t size() const { return agents_.size(); }
  const NamedDigests& digests() const { return agents_; }

 private:
  NamedDigests agents_;
};

// The administrators: one "digest name" per line, the digest being the SHA-256 of the
// administrator's token in 64 hexadecimal digits, as administratorLine makes it; blank lines and
// lines starting with "#" are skipped. The file holds no token, so a copy of it lets no one in.
class Administrators {
 public:
  static Result<Administrators> parse(std::string_view contents);

  // Reads the file, refusing it when group or others may read or write it.
  static Result<Administrators> load(const std::string& path);

  // Adds an administrator whose token is given whole (rather than as a line of the file).
  Result<void> add(std::string_view token, std::string name);

  // The administrator whose token this is, nothing for an unknown token; an error when the
  // token's digest cannot be computed.
  Result<std::optional<std::string>> administratorFor(std::string_view token) const;

  std::size_t size() const { return administrators_.size(); }
  const NamedDigests& digests() const { return administrators_; }

 private:
  NamedDigests administrators_;
};

// The line of the administrators' file that lets `name` in with `token`, newline included; or
// why it cannot be written (a name or a token that is not one word, which a bearer header or
// the file could not carry).
Result<std::string> administratorLine(std::string_view token, std::string_view name);

}  // namespace ml::cp
