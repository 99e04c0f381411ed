// Outside text on shown labels: plain, display-safe, elided in the width the
// layout gives, never widening the window.
#include "common/widgets/outside_text.h"

#include "testing/user_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tellmora::common {
namespace {

QApplication& widgetApp() {
  static int argc = 1;
  static char name[] = "app_outside_text_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);
  return *app;
}

constexpr QChar kEllipsis(0x2026);

// A window of 300 wide with a name label and a button beside it, shown.
struct AppFirst {
  AppFirst() { widgetApp(); }
};

struct Row : AppFirst {
  QWidget window;
  QLabel* name = new QLabel;
  QPushButton* button = new QPushButton(QStringLiteral("Connect"));
  Row() {
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(name);
    layout->addWidget(button);
    layout->addStretch(1);
    window.resize(300, 60);
  }
  void show() {
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
};

TEST(OutsideText, NamesShowAsPlainSafeOneLineText) {
  struct Case {
    QString raw, shown;
  } cases[] = {
      {QStringLiteral("<b>x</b>"), QStringLiteral("<b>x</b>")},
      {QString::fromUtf16(u"report\u202Etxt.exe"), QStringLiteral("reporttxt.exe")},
      {QStringLiteral("two\nlines"), QString::fromUtf16(u"two\u23CElines")},
      {QString::fromUtf16(u"\x01\x02\u202E\u2066"), QString()},
      {QString(), QString()},
  };
  for (const Case& c : cases) {
    Row row;
    setOutsideLine(row.name, c.raw);
    row.show();
    EXPECT_EQ(row.name->textFormat(), Qt::PlainText);
    EXPECT_EQ(shownOutsideText(row.name), c.shown) << c.raw.toStdString();
    EXPECT_EQ(outsideText(row.name), c.raw);
    EXPECT_TRUE(row.name->toolTip().isEmpty());
    // One line: no taller than the button beside it.
    EXPECT_LE(row.name->sizeHint().height(), row.name->fontMetrics().height() + 4);
    // What was drawn: markup would draw bold "x" only, a few pixels wide.
    if (c.raw.startsWith(u'<')) {
      const QImage drawn = row.name->grab().toImage();
      int inked = 0;
      for (int x = 0; x < drawn.width(); ++x) {
        for (int y = 0; y < drawn.height(); ++y) {
          if (qGray(drawn.pixel(x, y)) < 128) {
            inked = x;
            break;
          }
        }
      }
      EXPECT_GE(inked, row.name->fontMetrics().horizontalAdvance(QStringLiteral("<b>x</b")) - 2);
    }
  }
}

TEST(OutsideText, LongNamesElideInTheirWidthAndFollowResizes) {
  Row row;
  const QString longName(10000, u'W');
  setOutsideLine(row.name, longName);
  row.show();
  // The window keeps its size; the button stays whole and on screen.
  EXPECT_EQ(row.window.width(), 300);
  EXPECT_GE(row.button->width(), row.button->minimumSizeHint().width());
  EXPECT_LE(row.button->geometry().right(), row.window.width());
  const QString shown = shownOutsideText(row.name);
  EXPECT_TRUE(shown.endsWith(kEllipsis));
  EXPECT_LE(row.name->fontMetrics().horizontalAdvance(shown), row.name->contentsRect().width());
  EXPECT_TRUE(row.name->toolTip().contains(QStringLiteral("WWWW")));
  EXPECT_LT(row.name->toolTip().size(), 1100);

  // A wider window shows more of the name.
  row.window.resize(900, 60);
  ASSERT_TRUE(testing::waitUntil([&] { return row.name->width() > 500; }));
  EXPECT_GT(shownOutsideText(row.name).size(), shown.size());

  // A short name afterwards fits: whole, no tooltip.
  setOutsideLine(row.name, QStringLiteral("lab-pc"));
  ASSERT_TRUE(
      testing::waitUntil([&] { return shownOutsideText(row.name) == QStringLiteral("lab-pc"); }));
  EXPECT_TRUE(row.name->toolTip().isEmpty());
}

TEST(OutsideText, GivenWidthBoundsTheName) {
  Row row;
  setOutsideLine(row.name, QStringLiteral("a rather long host name of a lab machine"), 100);
  row.show();
  EXPECT_LE(row.name->width(), 100 + 1);
  const QString shown = shownOutsideText(row.name);
  EXPECT_TRUE(shown.endsWith(kEllipsis));
  EXPECT_LE(row.name->fontMetrics().horizontalAdvance(shown), 100);
  EXPECT_TRUE(row.name->toolTip().contains(QStringLiteral("lab machine")));
}

TEST(OutsideText, ErrorTextsStayPlainAndWrapInsideTheirWidth) {
  Row row;
  setOutsideText(row.name, QStringLiteral("<b>HTTP 500</b>\n") + QString(600, u'x'));
  row.window.resize(300, 400);
  row.show();
  EXPECT_EQ(row.name->textFormat(), Qt::PlainText);
  EXPECT_TRUE(row.name->text().startsWith(QStringLiteral("<b>HTTP 500</b>\n")));
  EXPECT_GT(row.name->height(), 3 * row.name->fontMetrics().height());  // the run wraps
  EXPECT_EQ(row.window.width(), 300);
  EXPECT_LE(row.button->geometry().right(), row.window.width());
}

}  // namespace
}  // namespace tellmora::common
