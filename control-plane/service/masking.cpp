/*
 * Swaps found values for numbered placeholders and puts them back. maskText walks the findings and
 * asks ConversationPlaceholders for each value's placeholder; that object carries the numbering on
 * from the conversation's earlier state and collects the entries that are new. restoreText goes
 * the other way from a list of such entries, in one pass over the text.
 */
#include "control-plane/service/masking.h"

#include <charconv>

namespace ml::cp {
namespace {

constexpr char kOpen = '[';
constexpr char kClose = ']';
constexpr char kNumberSeparator = '_';

std::string placeholderText(std::string_view type, int number) {
  return std::string(1, kOpen) + std::string(type) + kNumberSeparator + std::to_string(number) +
         kClose;
}

}  // namespace

std::optional<PlaceholderName> parsePlaceholder(std::string_view text) {
  // The shortest text that passes is four characters, such as "[_1]".
  if (text.size() < 4 || text.front() != kOpen || text.back() != kClose) return std::nullopt;
  const auto inner = text.substr(1, text.size() - 2);
  // The last separator counts, as a type may hold some itself: "AWS_ACCESS_KEY_12" splits into
  // AWS_ACCESS_KEY and 12.
  const auto separator = inner.rfind(kNumberSeparator);
  if (separator == std::string_view::npos) return std::nullopt;
  int number = 0;
  const auto digits = inner.substr(separator + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars stops quietly at the first character it cannot use, so "1x" is caught only by the
  // end check; no digits at all, or a number too big for an int, sets the error. The type returned
  // is a view into `text`, which must outlive it.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return PlaceholderName{inner.substr(0, separator), number};
}

ConversationPlaceholders::ConversationPlaceholders(ConversationState state)
    : lastNumbers_(std::move(state.lastNumbers)) {
  for (auto& entry : state.known)
    byValue_.emplace(std::move(entry.value), std::move(entry.placeholder));
  // Counted from the numbers, as `known` may hold only some of the values: last numbers of EMAIL 3
  // and PHONE 1 make 4.
  for (const auto& [type, last] : lastNumbers_) size_ += static_cast<std::size_t>(last);
}

const std::string& ConversationPlaceholders::placeholderFor(Kind kind, std::string_view value) {
  // Looked up by value alone: a value already known keeps its placeholder even when it is now
  // found as another kind.
  if (const auto known = byValue_.find(value); known != byValue_.end()) return known->second;
  const auto type = kindInfo(kind).placeholder;
  auto& last = lastNumbers_[std::string(type)];
  // A type not seen before starts at 0 in the map, so its first placeholder gets 1. The reference
  // returned stays valid as more values are added, since std::map does not move its entries.
  const auto [it, inserted] = byValue_.emplace(std::string(value), placeholderText(type, ++last));
  added_.push_back(PlaceholderEntry{it->second, it->first});
  ++size_;
  return it->second;
}

std::string maskText(std::string_view text, const std::vector<Finding>& findings,
                     ConversationPlaceholders& placeholders) {
  std::string masked;
  masked.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& finding : findings) {
    // Findings must be in text order and must not overlap: a begin before `copied` would wrap the
    // unsigned difference round and copy the rest of the text, values included.
    masked.append(text.substr(copied, finding.begin - copied));
    masked += placeholders.placeholderFor(finding.kind,
                                          text.substr(finding.begin, finding.end - finding.begin));
    copied = finding.end;
  }
  masked.append(text.substr(copied));
  return masked;
}

std::string restoreText(std::string_view text, const std::vector<PlaceholderEntry>& entries) {
  std::map<std::string_view, std::string_view> values;
  // The map holds views into `entries`; if a placeholder is listed twice, the first entry wins.
  for (const auto& entry : entries) values.emplace(entry.placeholder, entry.value);

  std::string restored;
  restored.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const auto open = text.find(kOpen, position);
    const auto close = open == std::string_view::npos ? open : text.find(kClose, open);
    if (close == std::string_view::npos) break;
    // A bracket opened again before this one closes starts the candidate afresh: "[[EMAIL_1]".
    const auto reopen = text.rfind(kOpen, close);
    // In "[[EMAIL_1]]" the first close is at 9 and the reopening at 1, so "[" is copied,
    // "[EMAIL_1]" is looked up, and the scan goes on at 10 with the last "]". A value put back is
    // not scanned again, so brackets inside it stay as they are.
    restored.append(text.substr(position, reopen - position));
    const auto candidate = text.substr(reopen, close + 1 - reopen);
    const auto value = values.find(candidate);
    restored.append(value == values.end() ? candidate : value->second);
    position = close + 1;
  }
  restored.append(text.substr(position));
  return restored;
}

}  // namespace ml::cp
