#include "common/window_frame.h"

#include "bridge/testing/test_window.h"
#include "json/reader.h"

#include <gtest/gtest.h>

namespace tellmora {
namespace {

using bridge::testing::LogCapture;

TEST(LastWindowPositionTest, ReadsRealsAndFlagsAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<LastWindowPosition> frame;
    const char* logged;  // part of the log line; null: no line
  };
  const LastWindowPosition full{1280.0, 720.0, 10.5, -20.0, false, true};
  const Case cases[] = {
      {R"({"width":1280.0,"height":720.0,"offsetWidth":10.5,"offsetHeight":-20.0,"isMaximized":false,"isFullscreen":true})",
       full, nullptr},
      {R"({"width":null,"height":null,"offsetWidth":null,"offsetHeight":null,"isMaximized":null,"isFullscreen":null})",
       LastWindowPosition{}, nullptr},
      {R"({"height":2.5e2,"other":1})", LastWindowPosition{.height = 250.0}, nullptr},
      {"", std::nullopt, nullptr},
      {R"({"width":1280,"height":720.0})", std::nullopt,
       R"(Failed to load LastWindowPosition "{"width":1280,"height":720.0}" invalid type: integer `1280`, expected f64)"},
      {R"({"isMaximized":"true"})", std::nullopt, "invalid type: string \"true\", expected a boolean"},
      {R"({"width":"1280.0"})", std::nullopt, "expected f64"},
      {R"({"width":1.0,"width":2.0})", std::nullopt, "duplicate field `width`"},
      {"[1280.0]", std::nullopt, "Failed to load LastWindowPosition \"[1280.0]\""},
      {"{\"width\":", std::nullopt, "Failed to load LastWindowPosition"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(LastWindowPosition::loadFromString(QString::fromUtf8(c.text)), c.frame) << c.text;
    if (c.logged) {
      EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << c.text << " logged " << log.lines().join(u'|').toStdString();
    } else {
      EXPECT_TRUE(log.lines().isEmpty()) << c.text;
    }
  }
}

TEST(LastWindowPositionTest, WritesEveryKeyInOrderWithRealNumbers) {
  EXPECT_EQ(LastWindowPosition{}.toString(),
            QStringLiteral(R"({"width":null,"height":null,"offsetWidth":null,"offsetHeight":null,"isMaximized":null,"isFullscreen":null})"));
  const LastWindowPosition frame{1280.0, 720.0, 0.0, 33.25, true, false};
  EXPECT_EQ(frame.toString(),
            QStringLiteral(R"({"width":1280.0,"height":720.0,"offsetWidth":0.0,"offsetHeight":33.25,"isMaximized":true,"isFullscreen":false})"));
  EXPECT_EQ(LastWindowPosition::loadFromString(frame.toString()), frame);
}

TEST(WindowFrameRestoreTest, SizesOutsideTheRangeFallBackSideBySide) {
  struct Case {
    std::optional<double> width, height;
    QSizeF size;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {1280, 720}}, {0.0, 500.0, {1280, 500}},  {6481.0, 6480.0, {1280, 6480}},
      {800.0, 0.5, {800, 720}},                  {1.0, 1.0, {1, 1}},         {-3.0, std::nullopt, {1280, 720}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_adjustRestoreMainWindowSize(c.width, c.height), c.size)
        << c.width.value_or(-1) << "x" << c.height.value_or(-1);
  }
}

TEST(WindowFrameRestoreTest, APositionStaysOnlyWithTenByTenOnAScreen) {
  const QList<QRectF> one{QRectF(0, 25, 1920, 1055)};  // below a menu bar
  const QList<QRectF> two{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)};
  const QSizeF size(1280, 720);
  struct Case {
    std::optional<double> left, top;
    QList<QRectF> screens;
    std::optional<QPointF> position;
  };
  const Case cases[] = {
      {100.0, 100.0, one, QPointF(100, 100)},
      {-5000.0, 100.0, one, std::nullopt},
      {1910.0, 100.0, one, QPointF(1910, 100)},  // exactly 10 wide on the screen
      {1911.0, 100.0, one, std::nullopt},
      {100.0, 0.0, one, QPointF(100, 0)},         // under the menu bar, mostly visible
      {100.0, -711.0, one, std::nullopt},         // ends above the visible frame
      {2500.0, 500.0, two, QPointF(2500, 500)},   // on the second screen
      {std::nullopt, 100.0, one, std::nullopt},
      {100.0, std::nullopt, one, std::nullopt},
      // No screen list: a 3840-pixel desktop.
      {3830.0, 0.0, {}, QPointF(3830, 0)},
      {3831.0, 0.0, {}, std::nullopt},
      {0.0, -1.0, {}, std::nullopt},
      {-1270.0, 5.0, {}, QPointF(-1270, 5)},
      {-1271.0, 5.0, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_adjustRestoreMainWindowOffset(c.left, c.top, size, c.screens), c.position)
        << c.left.value_or(-1) << "," << c.top.value_or(-1);
  }
}

TEST(WindowFrameRestoreTest, ScreenRectangleOfWindowArguments) {
  const auto read = [](const char* text) { return parseParamScreenRect(*zel::json::parse(text)); };
  EXPECT_EQ(read(R"({"type":1,"screen_rect":{"l":1920.0,"t":0.0,"r":3200.0,"b":1024.0}})"),
            std::optional<QRectF>(QRectF(1920, 0, 1280, 1024)));
  EXPECT_EQ(read(R"({"screen_rect":{"l":0,"t":0,"r":100,"b":50}})"), std::optional<QRectF>(QRectF(0, 0, 100, 50)));
  EXPECT_EQ(read(R"({"screen_rect":null})"), std::nullopt);
  EXPECT_EQ(read(R"({"type":1})"), std::nullopt);
  EXPECT_EQ(read(R"({"screen_rect":{"l":0.0,"t":0.0,"r":"1"}})"), std::nullopt);
  EXPECT_EQ(read("[1]"), std::nullopt);
}

}  // namespace
}  // namespace tellmora
