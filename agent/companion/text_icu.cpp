#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "agent/companion/text.h"

namespace ml::companion {
namespace {

constexpr int kPreviewCharacters = 60;
constexpr std::string_view kEllipsis = "…";

// Creating a break iterator loads the rules; a copy of one made earlier costs far less.
std::unique_ptr<icu::BreakIterator> characterIterator() {
  static const std::unique_ptr<icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return prototype ? std::unique_ptr<icu::BreakIterator>(prototype->clone()) : nullptr;
}

}  // namespace

std::string preview(std::string_view text) {
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  auto characters = characterIterator();
  int end = unicode.length();
  bool cut = false;
  if (characters) {
    characters->setText(unicode);
    const int boundary = characters->next(kPreviewCharacters);
    cut = boundary != icu::BreakIterator::DONE && characters->next() != icu::BreakIterator::DONE;
    if (cut) end = boundary;
  }
  std::string out = "\"";
  unicode.tempSubString(0, end).toUTF8String(out);
  if (cut) out += kEllipsis;
  out += '"';
  return out;
}

std::string toLowerCase(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  std::string out;
  unicode.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace ml::companion
