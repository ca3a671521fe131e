#pragma once

// Reversible masking: values become numbered typed placeholders ("[EMAIL_1]"), the same value
// keeps its placeholder throughout a conversation, and placeholders can be put back.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "control-plane/detectors.h"

namespace ml::cp {

struct PlaceholderEntry {
  std::string placeholder;
  std::string value;

  bool operator==(const PlaceholderEntry&) const = default;
};

// The placeholders one conversation has given out, and those added while masking a prompt.
class ConversationPlaceholders {
 public:
  explicit ConversationPlaceholders(const std::vector<PlaceholderEntry>& existing);

  // The value's placeholder in this conversation; a new value gets its type's next number.
  const std::string& placeholderFor(Kind kind, std::string_view value);

  const std::vector<PlaceholderEntry>& added() const { return added_; }
  // The values the conversation holds, those added included.
  std::size_t size() const { return byValue_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> byValue_;
  std::map<std::string, int, std::less<>> lastNumber_;  // by placeholder type
  std::vector<PlaceholderEntry> added_;
};

std::string maskText(std::string_view text, const std::vector<Finding>& findings,
                     ConversationPlaceholders& placeholders);

// Puts back every placeholder `entries` knows; other bracketed text is left as it is.
std::string restoreText(std::string_view text, const std::vector<PlaceholderEntry>& entries);

}  // namespace ml::cp
