/*
 * Checks decoding, encoding and member listing through a small record whose Layout specialisation
 * tells the codec templates which fields it has. Tables of cases feed the parameterised fixtures:
 * documents go through decode and are compared with the expected fields or error, and strings go
 * through appendQuoted in both escaping modes. The remaining tests build their inputs in place and
 * cover strict member rules, first-value framing, omitted members, broken UTF-8 and
 * parseTextMembers.
 */
#include "common/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ml::json {

struct Sample {
  std::string name;
  std::string note;
  std::vector<std::string> keys;
};

// The specialisation has to stand in ml::json, where the primary template is declared, and before
// the first decode or encode of a Sample, so neither it nor Sample is in the unnamed namespace
// below.
template <>
struct Layout<Sample> {
  // The order here is the order of the encoded members. "name" keeps the default Omit::never and
  // is written even when empty; the other two vanish when empty.
  static constexpr std::array fields{
      Field<Sample>{"name", &Sample::name},
      Field<Sample>{"note", &Sample::note, Omit::whenEmpty},
      Field<Sample>{"keys", &Sample::keys, Omit::whenEmpty},
  };
};

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The label becomes part of the test's name, so GoogleTest needs it to be unique within its suite
// and made of characters it accepts in names.
struct DecodeCase {
  std::string label;
  std::string document;
  std::string name;
  std::string note;
  std::vector<std::string> keys;
};

// GoogleTest finds this by argument-dependent lookup, so it must share the namespace of
// DecodeCase. A failure then shows the label instead of a dump of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.label;
}

class DecodeAccepts : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeAccepts, FillsTheRecord) {
  const auto& c = GetParam();
  auto decoded = decode<Sample>(c.document, Framing::single);
  // An assertion, not an expectation: the lines below reach into the record, which exists only
  // when decoding succeeded.
  ASSERT_TRUE(decoded.ok()) << decoded.error().text;
  EXPECT_EQ(decoded->name, c.name);
  EXPECT_EQ(decoded->note, c.note);
  EXPECT_EQ(decoded->keys, c.keys);
}

// Members are applied in document order, and the preference for an exact name only picks the field
// for one member. In exactWinsOverFoldedOrder "Name" also folds onto the name field and, coming
// second, overwrites "exact" with "folded". The Kelvin sign's literal is split before "EYS"
// because a hex escape takes in every hex digit that follows, and E is one.
INSTANTIATE_TEST_SUITE_P(
    Lenient, DecodeAccepts,
    ::testing::Values(
        DecodeCase{"exact", R"({"name":"a","note":"b","keys":["x","y"]})", "a", "b", {"x", "y"}},
        DecodeCase{"capitalised", R"({"Name":"a","NOTE":"b"})", "a", "b", {}},
        DecodeCase{
            "exactWinsOverFoldedOrder", R"({"name":"exact","Name":"folded"})", "folded", "", {}},
        DecodeCase{"longSFolds", "{\"key\xC5\xBF\":[\"s\"]}", "", "", {"s"}},
        DecodeCase{"kelvinFolds",
                   "{\"\xE2\x84\xAA"
                   "EYS\":[\"k\"]}",
                   "",
                   "",
                   {"k"}},
        DecodeCase{"otherNonAsciiDoesNotFold",
                   "{\"n\xC3\xA1"
                   "me\":\"x\"}",
                   "",
                   "",
                   {}},
        DecodeCase{"unknownMembersIgnored",
                   R"({"other":{"deep":[1,2,{"x":null}]},"name":"n"})",
                   "n",
                   "",
                   {}},
        DecodeCase{"nullLeavesEmpty", R"({"name":null,"keys":null})", "", "", {}},
        DecodeCase{"nullKeepsEarlierValue", R"({"name":"a","name":null})", "a", "", {}},
        DecodeCase{"laterMemberWins", R"({"name":"a","name":"b"})", "b", "", {}},
        DecodeCase{"nullListItemIsEmptyText", R"({"keys":["a",null]})", "", "", {"a", ""}},
        DecodeCase{"topLevelNull", "null", "", "", {}},
        DecodeCase{"surroundingWhiteSpace", " \t{\"name\":\"a\"} \r\n", "a", "", {}},
        DecodeCase{
            "escapes", R"({"name":"\u00e9\n\"\\\u2028"})", "\xC3\xA9\n\"\\\xE2\x80\xA8", "", {}}),
    [](const auto& info) { return info.param.label; });

struct RejectCase {
  std::string label;
  std::string document;
  std::string messagePart;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
  *os << c.label;
}

class DecodeRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(DecodeRejects, WholeDocumentAsMalformed) {
  const auto& c = GetParam();
  auto decoded = decode<Sample>(c.document, Framing::single);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().kind, ErrorKind::malformed);
  EXPECT_THAT(decoded.error().text, HasSubstr(c.messagePart));
}

