#include "common/json.h"

#include <simdjson.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ml::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, std::uint32_t codePoint) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out.push_back(kHexDigits[(codePoint >> shift) & 0xF]);
}

// Length of the valid UTF-8 sequence starting at `s[0]` (a byte of 0x80 or above), or 0 when the
// bytes there do not form one.
std::size_t validSequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The bytes that go into a string literal as they are, one table per escaping mode: printable
// ASCII but for the quote, the backslash and, toward the control plane, "<", ">" and "&".
using VerbatimTable = std::array<bool, 256>;

constexpr VerbatimTable verbatimTable(Escaping escaping) {
  VerbatimTable table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  if (escaping == Escaping::html) table['<'] = table['>'] = table['&'] = false;
  return table;
}

constexpr VerbatimTable kVerbatimHtml = verbatimTable(Escaping::html);
constexpr VerbatimTable kVerbatimPlain = verbatimTable(Escaping::plain);

// Sixteen bytes at a time, in the compilers' portable vector type (SSE2 on x86-64, NEON on
// arm64): the offset of the first one the table does not let through, that is a control
// character, a byte of 0x80 or above, a quote, a backslash and, toward the control plane, "<",
// ">" or "&"; 16 when there is none.
using Block = unsigned char __attribute__((vector_size(16)));

std::size_t firstNotVerbatim(const char* bytes, Escaping escaping) {
  Block block;
  std::memcpy(&block, bytes, sizeof block);
  // Printable ASCII, 0x20 to 0x7f, is what falls below 0x60 once 0x20 is taken away.
  auto marked = (block - 0x20) >= 0x60;
  marked |= (block == '"') | (block == '\\');
  if (escaping == Escaping::html) marked |= (block == '<') | (block == '>') | (block == '&');
  // Each byte of `marked` is 0xff or 0: the first set byte of each half is its first mark.
  std::uint64_t halves[2];
  static_assert(sizeof halves == sizeof marked);
  std::memcpy(halves, &marked, sizeof halves);
  const auto firstMarked = [](std::uint64_t half) {
    if constexpr (std::endian::native == std::endian::little) {
      return static_cast<std::size_t>(std::countr_zero(half)) / 8;
    } else {
      return static_cast<std::size_t>(std::countl_zero(half)) / 8;
    }
  };
  if (halves[0] != 0) return firstMarked(halves[0]);
  if (halves[1] != 0) return sizeof halves[0] + firstMarked(halves[1]);
  return sizeof block;
}

// The end of the run of bytes from `i` that go into a string literal as they are. Prompts are
// mostly such runs, so they are scanned a block at a time.
std::size_t verbatimRunEnd(std::string_view value, std::size_t i, Escaping escaping,
                           const VerbatimTable& verbatim) {
  while (value.size() - i >= sizeof(Block)) {
    const std::size_t offset = firstNotVerbatim(value.data() + i, escaping);
    i += offset;
    if (offset < sizeof(Block)) return i;
  }
  while (i < value.size() && verbatim[static_cast<unsigned char>(value[i])]) ++i;
  return i;
}

// Folds the characters that can make a member name equal to an ASCII name regardless of case:
// ASCII letters, plus U+017F (long s) and U+212A (Kelvin sign), whose simple case folds are
// "s" and "k".
bool foldEquals(std::string_view name, std::string_view candidate) {
  std::size_t i = 0;
  for (char expected : name) {
    if (i >= candidate.size()) return false;
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    const char want = lower(expected);
    const std::string_view rest = candidate.substr(i);
    if (lower(candidate[i]) == want) {
      ++i;
    } else if (want == 's' && rest.starts_with("\xC5\xBF")) {
      i += 2;
    } else if (want == 'k' && rest.starts_with("\xE2\x84\xAA")) {
      i += 3;
    } else {
      return false;
    }
  }
  return i == candidate.size();
}

const detail::Slot* findSlot(std::span<const detail::Slot> slots, std::string_view key,
                             NameMatch names) {
  for (const auto& slot : slots) {
    if (slot.key == key) return &slot;
  }
  if (names == NameMatch::exact) return nullptr;
  for (const auto& slot : slots) {
    if (foldEquals(slot.key, key)) return &slot;
  }
  return nullptr;
}

std::string_view typeName(simdjson::dom::element_type type) {
  using simdjson::dom::element_type;
  switch (type) {
    case element_type::ARRAY:
      return "array";
    case element_type::OBJECT:
      return "object";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "bool";
    case element_type::NULL_VALUE:
      return "null";
    default:
      return "number";
  }
}

Error typeError(std::string_view key, std::string_view want, simdjson::dom::element_type got) {
  std::string message = "cannot decode ";
  message += typeName(got);
  message += " into member \"";
  message += key;
  message += "\" of type ";
  message += want;
  return Error{ErrorKind::malformed, std::move(message)};
}

bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Length of the first JSON value in `s` with the white space before it, found by scanning
// brackets and strings only; the parser validates the result. When the value does not end
// within `s`, the whole input is taken so that the parser reports what is missing.
std::size_t firstValueLength(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isJsonSpace(s[i])) ++i;
  if (i == s.size()) return s.size();
  const char first = s[i];
  if (first != '{' && first != '[' && first != '"') {
    while (i < s.size() && !isJsonSpace(s[i]) &&
           std::string_view(",:[]{}\"").find(s[i]) == std::string_view::npos)
      ++i;
    return i;
  }
  int depth = 0;
  bool inString = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return s.size();
}

// Small documents reuse one parser per thread; a large one gets a parser of its own so that its
// buffers are released as soon as it has been read.
constexpr std::size_t kReusedParserCapacity = 64 * 1024;

