// A wheel over a settings drop-down or slider scrolls the page and stores
// nothing unless the control has the keyboard focus. Driven with wheel
// notches and presses sent through the shown window.
#include "common/widgets/setting_widgets.h"
#include "desktop/pages/settings_display.h"
#include "desktop/pages/settings_general.h"
#include "desktop/pages/testing/settings_fixture.h"
#include "testing/user_input.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <functional>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::inWindow;
using tellmora::testing::wheelAt;

class SettingsWheelTest : public testing::SettingsTest {
 protected:
  template <class Tab>
  Tab* open() {
    auto* tab = host(new Tab(ctx()));
    pumpUntil([] { return false; }, 30);  // the asynchronous cards arrive
    // Short enough that the page scrolls.
    window->root->resize(900, 360);
    window->page->resize(900, 360);
    pumpPending();
    return tab;
  }
  static QScrollArea* scrollOf(QWidget* w) {
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
      if (auto* scroll = qobject_cast<QScrollArea*>(up)) return scroll;
    }
    return nullptr;
  }
  // Notches over the control's centre while it stays in view; returns how
  // far the page scrolled.
  int wheelOver(QWidget* control, int notches) {
    QScrollBar* bar = scrollOf(control)->verticalScrollBar();
    const int before = bar->value();
    const int step = notches < 0 ? -1 : 1;
    for (int i = 0; i != notches; i += step) {
      const QRect seen = scrollOf(control)->viewport()->rect();
      const QPoint centre = control->mapTo(scrollOf(control)->viewport(), control->rect().center());
      if (!seen.contains(centre)) break;
      wheelAt(window->root.get(), inWindow(control, control->rect().center()), step);
    }
    pumpPending();
    return bar->value() - before;
  }
  // Scrolls the page by wheel notches over its free margin until `control`
  // is in view.
  void bringIntoView(QWidget* control) {
    QScrollArea* scroll = scrollOf(control);
    ASSERT_TRUE(scroll);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the page does not scroll";
    for (int i = 0; i < 60; ++i) {
      const QPoint top = control->mapTo(scroll->viewport(), QPoint(0, 0));
      if (top.y() >= 0 && top.y() + control->height() <= scroll->viewport()->height()) return;
      const QPoint margin = scroll->viewport()->mapTo(window->root.get(),
                                                      QPoint(2, scroll->viewport()->height() / 2));
      wheelAt(window->root.get(), margin, top.y() < 0 ? 1 : -1);
    }
    FAIL() << "the control never came into view";
  }
  // The direction in which the page can still scroll: down (-1) or up (1).
  static int freeDirection(QWidget* control) {
    QScrollBar* bar = scrollOf(control)->verticalScrollBar();
    return bar->value() < bar->maximum() ? -1 : 1;
  }
};

TEST_F(SettingsWheelTest, NotchesOverTheLanguageDropDownScrollThePageAndStoreNothing) {
  standin::setOption(standin::OptionStore::Local, "lang", "de");
  open<GeneralTab>();
  auto* language = find<common::ComboBox>("settings-language");
  ASSERT_TRUE(language);
  QComboBox* box = language->box();
  bringIntoView(box);
  const QString shown = box->currentText();
  standin::clearJournal();

  const int direction = freeDirection(box);
  const int scrolled = wheelOver(box, 3 * direction);
  EXPECT_NE(scrolled, 0) << "the page did not scroll";
  EXPECT_EQ(box->currentText(), shown);
  EXPECT_FALSE(box->hasFocus());
  EXPECT_EQ(local("lang"), "de");
  EXPECT_EQ(calls("main_set_local_option"), 0);
  EXPECT_EQ(calls("main_change_language"), 0);
}

TEST_F(SettingsWheelTest, TheCustomQualitySliderTakesTheWheelOnlyOncePressed) {
  standin::setOption(standin::OptionStore::UserDefault, "image_quality", "custom");
  standin::setOption(standin::OptionStore::UserDefault, "custom_image_quality", "50");
  open<DisplayTab>();
  auto* widget = find<common::CustomImageQualityWidget>("custom-image-quality");
  ASSERT_TRUE(widget);
  QSlider* slider = widget->qualitySlider();
  bringIntoView(slider);
  const int value = slider->value();
  standin::clearJournal();

  const int scrolled = wheelOver(slider, 3 * freeDirection(slider));
  advance(1000);  // past the store's debounce
  EXPECT_NE(scrolled, 0) << "the page did not scroll";
  EXPECT_EQ(slider->value(), value);
  EXPECT_EQ(userDefault("custom_image_quality"), "50");
  EXPECT_EQ(calls("main_set_user_default_option"), 0);

  // A press on the handle gives it the focus (and moves nothing); then the
  // wheel is the slider's.
  bringIntoView(slider);
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  const QRect handle =
      slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
  tellmora::testing::click(slider, handle.center());
  ASSERT_TRUE(slider->hasFocus());
  ASSERT_EQ(slider->value(), value);
  const int barBefore = scrollOf(slider)->verticalScrollBar()->value();
  wheelAt(window->root.get(), inWindow(slider, slider->rect().center()), 1);
  advance(1000);
  EXPECT_NE(slider->value(), value);
  EXPECT_EQ(scrollOf(slider)->verticalScrollBar()->value(), barBefore);
  EXPECT_NE(userDefault("custom_image_quality"), "50");
}

}  // namespace
}  // namespace tellmora::desktop