// The parser validates the whole document before any member is looked up, so a broken literal
// fails it even in an unknown member. In wrongTypeAfterKnownMembers the document says "Keys" but
// the error quotes "keys", as messages use the layout's spelling.
INSTANTIATE_TEST_SUITE_P(
    Invalid, DecodeRejects,
    ::testing::Values(RejectCase{"empty", "", ""}, RejectCase{"blank", "   ", ""},
                      RejectCase{"twoObjects", R"({"name":"a"} {"name":"b"})", ""},
                      RejectCase{"trailingGarbage", R"({"name":"a"}x)", ""},
                      RejectCase{"truncated", R"({"name":"a")", ""},
                      RejectCase{"numberForText", R"({"name":"a","note":5})",
                                 "cannot decode number into member \"note\" of type string"},
                      RejectCase{"textForList", R"({"keys":"x"})", "\"keys\""},
                      RejectCase{"numberInList", R"({"keys":["x",1]})", "\"keys\""},
                      RejectCase{"wrongTypeAfterKnownMembers", R"({"name":"a","Keys":{}})",
                                 "\"keys\""},
                      RejectCase{"topLevelList", R"([{"name":"a"}])", "array"},
                      RejectCase{"topLevelString", R"("name")", "string"},
                      RejectCase{"invalidLiteralInUnknownMember", R"({"x":tru,"name":"a"})", ""},
                      RejectCase{"invalidUtf8", "{\"name\":\"\xFF\"}", ""}),
    [](const auto& info) { return info.param.label; });

// Under these rules a misfit clears its field and decoding goes on, where the default rules would
// fail the document or, for null, keep the earlier value.
TEST(DecodeByRules, ExactNamesAndMisfitsThatEmptyTheirField) {
  constexpr MemberRules kStrict{NameMatch::exact, Misfit::emptiesField};
  // "Name" is no exact match and is ignored. The null wipes the earlier "a". The 1 discards the
  // whole second list, "y" included, and the empty result replaces ["x"]. The object given for
  // keys does not stop name from being read.
  const std::vector<std::pair<std::string, Sample>> cases{
      {R"({"Name":"a","note":"b"})", {"", "b", {}}},
      {R"({"name":"a","name":null,"note":1})", {"", "", {}}},
      {R"({"keys":["x"],"keys":["y",1]})", {"", "", {}}},
      {R"({"keys":{},"name":"a"})", {"a", "", {}}},
  };
  for (const auto& [document, expected] : cases) {
    auto decoded = decode<Sample>(document, Framing::single, Padding::none, kStrict);
    ASSERT_TRUE(decoded.ok()) << document << ": " << decoded.error().text;
    EXPECT_EQ(decoded->name, expected.name) << document;
    EXPECT_EQ(decoded->note, expected.note) << document;
    EXPECT_EQ(decoded->keys, expected.keys) << document;
  }
}

// The input is cut at the bracket that closes the first value, before parsing, so even text that
// is not JSON may follow.
TEST(DecodeFirstValue, ReadsOnlyTheFirstValue) {
  for (const std::string document : {R"({"name":"a"}{"name":"b"})", R"({"name":"a"}<html>)",
                                     "  {\"name\":\"a\"}\n\nrest", R"({"name":"a}{"} trailing)"}) {
    auto decoded = decode<Sample>(document, Framing::firstValue);
    ASSERT_TRUE(decoded.ok()) << document << ": " << decoded.error().text;
    // In the last document the braces lie inside a string and do not count as brackets, so its
    // name is "a}{"; hence the comparison by prefix.
    EXPECT_THAT(decoded->name, ::testing::StartsWith("a")) << document;
  }
}

// For "<html>{}" the scan stops at the brace and the parser rejects "<html>". An object that never
// closes is passed on whole, so the parser sees it is incomplete. The number for name parses but
// does not fit a text field.
TEST(DecodeFirstValue, ReportsAMissingOrBrokenFirstValue) {
  for (const std::string document : {"", "<html>{}", R"({"name":"a")", R"({"name":1})"}) {
    EXPECT_FALSE(decode<Sample>(document, Framing::firstValue).ok()) << document;
  }
}

TEST(Encode, CompactInLayoutOrderOmittingEmptyOptionalMembers) {
  EXPECT_EQ(encode(Sample{"", "", {}}, Escaping::plain), R"({"name":""})");
  EXPECT_EQ(encode(Sample{"n", "m", {"a", "b"}}, Escaping::plain),
            R"({"name":"n","note":"m","keys":["a","b"]})");
}

// The expected texts leave out the surrounding quotes, which the tests add.
struct EscapeCase {
  std::string label;
  std::string input;
  std::string html;
  std::string plain;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.label;
}

class Escapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, PerDirection) {
  const auto& c = GetParam();
  std::string html, plain;
  appendQuoted(html, c.input, Escaping::html);
  appendQuoted(plain, c.input, Escaping::plain);
  EXPECT_EQ(html, "\"" + c.html + "\"");
  EXPECT_EQ(plain, "\"" + c.plain + "\"");
}

