// Tag chips: their look, their menu and the changes it makes.
#include "common/widgets/address_book/address_book_tag.h"
#include "bridge/testing/event_loop.h"
#include "common/helpers.h"
#include "common/shared_objects.h"
#include "common/translate.h"
#include "common/widgets/color_picker_dialog.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/model.h"
#include "standin_core.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::testing::pumpPending;

// Tests here run the chip against fakes: each change it asks for lands in `calls` as a line of
// text, and the fakes answer with tasks that are already finished, so no account server or waiting
// is involved.
class AddressBookTagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    window = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::main, QSize(900, 640));
    sharedObjects(ctx()).registerPermanent<models::FFI>(QString(),
                                                        std::make_shared<models::FFI>(ctx()));
    // A reference, so the fakes land in this window's own services. `color` stays unset and is
    // filled from the window's AbModel, which is why the FFI is registered before this.
    auto& services = addressBookTagServices(ctx());
    services.tags = [this] { return tags; };
    services.renameTag = [this](QString from, QString to) {
      calls << QStringLiteral("rename %1 %2").arg(from, to);
      return bridge::readyTask(true);
    };
    // The colour is written as #aarrggbb, so a lost alpha would show: 0xFF3F51B5 gives "color work
    // #ff3f51b5".
    services.setTagColor = [this](QString tag, QColor color) {
      calls << QStringLiteral("color %1 %2").arg(tag, color.name(QColor::HexArgb));
      return bridge::readyTask(true);
    };
    services.deleteTag = [this](QString tag) {
      calls << QStringLiteral("delete ") + tag;
      return bridge::readyTask(true);
    };
    // Answers at once, without a dialog. While `picked` is a default, invalid QColor this acts as
    // Cancel and hands back the colour it was given.
    services.pickColor = [this](QColor initial, std::function<void(QColor)> done) {
      done(picked.isValid() ? picked : initial);
    };
    ASSERT_TRUE(window->showActive());
  }
  // The window and its context go before the core is reset, so nothing of this test is left to
  // touch the clean state.
  void TearDown() override {
    window.reset();
    standin::reset();
  }
  bridge::WindowContext& ctx() { return *window->context; }
  // The page owns the chip. All chips made here share `selected`, so one set() changes them
  // together. No layout places them, hence the explicit resize.
  AddressBookTag* chip(const char* name, bool menu = true) {
    auto* c = new AddressBookTag(
        ctx(), QString::fromLatin1(name), selected, [] {}, menu, window->page);
    c->resize(c->sizeHint());
    c->show();
    return c;
  }
  // Pumps first, so a dialog that was just opened or closed is settled by the time the layer is
  // searched. Null means that none is open.
  CustomAlertDialog* dialog() {
    pumpPending();
    for (QWidget* w : window->rootLayer->entryWidgets()) {
      if (auto* d = qobject_cast<CustomAlertDialog*>(w)) return d;
    }
    return nullptr;
  }
  // Finds the button by its visible text. It returns right after the click because closing the
  // dialog may destroy the buttons that the loop still holds.
  void press(QWidget* d, const char* label) {
    for (auto* b : d->findChildren<QPushButton*>()) {
      if (b->text() == QLatin1String(label)) {
        b->click();
        pumpPending();
        return;
      }
    }
    ADD_FAILURE() << "no button " << label;
  }

  std::unique_ptr<testing::WidgetWindow> window;
  std::shared_ptr<Observable<QStringList>> selected = std::make_shared<Observable<QStringList>>();
  QStringList tags{QStringLiteral("work"), QStringLiteral("home")};
  QColor picked;
  // In call order. An empty list proves that the chip asked for no change.
  QStringList calls;
};

