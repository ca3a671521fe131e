/*
 * Turns bearer tokens into SHA-256 digests and keeps tables in which a digest stands for one name,
 * for agents and for administrators. File text is cut into entry lines, and each line's first word
 * becomes a digest: an agent's line holds the token itself, which is hashed, while an
 * administrator's line holds the digest in hexadecimal, which is decoded. Both kinds of line then
 * go through NamedDigests::add, which keeps digests and names unique. A lookup hashes the
 * presented token and searches the table for that digest. Failures come back as Error values.
 */
#include "control-plane/service/tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "control-plane/service/files.h"

namespace ml::cp {

Result<TokenDigest> digestOf(std::string_view token) {
  TokenDigest digest{};
  unsigned int length = 0;
  // EVP_Digest returns 1 on success. SHA-256 writes exactly the 32 bytes a TokenDigest holds, so
  // another hash function would need the array's size changed with it.
  if (EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    return Error{ErrorKind::system, "SHA-256 is not available"};
  }
  return digest;
}

bool sameDigest(const TokenDigest& a, const TokenDigest& b) {
  // The array's own == may stop at the first differing byte, and its timing would then tell how
  // much of a digest matched.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hexOf(const TokenDigest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // The high half goes first, so byte 0x4F becomes "4f"; digestFromHex reads its pairs in the
    // same order.
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0xF]);
  }
  return hex;
}

Result<std::string> randomToken() {
  TokenDigest bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Error{ErrorKind::system, "the random generator failed"};
  }
  // The array serves only as a 32-byte buffer here, and nothing is hashed. The 64 digits hold no
  // white space, so the token can stand as one word in a tokens file.
  return hexOf(bytes);
}

namespace {

// A line of a tokens file that holds an entry: its number, its first two words, and whether
// more follow.
struct EntryLine {
  int number = 0;
  std::string first;
  std::string second;
  bool more = false;
};

// The lines that hold an entry: blank lines and comments are skipped, and so is a byte-order
// mark, written by some editors, which is not part of the first token.
std::vector<EntryLine> entryLines(std::string_view contents) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Left in place, the mark would also hide a leading "#", and a comment on the first line would
  // be taken for an entry.
  if (contents.starts_with(kByteOrderMark)) contents.remove_prefix(kByteOrderMark.size());
  std::vector<EntryLine> entries;
  std::istringstream lines{std::string(contents)};
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    std::istringstream words(line);
    EntryLine entry{number, {}, {}, false};
    words >> entry.first;
    // Reading a word skips white space before it, so an indented "#" starts a comment too. A "#"
    // after other words does not: "tok-1 alice # x" has a third word and sets `more`.
    if (entry.first.empty() || entry.first.front() == '#') continue;
    std::string extra;
    // Words that are missing stay empty, which is how the parsers notice a line with one word. A
    // carriage return counts as white space, so lines ending in "\r\n" give the same words.
    words >> entry.second >> extra;
    entry.more = !extra.empty();
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The text is passed on as it stands, so callers may put a name in it but not the line's first
// word, which can be a token.
Error lineError(int number, std::string_view what) {
  return Error{ErrorKind::malformed, "line " + std::to_string(number) + ": " + std::string(what)};
}

std::optional<TokenDigest> digestFromHex(std::string_view hex) {
  TokenDigest digest{};
  // This check keeps the indices below in range: for the last byte, i = 31, they are 62 and 63.
  if (hex.size() != 2 * digest.size()) return std::nullopt;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = nibble(hex[2 * i]);
    const int low = nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "4f", high is 4 and low is 15: 4 << 4 is 64, and 64 | 15 is 79, or 0x4F. Both halves
    // must have been checked for -1 first.
    digest[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return digest;
}

// An empty or split word would shift the columns when entryLines reads the line back. The cast is
// needed because std::isspace is undefined for negative char values.
bool isOneWord(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
  });
}

}  // namespace

// A clash leaves the table as it was, and the earliest clashing entry decides the answer. With
// alice holding d1 and bob holding d2, adding d2 for alice returns Clash::name, because alice's
// entry is met first; the same digest and name together return Clash::digest.
NamedDigests::Clash NamedDigests::add(const TokenDigest& digest, std::string name) {
  for (const auto& entry : entries_) {
    if (sameDigest(entry.digest, digest)) return Clash::digest;
    if (entry.name == name) return Clash::name;
  }
  entries_.push_back(Entry{digest, std::move(name)});
  return Clash::none;
}

std::optional<std::string> NamedDigests::nameFor(const TokenDigest& digest) const {
  const Entry* match = nullptr;
  for (const auto& entry : entries_) {
    // There is no early exit on a match. Since add keeps digests unique, at most one entry matches
    // and going on cannot change the result.
    if (sameDigest(entry.digest, digest)) match = &entry;
  }
  if (match == nullptr) return std::nullopt;
  return match->name;
}

std::vector<std::string> NamedDigests::names() const {
  std::vector<std::string> names;
  for (const auto& entry : entries_) names.push_back(entry.name);
  return names;
}

