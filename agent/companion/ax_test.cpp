#include "agent/companion/ax.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/companion/platform/sim/desktop.h"

namespace ml::companion {
namespace {

using platform::AXError;
using platform::Point;
using platform::Rect;
using platform::Size;
using ::testing::ElementsAre;

// Claude with a window holding a composer and a send button.
class AxHelpers : public ::testing::Test {
 protected:
  platform::Element handle(const sim::Node& node) { return desk.ui.handle(node); }

  sim::Desktop desk;
  platform::Accessibility& ax = desk.ui;
  sim::App claude = desk.ui.addApplication({"com.anthropic.claudefordesktop", 501});
  sim::Node window = claude.root().add("window", "AXWindow");
  sim::Node composer = window.add("composer", "AXTextArea").set("AXValue", "draft");
  sim::Node send = window.add("send", "AXButton").frame({{600, 700}, {32, 32}});
};

struct StringCase {
  const char* what;
  std::function<void(const sim::Node&)> scene;
  std::optional<std::string> read;
};

class StringAttr : public AxHelpers, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringAttr, OneReadGivesTheTextOrNothing) {
  GetParam().scene(composer);
  EXPECT_EQ(stringAttr(ax, handle(composer), "AXValue"), GetParam().read);
  EXPECT_THAT(desk.trace.lines(), ElementsAre("copy AXValue composer"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, StringAttr,
    ::testing::Values(
        StringCase{"text", [](const sim::Node& n) { n.set("AXValue", "hello"); }, "hello"},
        StringCase{"empty text stays empty", [](const sim::Node& n) { n.set("AXValue", ""); }, ""},
        StringCase{"number", [](const sim::Node& n) { n.set("AXValue", 42.0); }, std::nullopt},
        StringCase{"element", [](const sim::Node& n) { n.set("AXValue", n); }, std::nullopt},
        StringCase{"list", [](const sim::Node& n) { n.set("AXValue", std::vector<sim::Node>{}); },
                   std::nullopt},
        StringCase{"point box",
                   [](const sim::Node& n) {
                     n.set("AXValue", Point{1, 2});
                   },
                   std::nullopt},
        StringCase{"other kind",
                   [](const sim::Node& n) { n.set("AXValue", platform::OtherValue{}); },
                   std::nullopt},
        StringCase{"success without value",
                   [](const sim::Node& n) { n.set("AXValue", sim::kNoValue); }, std::nullopt},
        StringCase{"error code",
                   [](const sim::Node& n) { n.failReads("AXValue", AXError::cannotComplete); },
                   std::nullopt},
        StringCase{"no-value code",
                   [](const sim::Node& n) { n.failReads("AXValue", AXError::noValue); },
                   std::nullopt},
        StringCase{"element gone", [](const sim::Node& n) { n.remove(); }, std::nullopt}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ' || c == '-') c = '_';
      }
      return name;
    });

TEST_F(AxHelpers, AnUnsupportedAttributeReadsAsNothing) {
  EXPECT_EQ(attr(ax, handle(composer), "AXNoSuchThing"), std::nullopt);
}

TEST_F(AxHelpers, ReadsAreNotRetried) {
  composer.failFirstReads("AXValue", 1);
  EXPECT_EQ(stringAttr(ax, handle(composer), "AXValue"), std::nullopt);
  EXPECT_EQ(stringAttr(ax, handle(composer), "AXValue"), "draft");
  EXPECT_EQ(desk.trace.count("copy AXValue composer"), 2u);
}

TEST_F(AxHelpers, ElementReadsTakeOnlyElementsAndListsOnlyLists) {
  claude.focus(composer);
  const auto app = ax.createApplication(501);
  const auto focused = elementAttr(ax, app, "AXFocusedUIElement");
  ASSERT_TRUE(focused);
  EXPECT_TRUE(focused->equals(handle(composer)));
  EXPECT_EQ(elementAttr(ax, handle(composer), "AXValue"), std::nullopt);

  const auto children = elementListAttr(ax, handle(window), "AXChildren");
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 2u);
  EXPECT_TRUE((*children)[1].equals(handle(send)));
  const auto leafChildren = elementListAttr(ax, handle(composer), "AXChildren");
  ASSERT_TRUE(leafChildren) << "a leaf lists no children, which is not the same as no value";
  EXPECT_TRUE(leafChildren->empty());
  EXPECT_EQ(elementListAttr(ax, handle(composer), "AXParent"), std::nullopt);
}

TEST_F(AxHelpers, SetAXValueWritesOnceWithoutReadingBack) {
  EXPECT_TRUE(setAXValue(ax, handle(composer), "masked [EMAIL]"));
  EXPECT_EQ(composer.text("AXValue"), "masked [EMAIL]");
  EXPECT_THAT(desk.trace.lines(), ElementsAre("set AXValue composer"));
}

TEST_F(AxHelpers, ARefusedWriteLeavesTheValueAndIsNotRetried) {
  composer.failWrites("AXValue", AXError::cannotComplete);
  EXPECT_FALSE(setAXValue(ax, handle(composer), "masked"));
  EXPECT_EQ(composer.text("AXValue"), "draft");
  EXPECT_THAT(desk.trace.lines(), ElementsAre("set AXValue composer"));
}

struct FrameCase {
  const char* what;
  std::function<void(const sim::Node&)> scene;
  std::optional<Rect> frame;
  std::vector<std::string> calls;
};

class AxFrame : public AxHelpers, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(AxFrame, ReadsPositionThenSizeThenUnpacksBoth) {
  GetParam().scene(send);
  EXPECT_EQ(axFrame(ax, handle(send)), GetParam().frame);
  EXPECT_EQ(desk.trace.lines(), GetParam().calls);
}

const std::vector<std::string> kAllFourCalls{"copy AXPosition send", "copy AXSize send",
                                             "unpack point", "unpack size"};
const std::vector<std::string> kBothReads{"copy AXPosition send", "copy AXSize send"};

INSTANTIATE_TEST_SUITE_P(
    Frames, AxFrame,
    ::testing::Values(
        FrameCase{"plain", [](const sim::Node&) {}, Rect{{600, 700}, {32, 32}}, kAllFourCalls},
        FrameCase{"origin at zero is valid",
                  [](const sim::Node& n) {
                    n.frame({{0, 0}, {10, 5}});
                  },
                  Rect{{0, 0}, {10, 5}}, kAllFourCalls},
        FrameCase{"zero width",
                  [](const sim::Node& n) {
                    n.frame({{5, 5}, {0, 10}});
                  },
                  std::nullopt, kAllFourCalls},
        FrameCase{"zero height",
                  [](const sim::Node& n) {
                    n.frame({{5, 5}, {10, 0}});
                  },
                  std::nullopt, kAllFourCalls},
        FrameCase{"position fails, size never read",
                  [](const sim::Node& n) { n.failReads("AXPosition", AXError::cannotComplete); },
                  std::nullopt,
                  {"copy AXPosition send"}},
        FrameCase{"position without value, size never read",
                  [](const sim::Node& n) { n.set("AXPosition", sim::kNoValue); },
                  std::nullopt,
                  {"copy AXPosition send"}},
        FrameCase{"size fails",
                  [](const sim::Node& n) { n.failReads("AXSize", AXError::attributeUnsupported); },
                  std::nullopt, kBothReads},
        FrameCase{"position holds a size box",
                  [](const sim::Node& n) {
                    n.set("AXPosition", Size{1, 1});
                  },
                  std::nullopt,
                  {"copy AXPosition send", "copy AXSize send", "unpack point"}},
        FrameCase{"size holds a point box", [](const sim::Node& n) { n.set("AXSize", Point{}); },
                  std::nullopt, kAllFourCalls},
        FrameCase{"position is text", [](const sim::Node& n) { n.set("AXPosition", "1,2"); },
                  std::nullopt, kBothReads}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ' || c == ',') c = '_';
      }
      return name;
    });

TEST_F(AxHelpers, HandlesToOneElementMakeOneSetMember) {
  claude.focus(composer);
  const auto app = ax.createApplication(501);
  const auto viaFocus = elementAttr(ax, app, "AXFocusedUIElement");
  const auto viaChildren = elementListAttr(ax, handle(window), "AXChildren");
  ASSERT_TRUE(viaFocus && viaChildren);

  AXKeySet visited;
  visited.insert(AXKey{*viaFocus});
  EXPECT_FALSE(visited.insert(AXKey{(*viaChildren)[0]}).second);
  EXPECT_TRUE(visited.insert(AXKey{(*viaChildren)[1]}).second);
  EXPECT_EQ(visited.size(), 2u);
  EXPECT_EQ(std::hash<AXKey>{}(AXKey{*viaFocus}), std::hash<AXKey>{}(AXKey{handle(composer)}));

  const auto parent = elementAttr(ax, handle(window), "AXParent");
  ASSERT_TRUE(parent);
  EXPECT_TRUE(visited.insert(AXKey{*parent}).second);
  EXPECT_TRUE(AXKey{*parent} == AXKey{app}) << "the window's parent is the application element";
}

}  // namespace
}  // namespace ml::companion