TEST_F(AddressBookTagTest, UntaggedHasNoDotNoMenuAndTheFixedFill) {
  AddressBookTag* untagged = chip("Untagged");
  AddressBookTag* work = chip("work");
  EXPECT_FALSE(untagged->menuAllowed());
  EXPECT_TRUE(work->menuAllowed());
  EXPECT_EQ(untagged->fill(), look::theme(ctx()).colorScheme.surface);
  // The chip reads the shared selection itself: putting its name in the list is enough to change
  // its fill.
  selected->set({QStringLiteral("Untagged")});
  EXPECT_EQ(untagged->fill().rgba(), 0xFFF64908u);
  // The chip was built with the menu allowed, so it is the name alone that keeps the menu shut.
  QTest::mouseClick(untagged, Qt::RightButton);
  pumpPending();
  EXPECT_EQ(desktop::openMenuPopup(ctx()), nullptr);
}

TEST_F(AddressBookTagTest, ACutNameIsTheTooltip) {
  const QString longName =
      QStringLiteral("a tag name far too long for a chip of two hundred and twenty");
  auto* cut = new AddressBookTag(
      ctx(), longName, selected, [] {}, true, window->page);
  // Guards the test: a name that fits in 220 pixels would not be cut, and the tooltip check would
  // mean nothing.
  ASSERT_GT(cut->sizeHint().width(), 220);
  cut->setMaximumWidth(220);  // as the panel's grid sets it
  // Qt bounds the resize by the maximum, so the chip ends up 220 wide although its hint asks for
  // more.
  cut->resize(cut->sizeHint());
  cut->show();
  EXPECT_EQ(cut->toolTip(), longName);
  // Room for all of it: no tooltip.
  cut->setMaximumWidth(QWIDGETSIZE_MAX);
  // Raising the maximum does not widen a widget. This resize does, and it also makes the chip look
  // at its tooltip again.
  cut->resize(cut->sizeHint());
  EXPECT_EQ(cut->toolTip(), QString());
  EXPECT_EQ(chip("work")->toolTip(), QString());
  // A cut "Untagged" shows its translation.
  AddressBookTag* untagged = chip("Untagged");
  untagged->resize(untagged->sizeHint().width() / 2, untagged->sizeHint().height());
  EXPECT_EQ(untagged->toolTip(), translate(ctx(), QStringLiteral("Untagged")));
}

TEST_F(AddressBookTagTest, ColoursByNameAndAvoidingStoredOnes) {
  // Colour names are matched whatever their case; a name that is no colour, such as "abc", still
  // gets the same colour each time.
  EXPECT_EQ(str2color2(QStringLiteral("Red")).rgba(), 0xFFF44336u);
  EXPECT_EQ(str2color2(QStringLiteral("RED")).rgba(), 0xFFF44336u);
  EXPECT_EQ(str2color2(QStringLiteral("abc")).rgba(), 0xFF00BCD4u);
  // Stored for another tag: the first palette colour that no tag stores.
  EXPECT_EQ(str2color2(QStringLiteral("abc"), {0xFF00BCD4}).rgba(), 0xFFF44336u);
  // With 0xFF00BCD4 and 0xFFF44336 both stored, the search passes over 0xFFF44336 as well and
  // stops at 0xFF4CAF50.
  EXPECT_EQ(str2color2(QStringLiteral("abc"), {0xFF00BCD4, 0xFFF44336}).rgba(), 0xFF4CAF50u);
}