static_assert(kReadPadding >= simdjson::SIMDJSON_PADDING);

template <class Visit>
Result<void> withParsedRoot(std::string_view document, Framing framing, Padding padding,
                            Visit&& visit) {
  if (framing == Framing::firstValue) document = document.substr(0, firstValueLength(document));
  thread_local simdjson::dom::parser sharedParser;
  std::unique_ptr<simdjson::dom::parser> ownParser;
  simdjson::dom::parser* parser = &sharedParser;
  if (document.size() > kReusedParserCapacity) {
    ownParser = std::make_unique<simdjson::dom::parser>();
    parser = ownParser.get();
  }
  simdjson::dom::element root;
  if (auto code =
          parser->parse(document.data(), document.size(), padding == Padding::none).get(root)) {
    const auto kind = code == simdjson::MEMALLOC ? ErrorKind::system : ErrorKind::malformed;
    return Error{kind, simdjson::error_message(code)};
  }
  return visit(root);
}

}  // namespace

void appendQuoted(std::string& out, std::string_view value, Escaping escaping) {
  const VerbatimTable& verbatim = escaping == Escaping::html ? kVerbatimHtml : kVerbatimPlain;
  // Room for an eighth more than the text: prose with its line breaks and quotes escaped fits,
  // so a long text is not copied again as the string grows.
  out.reserve(out.size() + value.size() + value.size() / 8 + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t runStart = i;
    i = verbatimRunEnd(value, i, escaping, verbatim);
    out.append(value, runStart, i - runStart);
    if (i == value.size()) break;

    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          appendUnicodeEscape(out, c);
      }
      ++i;
      continue;
    }
    const std::size_t length = validSequenceLength(value.substr(i));
    if (length == 0) {
      appendUnicodeEscape(out, 0xFFFD);
      ++i;
    } else if (length == 3 && c == 0xE2 && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xA8) {
      appendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(value[i + 2]) & 1));
      i += 3;
    } else {
      out.append(value, i, length);
      i += length;
    }
  }
  out.push_back('"');
}

void ObjectWriter::key(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  appendQuoted(out_, key, escaping_);
  out_.push_back(':');
}

void ObjectWriter::text(std::string_view key, std::string_view value) {
  this->key(key);
  appendQuoted(out_, value, escaping_);
}

void ObjectWriter::textList(std::string_view key, std::span<const std::string> values) {
  this->key(key);
  out_.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_.push_back(',');
    appendQuoted(out_, values[i], escaping_);
  }
  out_.push_back(']');
}

std::string ObjectWriter::finish() && {
  out_.push_back('}');
  return std::move(out_);
}

namespace detail {

// Empties the field a misfit member names, under rules that let it.
void empty(const Slot& slot) {
  if (slot.text != nullptr) slot.text->clear();
  if (slot.optionalText != nullptr) slot.optionalText->reset();
  if (slot.textList != nullptr) slot.textList->clear();
}

Result<void> decodeInto(std::string_view document, Framing framing, Padding padding,
                        const MemberRules& rules, std::span<const Slot> slots) {
  using simdjson::dom::element_type;
  return withParsedRoot(
      document, framing, padding, [&](simdjson::dom::element root) -> Result<void> {
        if (root.is_null()) return {};
        simdjson::dom::object object;
        if (root.get(object) != simdjson::SUCCESS) {
          return Error{ErrorKind::malformed,
                       "cannot decode " + std::string(typeName(root.type())) + " into an object"};
        }
        const bool misfitsFail = rules.misfits == Misfit::failsDocument;
        for (auto [key, value] : object) {
          const Slot* slot = findSlot(slots, key, rules.names);
          if (slot == nullptr) continue;
          if (value.is_null()) {
            if (!misfitsFail) empty(*slot);
            continue;
          }
          if (slot->text != nullptr || slot->optionalText != nullptr) {
            std::string_view text;
            if (value.get(text) != simdjson::SUCCESS) {
              if (misfitsFail) return typeError(slot->key, "string", value.type());
              empty(*slot);
            } else if (slot->text != nullptr) {
              slot->text->assign(text);
            } else {
              slot->optionalText->emplace(text);
            }
            continue;
          }
          simdjson::dom::array array;
          if (value.get(array) != simdjson::SUCCESS) {
            if (misfitsFail) return typeError(slot->key, "list of strings", value.type());
            empty(*slot);
            continue;
          }
          std::vector<std::string> items;
          for (auto item : array) {
            std::string_view text;
            if (item.is_null()) {
              items.emplace_back();
            } else if (item.get(text) == simdjson::SUCCESS) {
              items.emplace_back(text);
            } else if (misfitsFail) {
              return typeError(slot->key, "list of strings", item.type());
            } else {
              items.clear();
              break;
            }
          }
          *slot->textList = std::move(items);
        }
        return {};
      });
}

}  // namespace detail

Result<std::vector<TextMember>> parseTextMembers(std::string_view document, Framing framing) {
  std::vector<TextMember> members;
  auto parsed = withParsedRoot(
      document, framing, Padding::none, [&](simdjson::dom::element root) -> Result<void> {
        simdjson::dom::object object;
        if (root.get(object) != simdjson::SUCCESS) {
          return Error{ErrorKind::malformed, "top level is not an object"};
        }
        for (auto [key, value] : object) {
          std::string_view text;
          members.push_back({std::string(key), value.get(text) == simdjson::SUCCESS
                                                   ? std::optional<std::string>(text)
                                                   : std::nullopt});
        }
        return {};
      });
  if (!parsed) return parsed.error();
  return members;
}

}  // namespace ml::json
