#pragma once

// JSON codec shared by both programs: lenient decoding of flat records, compact encoding with
// the escaping rules of each direction.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace ml::json {

// How "<", ">" and "&" are written inside strings. U+2028 and U+2029 are escaped in both modes.
enum class Escaping {
  html,   // as \u003c, \u003e, \u0026: toward the control plane
  plain,  // as themselves: on the local socket
};

// How much of the input makes up the document.
enum class Framing {
  single,      // exactly one value; anything but white space after it is an error
  firstValue,  // the first value only; whatever follows it is not read
};

// Whether the bytes after a document are the caller's to be read. The parser reads up to
// kReadPadding bytes past the end; when they are allocated it needs no padded copy.
enum class Padding { none, readable };
inline constexpr std::size_t kReadPadding = 64;

enum class Omit { never, whenEmpty };

// One member of a record: its JSON key, the field it maps to and whether an empty value is
// left out when encoding. An optional text tells a member that is absent from one that is empty;
// it is left out when absent.
template <class Record>
struct Field {
  using Text = std::string Record::*;
  using OptionalText = std::optional<std::string> Record::*;
  using TextList = std::vector<std::string> Record::*;

  std::string_view key;
  std::variant<Text, OptionalText, TextList> member;
  Omit omit = Omit::never;
};

// How a reader matches member names to fields.
enum class NameMatch {
  exact,
  // Exactly or, failing that, without regard to letter case.
  exactThenFolded,
};

// What a member does whose value is not of its field's type.
enum class Misfit {
  // A value of another type fails the whole document; null leaves the field as it is.
  failsDocument,
  // Null or a value of another type empties the field (an optional text becomes absent), so that
  // the last member of a name decides whatever its value.
  emptiesField,
};

// The rules by which one reader decodes a record. Unknown members are ignored under any rules,
// and a member that comes again overwrites what the earlier one set.
struct MemberRules {
  NameMatch names = NameMatch::exactThenFolded;
  Misfit misfits = Misfit::failsDocument;
};

// Specialise with `static constexpr std::array fields{Field<R>{...}, ...};`, in encoding order.
template <class Record>
struct Layout;

// Writes one compact JSON object, members in the order they are added.
class ObjectWriter {
 public:
  explicit ObjectWriter(Escaping escaping) : escaping_(escaping) { out_.push_back('{'); }

  void text(std::string_view key, std::string_view value);
  void textList(std::string_view key, std::span<const std::string> values);
  std::string finish() &&;

 private:
  void key(std::string_view key);

  Escaping escaping_;
  std::string out_;
  bool first_ = true;
};

// Appends `value` as a quoted JSON string. Bytes that are not valid UTF-8 become U+FFFD.
void appendQuoted(std::string& out, std::string_view value, Escaping escaping);

namespace detail {

struct Slot {
  std::string_view key;
  std::string* text = nullptr;
  std::optional<std::string>* optionalText = nullptr;
  std::vector<std::string>* textList = nullptr;
};

Result<void> decodeInto(std::string_view document, Framing framing, Padding padding,
                        const MemberRules& rules, std::span<const Slot> slots);

}  // namespace detail

// Decodes an object into a fresh record by `rules`; by default member names match exactly or,
// failing that, without regard to letter case, null leaves a field as it is and a member of the
// wrong type fails the whole document. A top-level null yields the empty record.
template <class Record>
Result<Record> decode(std::string_view document, Framing framing, Padding padding = Padding::none,
                      const MemberRules& rules = {}) {
  constexpr auto& fields = Layout<Record>::fields;
  Record record{};
  std::array<detail::Slot, fields.size()> slots;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    slots[i].key = fields[i].key;
    std::visit(
        [&](auto member) {
          using Member = std::remove_cvref_t<decltype(record.*member)>;
          if constexpr (std::is_same_v<Member, std::string>) {
            slots[i].text = &(record.*member);
          } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
            slots[i].optionalText = &(record.*member);
          } else {
            slots[i].textList = &(record.*member);
          }
        },
        fields[i].member);
  }
  if (auto decoded = detail::decodeInto(document, framing, padding, rules, slots); !decoded) {
    return decoded.error();
  }
  return record;
}

namespace detail {

template <class Record>
void encodeField(ObjectWriter& writer, const Record& record, const Field<Record>& field,
                 Omit omit) {
  std::visit(
      [&](auto member) {
        const auto& value = record.*member;
        using Member = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
          if (!value || (omit == Omit::whenEmpty && value->empty())) return;
          writer.text(field.key, *value);
        } else {
          if (omit == Omit::whenEmpty && value.empty()) return;
          if constexpr (std::is_same_v<Member, std::string>) {
            writer.text(field.key, value);
          } else {
            writer.textList(field.key, value);
          }
        }
      },
      field.member);
}

}  // namespace detail

template <class Record>
std::string encode(const Record& record, Escaping escaping) {
  ObjectWriter writer(escaping);
  for (const auto& field : Layout<Record>::fields)
    detail::encodeField(writer, record, field, field.omit);
  return std::move(writer).finish();
}

// Writes only the members named by `keys`, in the layout's order, empty ones included.
template <class Record>
std::string encodeOnly(const Record& record, Escaping escaping,
                       std::span<const std::string_view> keys) {
  ObjectWriter writer(escaping);
  for (const auto& field : Layout<Record>::fields) {
    for (const std::string_view key : keys) {
      if (key == field.key) detail::encodeField(writer, record, field, Omit::never);
    }
  }
  return std::move(writer).finish();
}

// A top-level member as a reader that matches keys exactly sees it: the value when it is a
// string, nothing when it is of another type.
struct TextMember {
  std::string key;
  std::optional<std::string> text;
};

// Parses a document whose top level must be an object and lists its members in order.
Result<std::vector<TextMember>> parseTextMembers(std::string_view document, Framing framing);

}  // namespace ml::json