// An invalid sequence yields one U+FFFD per byte, since the writer moves on a single byte and
// tries again: E2 82 without its third byte gives two, the surrogate ED A0 80 three. The control
// and nul inputs pass an explicit length, as a string built from a bare literal would end at the
// first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Strings, Escapes,
    ::testing::Values(
        EscapeCase{"htmlCharacters", "<a & b>", R"(\u003ca \u0026 b\u003e)", "<a & b>"},
        EscapeCase{"lineSeparators",
                   "a\xE2\x80\xA8"
                   "b\xE2\x80\xA9",
                   R"(a\u2028b\u2029)", R"(a\u2028b\u2029)"},
        EscapeCase{"quotesAndBackslash", R"(say "hi" \o/)", R"(say \"hi\" \\o/)",
                   R"(say \"hi\" \\o/)"},
        EscapeCase{"controls", std::string("\n\r\t\x01\x1f", 5), R"(\n\r\t\u0001\u001f)",
                   R"(\n\r\t\u0001\u001f)"},
        EscapeCase{"nul", std::string("a\0b", 3), R"(a\u0000b)", R"(a\u0000b)"},
        EscapeCase{"multibytePassesThrough", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                   "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        EscapeCase{"strayContinuation", "a\x80z", R"(a\ufffdz)", R"(a\ufffdz)"},
        EscapeCase{"truncatedSequence", "a\xE2\x82", R"(a\ufffd\ufffd)", R"(a\ufffd\ufffd)"},
        EscapeCase{"overlong", "\xC0\xAF", R"(\ufffd\ufffd)", R"(\ufffd\ufffd)"},
        EscapeCase{"surrogate", "\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)", R"(\ufffd\ufffd\ufffd)"},
        EscapeCase{"aboveUnicode", "\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)",
                   R"(\ufffd\ufffd\ufffd\ufffd)"}),
    [](const auto& info) { return info.param.label; });

// Runs of plain text are scanned several bytes at a time: each case holds wherever it falls in
// such a run.
TEST_P(Escapes, AtEveryPositionOfALongerText) {
  const auto& c = GetParam();
  // Letters and spaces only, so the filler comes out unchanged in both modes and cannot complete a
  // truncated sequence placed before it.
  const std::string filler = "plain text scanned several bytes at a time";
  // Offsets 0 to 15 put the start of the input at each position of the first 16-byte block, and 16
  // puts it at the start of the next. The filler's 42 characters leave at least 26 after it,
  // enough for that second block to be full.
  for (std::size_t at = 0; at <= 16; ++at) {
    const std::string before = filler.substr(0, at);
    const std::string after = filler.substr(at);
    std::string html, plain;
    appendQuoted(html, before + c.input + after, Escaping::html);
    appendQuoted(plain, before + c.input + after, Escaping::plain);
    EXPECT_EQ(html, "\"" + before + c.html + after + "\"") << at;
    EXPECT_EQ(plain, "\"" + before + c.plain + after + "\"") << at;
  }
}

TEST(Encode, InvalidUtf8StillDecodesBack) {
  const Sample original{"\xFF<\xE2\x80\xA8>", "", {}};
  for (auto escaping : {Escaping::html, Escaping::plain}) {
    // The encoded string is a temporary, but decode copies the texts into the record, so it may be
    // used afterwards.
    auto decoded = decode<Sample>(encode(original, escaping), Framing::single);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text;
    // The stray FF byte comes back as EF BF BD, the UTF-8 form of U+FFFD, so the round trip keeps
    // the text readable but not byte for byte. The other characters return unchanged from either
    // mode, because the parser undoes their escapes.
    EXPECT_EQ(decoded->name, "\xEF\xBF\xBD<\xE2\x80\xA8>");
  }
}

// Nothing is folded or merged here: "action" and "Action" stay two entries, in document order. A
// number and a null both show as a member without text.
TEST(ParseTextMembers, ListsMembersWithTheirTextValues) {
  auto members = parseTextMembers(R"({"action":"mask","maskedText":3,"message":null,"Action":"x"})",
                                  Framing::single);
  ASSERT_TRUE(members.ok());
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(members->size(), 4u);
  EXPECT_EQ((*members)[0].key, "action");
  EXPECT_EQ((*members)[0].text, "mask");
  EXPECT_EQ((*members)[1].text, std::nullopt);
  EXPECT_EQ((*members)[2].text, std::nullopt);
  EXPECT_EQ((*members)[3].key, "Action");
}

TEST(ParseTextMembers, RequiresAnObject) {
  EXPECT_FALSE(parseTextMembers("[]", Framing::single).ok());
  // Unlike decode, which turns a top-level null into an empty record, this function refuses it.
  EXPECT_FALSE(parseTextMembers("null", Framing::single).ok());
  EXPECT_FALSE(parseTextMembers("{} {}", Framing::single).ok());
}

}  // namespace
}  // namespace ml::json