std::optional<std::pair<std::string, std::string>> NamedDigests::firstShared(
    const NamedDigests& other) const {
  // "First" follows the order of `other`, not of this table.
  for (const auto& entry : other.entries_) {
    if (auto name = nameFor(entry.digest)) return std::pair(*name, entry.name);
  }
  return std::nullopt;
}

Result<AgentTokens> AgentTokens::parse(std::string_view contents) {
  AgentTokens tokens;
  for (const auto& line : entryLines(contents)) {
    if (line.second.empty() || line.more) {
      return lineError(line.number, "want a token and an agent name");
    }
    // The token is hashed as the line is read, and only the digest goes into the table.
    const auto digest = digestOf(line.first);
    if (!digest) return digest.error();
    switch (tokens.agents_.add(*digest, line.second)) {
      case NamedDigests::Clash::none:
        break;
      case NamedDigests::Clash::digest:
        return lineError(line.number, "token given twice");
      case NamedDigests::Clash::name:
        // Two tokens of one name would let each laptop unmask the other's values.
        return lineError(line.number, "agent " + line.second + " given twice");
    }
  }
  // A file of nothing but comments is an error, rather than a table in which every lookup finds no
  // one.
  if (tokens.size() == 0) return Error{ErrorKind::malformed, "no tokens"};
  return tokens;
}

Result<AgentTokens> AgentTokens::load(const std::string& path) {
  const auto contents = readStartUpFile(path, true);
  if (!contents) return contents.error();
  auto tokens = parse(*contents);
  if (!tokens) return wrapError(path + ": ", tokens.error());
  return tokens;
}

Result<std::optional<std::string>> AgentTokens::agentFor(std::string_view token) const {
  const auto digest = digestOf(token);
  // The token was hashed exactly as given, with no trimming, so "tok-1 " does not find the agent
  // of "tok-1".
  if (!digest) return digest.error();
  return agents_.nameFor(*digest);
}

// Works as AgentTokens::parse does, except that the first word is decoded and not hashed. Both
// letter cases decode to the same bytes, so one digest written in each case still counts as given
// twice.
Result<Administrators> Administrators::parse(std::string_view contents) {
  Administrators administrators;
  for (const auto& line : entryLines(contents)) {
    if (line.second.empty() || line.more) {
      return lineError(line.number, "want a token's digest and an administrator's name");
    }
    // Never echoed: a token pasted in place of its digest would reach the log.
    const auto digest = digestFromHex(line.first);
    if (!digest) {
      return lineError(line.number,
                       "not a token's digest (64 hexadecimal digits); "
                       "control-plane --admin-token-digest NAME writes the line");
    }
    switch (administrators.administrators_.add(*digest, line.second)) {
      case NamedDigests::Clash::none:
        break;
      case NamedDigests::Clash::digest:
        return lineError(line.number, "digest given twice");
      case NamedDigests::Clash::name:
        return lineError(line.number, "administrator " + line.second + " given twice");
    }
  }
  if (administrators.size() == 0) return Error{ErrorKind::malformed, "no administrators"};
  return administrators;
}

Result<Administrators> Administrators::load(const std::string& path) {
  const auto contents = readStartUpFile(path, true);
  if (!contents) return contents.error();
  auto administrators = parse(*contents);
  if (!administrators) return wrapError(path + ": ", administrators.error());
  return administrators;
}

Result<void> Administrators::add(std::string_view token, std::string name) {
  // Copied first, because `name` is moved into the table's add before the messages below need it.
  const std::string named = name;
  const auto digest = digestOf(token);
  if (!digest) return digest.error();
  switch (administrators_.add(*digest, std::move(name))) {
    case NamedDigests::Clash::none:
      return {};
    case NamedDigests::Clash::digest:
      return Error{ErrorKind::malformed,
                   "administrator " + named + "'s token is also another administrator's"};
    case NamedDigests::Clash::name:
      return Error{ErrorKind::malformed, "administrator " + named + " given twice"};
  }
  return {};
}

Result<std::optional<std::string>> Administrators::administratorFor(std::string_view token) const {
  // Hashing here means that a digest copied from the file and presented as a token is hashed once
  // more and matches no one by itself.
  const auto digest = digestOf(token);
  if (!digest) return digest.error();
  return administrators_.nameFor(*digest);
}

Result<std::string> administratorLine(std::string_view token, std::string_view name) {
  // The name is checked before the token, so a call with both wrong reports the name. The message
  // quotes the name, while the one for a token leaves the token out.
  if (!isOneWord(name)) {
    return Error{ErrorKind::malformed,
                 "\"" + std::string(name) + "\": an administrator's name is one word"};
  }
  if (!isOneWord(token)) return Error{ErrorKind::malformed, "the token is empty or not one word"};
  const auto digest = digestOf(token);
  if (!digest) return digest.error();
  return hexOf(*digest) + " " + std::string(name) + "\n";
}

}  // namespace ml::cp