TEST_F(AddressBookTagTest, ValidatorMessages) {
  struct Case {
    const char* text;
    std::optional<const char*> message;
  };
  // The tag being renamed is "work" in a book with "work" and "home". Its own name passes although
  // the book has it, and "Untagged" is not refused by this check. No message means accepted.
  const Case cases[] = {{"", "Can not be empty"},
                        {"home", "Already exists"},
                        {"work", std::nullopt},
                        {"lab", std::nullopt},
                        {"Untagged", std::nullopt}};
  for (const auto& c : cases) {
    const auto got =
        validateTagName(ctx(), QStringLiteral("work"), tags, QString::fromLatin1(c.text));
    if (c.message) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, QString::fromLatin1(*c.message)) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

TEST_F(AddressBookTagTest, RenameKeepsAnInvalidNameOpenAndSkipsTheOwnName) {
  AddressBookTag* work = chip("work");
  work->rename();
  CustomAlertDialog* d = dialog();
  ASSERT_TRUE(d);
  auto* field = d->findChild<DialogTextField*>(QStringLiteral("RenameField"));
  ASSERT_TRUE(field);
  field->lineEdit()->setText(QStringLiteral("home"));
  press(d, "OK");
  // The same pointer shows that the dialog stayed open, not that a second one replaced it.
  EXPECT_EQ(dialog(), d);
  EXPECT_TRUE(calls.isEmpty());
  field->lineEdit()->setText(QString());
  press(d, "OK");
  EXPECT_EQ(dialog(), d);
  // The unchanged name is valid, so the dialog closes, but no rename is sent.
  field->lineEdit()->setText(QStringLiteral("work"));
  press(d, "OK");
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(calls.isEmpty());

  work->rename();
  // The first dialog is closed by now, so both the dialog and its field must be looked up again.
  d = dialog();
  d->findChild<DialogTextField*>(QStringLiteral("RenameField"))
      ->lineEdit()
      ->setText(QStringLiteral(" office "));
  press(d, "OK");
  // The name reaches the service without its outer spaces: " office " becomes "office".
  EXPECT_EQ(calls, QStringList{QStringLiteral("rename work office")});
}

TEST_F(AddressBookTagTest, ColourChangeOnlyWhenPickedAndDeleteAtOnce) {
  AddressBookTag* work = chip("work");
  work->changeColor();  // cancelled: the starting colour comes back
  pumpPending();
  // Getting the starting colour back counts as no change, so setTagColor is not called.
  EXPECT_TRUE(calls.isEmpty());
  picked = QColor::fromRgba(0xFF3F51B5);
  work->changeColor();
  pumpPending();
  EXPECT_EQ(calls, QStringList{QStringLiteral("color work #ff3f51b5")});
  calls.clear();
  // No dialog asks first: the service is called without a button being pressed.
  work->deleteTag();
  pumpPending();
  EXPECT_EQ(calls, QStringList{QStringLiteral("delete work")});
}

TEST_F(AddressBookTagTest, MenuOnRightClickOrLongPressOnlyWhenAllowed) {
  AddressBookTag* readOnly = chip("work", false);
  QTest::mouseClick(readOnly, Qt::RightButton);
  QTest::mousePress(readOnly, Qt::LeftButton);
  // The long press runs on the window's clock, which the test moves by hand, so 500 ms pass
  // without waiting.
  window->clock->advance(kTagLongPressMs);
  QTest::mouseRelease(readOnly, Qt::LeftButton);
  pumpPending();
  EXPECT_EQ(desktop::openMenuPopup(ctx()), nullptr);

  AddressBookTag* work = chip("work");
  int taps = 0;
  auto* tapped = new AddressBookTag(
      ctx(), QStringLiteral("home"), selected, [&taps] { ++taps; }, true, window->page);
  tapped->resize(tapped->sizeHint());
  tapped->show();
  // The clock stands still between press and release, so the long press cannot fire and the click
  // counts as a tap.
  QTest::mouseClick(tapped, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  QTest::mousePress(tapped, Qt::LeftButton);
  window->clock->advance(kTagLongPressMs);
  pumpPending();
  ASSERT_NE(desktop::openMenuPopup(ctx()), nullptr);
  QTest::mouseRelease(tapped, Qt::LeftButton);
  EXPECT_EQ(taps, 1);  // the long press is no tap
  // Closed so that the menu found further down can only be the one opened by `work`.
  desktop::openMenuPopup(ctx())->close();
  pumpPending();
  QTest::mouseClick(work, Qt::RightButton);
  pumpPending();
  QWidget* menu = desktop::openMenuPopup(ctx());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(work->menuEntries().size(), 3u);
  // Each row's text keeps off the menu's start and end edges.
  int texts = 0;
  for (auto* label : menu->findChildren<QLabel*>()) {
    // Empty or hidden labels have no text edge to measure and would spoil the count of rows.
    if (label->text().isEmpty() || !label->isVisible()) continue;
    ++texts;
    QWidget* row = label->parentWidget();
    while (row && row->objectName() != QStringLiteral("MenuEntryButton")) row = row->parentWidget();
    ASSERT_TRUE(row) << label->text().toStdString();
    const QRect text(label->mapTo(row, QPoint(0, 0)), label->sizeHint());
    EXPECT_GE(text.left(), 12) << label->text().toStdString();
  }
  // One text for each of the three entries; it also shows that the loop above did measure
  // something.
  EXPECT_EQ(texts, 3);
}

TEST_F(AddressBookTagTest, PickerStartsAtTheColourAndGivesItBackOnCancel) {
  std::vector<QColor> results;
  const QColor start = QColor::fromRgba(0xFF795548);
  // Calls the real picker directly, past the pickColor fake of the fixture.
  colorPickerDialog(ctx(), start, [&results](QColor c) { results.push_back(c); });
  CustomAlertDialog* d = dialog();
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->findChild<QLabel*>(QStringLiteral("PrimaryColorTitle")));
  EXPECT_TRUE(d->findChild<QLabel*>(QStringLiteral("HsvColorTitle")));
  auto* wheel = d->findChild<HsvWheel*>();
  ASSERT_TRUE(wheel);
  EXPECT_EQ(wheel->color().rgb(), start.rgb());
  // Buttons in order: Cancel, then OK on the right.
  auto* cancel = d->findChild<QPushButton*>(QStringLiteral("ColorCancel"));
  auto* ok = d->findChild<QPushButton*>(QStringLiteral("ColorOk"));
  ASSERT_TRUE(cancel && ok);
  // Both positions are mapped to the dialog, as x() alone is relative to a button's own parent.
  EXPECT_LT(cancel->mapTo(d, QPoint()).x(), ok->mapTo(d, QPoint()).x());
  // Another colour is chosen before Cancel, so getting `start` back proves that the choice was
  // dropped.
  d->findChild<QPushButton*>(QStringLiteral("PrimaryColor4"))->click();
  press(d, "Cancel");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].rgba(), start.rgba());

  colorPickerDialog(ctx(), start, [&results](QColor c) { results.push_back(c); });
  d = dialog();
  d->findChild<QPushButton*>(QStringLiteral("PrimaryColor4"))->click();
  press(d, "OK");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].rgba(), kPrimaryColors[4]);
  // Gives a second answer, for example one sent on closing, the chance to arrive before the count
  // is checked.
  pumpPending();
  EXPECT_EQ(results.size(), 2u);  // once per dialog
}

