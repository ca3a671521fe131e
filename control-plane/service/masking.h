#pragma once

// Reversible masking: values become numbered typed placeholders ("[EMAIL_1]"), the same value
// keeps its placeholder throughout a conversation, and placeholders can be put back.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control-plane/service/kinds.h"

namespace ml::cp {

struct PlaceholderEntry {
  std::string placeholder;
  std::string value;

  bool operator==(const PlaceholderEntry&) const = default;
};

// What masking one prompt needs of its conversation: the placeholders already given to the
// prompt's values, and the last number each placeholder type has given out. A conversation's
// numbers run from 1 without a gap, so the last numbers also count its values.
struct ConversationState {
  std::vector<PlaceholderEntry> known;
  std::map<std::string, int, std::less<>> lastNumbers;  // by placeholder type: "EMAIL"
};

// The placeholders of one prompt's values in its conversation, and those added while masking it.
class ConversationPlaceholders {
 public:
  explicit ConversationPlaceholders(ConversationState state = {});

  // The value's placeholder in this conversation; a new value gets its type's next number.
  const std::string& placeholderFor(Kind kind, std::string_view value);

  const std::vector<PlaceholderEntry>& added() const { return added_; }
  const std::map<std::string, int, std::less<>>& lastNumbers() const { return lastNumbers_; }
  // The values the conversation holds, those added included.
  std::size_t size() const { return size_; }

 private:
  std::map<std::string, std::string, std::less<>> byValue_;
  std::map<std::string, int, std::less<>> lastNumbers_;
  std::vector<PlaceholderEntry> added_;
  std::size_t size_ = 0;
};

// The type and number of a placeholder's text: "[EMAIL_12]" is EMAIL and 12.
struct PlaceholderName {
  std::string_view type;
  int number;
};
std::optional<PlaceholderName> parsePlaceholder(std::string_view text);

std::string maskText(std::string_view text, const std::vector<Finding>& findings,
                     ConversationPlaceholders& placeholders);

// Puts back every placeholder `entries` knows; other bracketed text is left as it is.
std::string restoreText(std::string_view text, const std::vector<PlaceholderEntry>& entries);

}  // namespace ml::cp
