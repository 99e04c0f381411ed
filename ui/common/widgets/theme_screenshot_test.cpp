// The light and the dark theme on a sample page each, side by side in one
// process: page, card, filled and outlined buttons, a text field and texts in
// the bundled font.
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/widgets/theme_apply.h"
#include "testing/screenshot.h"

#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tellmora {
namespace {

using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;

// The window owns the widgets behind the plain pointers through the object tree, so they are valid
// only as long as it lives. Returning or moving the struct leaves them valid, as the widgets
// themselves stay where they are.
struct SamplePage {
  std::unique_ptr<QWidget> window;
  QFrame* card = nullptr;
  QLabel* title = nullptr;
  QLabel* body = nullptr;
  QPushButton* filled = nullptr;
  QPushButton* outlined = nullptr;
  QLineEdit* field = nullptr;
};

// Builds the page without a theme. The role and style properties are set here, before applyTheme,
// because Qt does not evaluate a style sheet again when a property changes later.
SamplePage makeSamplePage(const QString& caption) {
  SamplePage page;
  page.window = std::make_unique<QWidget>();
  page.window->setWindowTitle(caption);
  auto* outer = new QVBoxLayout(page.window.get());
  outer->setContentsMargins(32, 32, 32, 32);
  // Created without a parent; adding it to the outer layout below hands it, with all it contains,
  // to the window.
  page.card = new QFrame;
  page.card->setProperty(kThemeRoleProperty, QStringLiteral("card"));
  auto* inner = new QVBoxLayout(page.card);
  inner->setContentsMargins(24, 24, 24, 24);
  inner->setSpacing(12);
  page.title = new QLabel(caption);
  page.title->setProperty(kTextStyleProperty, QStringLiteral("titleLarge"));
  page.body = new QLabel(QStringLiteral("Your desktop can be accessed with this ID and password."));
  page.body->setProperty(kTextStyleProperty, QStringLiteral("bodyMedium"));
  page.field = new QLineEdit;
  page.field->setPlaceholderText(QStringLiteral("Enter Remote ID"));
  auto* buttons = new QHBoxLayout;
  // This button gets no style property, so it shows what a plain QPushButton looks like under the
  // theme: the filled look probed below.
  page.filled = new QPushButton(QStringLiteral("Connect"));
  page.outlined = new QPushButton(QStringLiteral("Transfer file"));
  page.outlined->setProperty(kButtonStyleProperty, QStringLiteral("outlined"));
  buttons->addWidget(page.filled);
  buttons->addWidget(page.outlined);
  buttons->addStretch();
  inner->addWidget(page.title);
  inner->addWidget(page.body);
  inner->addWidget(page.field);
  inner->addLayout(buttons);
  outer->addWidget(page.card);
  // Takes up the height left over, so the card stays at the top and bare page remains below it.
  outer->addStretch();
  page.window->resize(560, 360);
  return page;
}

class ThemeScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override { tellmora::testing::guiApp(); }
};

TEST_F(ThemeScreenshotTest, LightAndDarkSamplePages) {
  SamplePage light = makeSamplePage(QStringLiteral("Light theme"));
  SamplePage dark = makeSamplePage(QStringLiteral("Dark theme"));
  applyTheme(light.window.get(), makeLightTheme());
  applyTheme(dark.window.get(), makeDarkTheme());
  // The windows are 560 wide, so the first ends at 660 and the second starts at 700: neither
  // covers the other when it is grabbed.
  light.window->move(100, 100);
  dark.window->move(700, 100);
  light.window->show();
  dark.window->show();

  struct Case {
    SamplePage* page;
    const char* file;
    QRgb pageColour, cardColour;
  };
  // The expected colours are written out instead of taken from the theme, so a changed theme
  // colour fails here.
  for (const Case& c : {Case{&light, "theme_light", 0xFFF2F3F5, 0xFFFFFFFF},
                        Case{&dark, "theme_dark", 0xFF18191E, 0xFF24252B}}) {
    SamplePage& p = *c.page;
    // A view that rebuilds adds widgets after the theme was applied.
    auto* late = new QLabel(QStringLiteral("Added later"));
    p.card->layout()->addWidget(late);
    // A child added to a window already on screen starts hidden, so it is shown before the grab.
    late->show();
    const QImage shot = grabWindow(p.window.get());
    saveScreenshot(shot, QString::fromLatin1(c.file));
    QWidget* w = p.window.get();
    // Both page probes lie 8 pixels in from a corner, well inside the outer margin of 32, where no
    // widget covers the page.
    EXPECT_EQ(probeAt(shot, w, w, QPoint(8, 8)), c.pageColour) << c.file;
    EXPECT_EQ(probeAt(shot, w, w, QPoint(w->width() - 8, w->height() - 8)), c.pageColour) << c.file;
    // Inside the card, clear of its rounded corners and its contents.
    EXPECT_EQ(probeAt(shot, w, p.card, QPoint(p.card->width() - 10, 12)), c.cardColour) << c.file;
    // The filled button's surface above its label.
    EXPECT_EQ(probeAt(shot, w, p.filled, QPoint(p.filled->width() / 2, 3)), 0xFFF64908u) << c.file;
    // QFontInfo tells the family really in use, not the one asked for, so a bundled font that
    // failed to load and was replaced is noticed.
    EXPECT_EQ(QFontInfo(p.title->font()).family(), QStringLiteral("Vazirmatn")) << c.file;
    EXPECT_EQ(QFontInfo(p.body->font()).family(), QStringLiteral("Vazirmatn")) << c.file;
    // The size comes from the titleLarge text style set on the label, which shows that the
    // property took effect.
    EXPECT_EQ(p.title->font().pixelSize(), 19) << c.file;
    EXPECT_EQ(QFontInfo(late->font()).family(), QStringLiteral("Vazirmatn")) << c.file;
    // The late label has no text style of its own, yet must end up in the same text colour as one
    // that was there when the theme was applied.
    EXPECT_EQ(late->palette().color(QPalette::WindowText),
              p.body->palette().color(QPalette::WindowText))
        << c.file;
    // Equal colours alone could both be wrong. Text has to be light (lightness over 128) on the
    // dark page and only there, so both sides are true for dark and both false for light.
    EXPECT_EQ(late->palette().color(QPalette::WindowText).lightness() > 128,
              c.pageColour == 0xFF18191E)
        << c.file;
  }
  // A shown window switched to the other theme repaints with it.
  applyTheme(light.window.get(), makeDarkTheme());
  // The window was not hidden or shown again in between, so the new colours in this grab come from
  // the repaint that applyTheme caused.
  const QImage switched = grabWindow(light.window.get());
  saveScreenshot(switched, QStringLiteral("theme_switched_to_dark"));
  EXPECT_EQ(probeAt(switched, light.window.get(), light.window.get(), QPoint(8, 8)), 0xFF18191Eu);
  EXPECT_EQ(probeAt(switched, light.window.get(), light.card, QPoint(light.card->width() - 10, 12)),
            0xFF24252Bu);
  // Back to light, so the last check finds the light palette on a window that has been through
  // both themes.
  applyTheme(light.window.get(), makeLightTheme());
  // Each window keeps its own look: nothing went through the application.
  EXPECT_NE(QApplication::palette().color(QPalette::Window).rgba(), 0xFF18191Eu);
  EXPECT_EQ(light.window->palette().color(QPalette::Window).rgba(), 0xFFF2F3F5u);
}

}  // namespace
}  // namespace tellmora