TEST(HsvWheelTest, HueAroundSaturationOutwards) {
  // This test has no window fixture, and a QWidget must not be built before the application
  // exists.
  testing::widgetApp();
  HsvWheel wheel;
  wheel.setColor(QColor::fromHsv(0, 255, 255));
  const QPointF centre = QRectF(wheel.rect()).center();
  EXPECT_EQ(wheel.colorAt(centre)->hsvSaturation(), 0);
  // Two pixels inside the rim keep the point on the disc, where the saturation has already reached
  // 255.
  const QColor right = *wheel.colorAt(centre + QPointF(wheel.width() / 2.0 - 2, 0));
  EXPECT_EQ(right.hsvHue(), 0);
  EXPECT_EQ(right.hsvSaturation(), 255);
  // y grows downwards in Qt, so the minus goes up. Hue 90 at the top means that hues run
  // anticlockwise from 0 on the right.
  const QColor top = *wheel.colorAt(centre + QPointF(0, -(wheel.width() / 2.0 - 2)));
  EXPECT_NEAR(top.hsvHue(), 90, 1);
  // The corner of the square widget lies outside the disc and has no colour.
  EXPECT_FALSE(wheel.colorAt(QPointF(0, 0)));
  // There and back through pointOf() and colorAt(); the tolerances allow for rounding. Half
  // saturation tests the radius away from centre and rim.
  const QColor blue = QColor::fromHsv(240, 128, 255);
  const auto back = wheel.colorAt(wheel.pointOf(blue));
  EXPECT_NEAR(back->hsvHue(), 240, 1);
  EXPECT_NEAR(back->hsvSaturation(), 128, 2);
}

}  // namespace
}  // namespace tellmora::common
