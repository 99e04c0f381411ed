/*
 * Checks the dialog fields in a shown, active window: keys and pastes go in, and the visible error
 * line, the callback counts and the focus are compared. The fixture makes a fresh window for each
 * test, and place() puts a field on its page and shows it, since shownError() counts only what is
 * visible. The window's clock is advanced by hand, so the focus delay can be stepped through
 * exactly.
 */
#include "common/widgets/dialog_fields.h"

#include "bridge/testing/event_loop.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/widget_look.h"
#include "standin_core.h"

#include <QAction>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

class DialogFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    window = std::make_unique<testing::WidgetWindow>();
    // Keyboard focus needs an active window, so a failure here ends the test before its body.
    ASSERT_TRUE(window->showActive());
  }
  void TearDown() override {
    // The window is destroyed before the reset, the reverse of the order in SetUp().
    window.reset();
    standin::reset();
  }
  template <class W>
  W* place(W* widget) {
    // The page becomes the owner. setParent() hides a widget, so show() has to come after it.
    widget->setParent(window->page);
    widget->setGeometry(20, 20, 420, 160);
    widget->show();
    return widget;
  }
  static std::optional<QString> shownError(DialogTextField* field) {
    // isVisible() also needs the field and its parents to be shown, so a text returned here is on
    // screen, not merely set.
    return field->errorLabel()->isVisible() ? std::optional<QString>(field->errorLabel()->text())
                                            : std::nullopt;
  }

  std::unique_ptr<testing::WidgetWindow> window;
};

TEST_F(DialogFieldsTest, TwoFactorFieldFiltersCountsAndKeepsTheErrorUntilBelowSix) {
  int changes = 0;
  int ready = 0;
  auto* code = place(new Dialog2FaField(
      *window->context, {.onChanged = [&] { ++changes; }, .readyCallback = [&] { ++ready; }}));
  QLineEdit* edit = code->codeField()->lineEdit();
  DialogTextField* field = code->codeField()->field();
  EXPECT_EQ(field->titleLabel()->text(), QStringLiteral("2FA code"));

  // Focus comes 50 ms after the field started, on the window's clock.
  window->page->setFocus();
  // The page holds the focus until now, so the steps of 49 and 1 ms pin down the moment at which
  // the timer moves it.
  window->clock->advance(49);
  EXPECT_FALSE(edit->hasFocus());
  window->clock->advance(1);
  EXPECT_TRUE(edit->hasFocus());

  // The filter drops a, b and c, which leaves the text as it was, so six keys give three reports.
  QTest::keyClicks(edit, QStringLiteral("1a2b3c"));
  EXPECT_EQ(code->text(), QStringLiteral("123"));
  EXPECT_EQ(changes, 3);  // letters changed nothing
  EXPECT_FALSE(code->isReady());
  // A pasted text is filtered too.
  QGuiApplication::clipboard()->setText(QStringLiteral("4-5x6"));
  // Pasted at the end, the raw text is "1234-5x6"; it is filtered as a whole into "123456", so the
  // ready callback runs once.
  edit->paste();
  EXPECT_EQ(code->text(), QStringLiteral("123456"));
  EXPECT_TRUE(code->isReady());
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(shownError(field), std::nullopt);

  // The field sets no maximum length, so the seventh digit stays in the text and brings the error.
  QTest::keyClick(edit, Qt::Key_7);
  EXPECT_FALSE(code->isReady());
  EXPECT_EQ(shownError(field), QStringLiteral("2FA code must be 6 digits."));
  EXPECT_EQ(field->errorLabel()->font().pixelSize(), 12);
  EXPECT_TRUE(field->errorLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);

  // Seven back to six: ready runs again, but that step does not touch the error.
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(ready, 2);
  EXPECT_EQ(shownError(field), QStringLiteral("2FA code must be 6 digits."));  // stays
  // At five digits the error is cleared, without another ready call.
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(shownError(field), std::nullopt);
  EXPECT_EQ(ready, 2);
}

TEST_F(DialogFieldsTest, EmailCodeIsReadyAtSixOfAnyKindAndTooLongAtSeven) {
  int ready = 0;
  auto* code =
      place(new DialogEmailCodeField(*window->context, {.readyCallback = [&] { ++ready; }}));
  DialogTextField* field = code->codeField()->field();
  EXPECT_EQ(field->titleLabel()->text(), QStringLiteral("Verification code"));
  EXPECT_EQ(field->helperLabel()->text(),
            translate(*window->context, QStringLiteral("verification_tip")));
  // Without this, the check above would also pass if the key came back untranslated on both sides.
  EXPECT_NE(field->helperLabel()->text(), QStringLiteral("verification_tip"));
  QLineEdit* edit = code->codeField()->lineEdit();
  // No filter here: the dash and the exclamation mark count towards the six.
  QTest::keyClicks(edit, QStringLiteral("ab-d5!"));
  EXPECT_EQ(ready, 1);
  QTest::keyClick(edit, Qt::Key_Z);
  EXPECT_EQ(shownError(field), QStringLiteral("Email verification code must be 6 characters."));
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(ready, 2);
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(shownError(field), std::nullopt);
}

TEST_F(DialogFieldsTest, AGivenErrorTextWinsOverTheFieldsOwn) {
  auto* code =
      place(new Dialog2FaField(*window->context, {.errorText = QStringLiteral("Wrong code")}));
  DialogTextField* field = code->codeField()->field();
  EXPECT_EQ(shownError(field), QStringLiteral("Wrong code"));
  // The rule still runs and fills the holder; rebuild() prefers the given text for display.
  QTest::keyClicks(code->codeField()->lineEdit(), QStringLiteral("1234567"));
  EXPECT_EQ(code->codeField()->errorHolder().value, QStringLiteral("2FA code must be 6 digits."));
  EXPECT_EQ(shownError(field), QStringLiteral("Wrong code"));
}

TEST_F(DialogFieldsTest, OnlyChangesOfTheTrimmedTextAreReported) {
  int reports = 0;
  auto* code = place(new DialogVerificationCodeField(
      *window->context,
      {.label = QStringLiteral("Code"), .onChanged = [&](ErrorHolder&) { ++reports; }}));
  QLineEdit* edit = code->lineEdit();
  QTest::keyClicks(edit, QStringLiteral("ab"));
  EXPECT_EQ(reports, 2);
  // "ab " trims to "ab", and the cursor keys change no text, so these three keys add no report.
  QTest::keyClick(edit, Qt::Key_Space);
  QTest::keyClick(edit, Qt::Key_Left);
  QTest::keyClick(edit, Qt::Key_Home);
  EXPECT_EQ(reports, 2);
  QTest::keyClick(edit, Qt::Key_End);
  // The text is now "ab c": trimming strips only the ends, so the inner space stays and the change
  // counts.
  QTest::keyClick(edit, Qt::Key_C);
  EXPECT_EQ(reports, 3);
}

TEST_F(DialogFieldsTest, PasswordFieldDefaultsAndTheEye) {
  auto* password = place(new PasswordWidget(*window->context, {.autoFocus = true}));
  DialogTextField* field = password->field();
  EXPECT_EQ(field->titleLabel()->text(), QStringLiteral("Password"));
  EXPECT_EQ(password->lineEdit()->placeholderText(), QStringLiteral("Enter your password"));
  EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::Password);
  // The style sheet gives the character as 8226, which is 0x2022. The line edit is passed along
  // because the sheet is set on it.
  EXPECT_EQ(password->lineEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                     password->lineEdit()),
            0x2022);
  EXPECT_EQ(password->lineEdit()->actions().size(), 2);  // lock and eye
  password->eyeAction()->trigger();
  EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::Normal);
  EXPECT_TRUE(password->passwordVisible());
  password->eyeAction()->trigger();
  EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::Password);

  // Title and hint go through the same text lookup as the defaults and are expected back
  // unchanged.
  auto* named =
      place(new PasswordWidget(*window->context, {.hintText = QStringLiteral("Enter PIN"),
                                                  .errorText = QStringLiteral("Too short"),
                                                  .title = QStringLiteral("PIN")}));
  EXPECT_EQ(named->field()->titleLabel()->text(), QStringLiteral("PIN"));
  EXPECT_EQ(named->lineEdit()->placeholderText(), QStringLiteral("Enter PIN"));
  EXPECT_EQ(shownError(named->field()), QStringLiteral("Too short"));
}

// The lock and the eye are drawn in the theme's text colour: black icons
// vanished on the dark theme's field.
TEST_F(DialogFieldsTest, PasswordIconsTakeTheThemesTextColour) {
  // Gives the icon's most opaque pixel, as antialiased edges are faint and their colour is less
  // exact. A blank icon gives alpha 0 and fails the opacity check below.
  auto ink = [](const QIcon& icon) {
    const QImage image = icon.pixmap(QSize(20, 20)).toImage();
    QColor most(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, y).alpha() > most.alpha()) most = image.pixelColor(x, y);
      }
    }
    return most;
  };
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    // Set before the widget is made, so its constructor draws the icons for this mode.
    MyTheme::of(*window->context).setViewMode(mode);
    const QColor text = look::theme(*window->context).colorScheme.onSurface;
    SCOPED_TRACE(text.name().toStdString());
    auto* password = place(new PasswordWidget(*window->context, {}));
    const auto actions = password->lineEdit()->actions();
    ASSERT_EQ(actions.size(), 2);
    // The first round sees the struck-out eye of hidden text, the second the open eye after the
    // trigger.
    for (int shown = 0; shown < 2; ++shown) {
      for (QAction* action : actions) {
        const QColor drawn = ink(action->icon());
        // The icons are drawn with alpha 138, so a fully covered pixel clears 100.
        EXPECT_GT(drawn.alpha(), 100);
        // The three channel differences are added up; 24 in all leaves room for rounding in
        // half-transparent pixels.
        EXPECT_LE(std::abs(drawn.red() - text.red()) + std::abs(drawn.green() - text.green()) +
                      std::abs(drawn.blue() - text.blue()),
                  24);
      }
      password->eyeAction()->trigger();
    }
    // The actions belong to the line edit and go with it, so the list must not be used after this.
    delete password;
  }
}

TEST_F(DialogFieldsTest, AFieldGoneBeforeItsFocusTimerLeavesNothingBehind) {
  auto* code = place(new Dialog2FaField(*window->context, {}));
  // Deleted before its 50 ms are up: the destructor has to cancel the timer, or advancing by 100
  // would run a callback on a dead line edit.
  delete code;
  window->clock->advance(100);
  EXPECT_EQ(window->clock->pendingTimers(), 0u);
}

TEST_F(DialogFieldsTest, TextFieldShowsHelperUpToEightLinesAndItsOptions) {
  QString helper;
  // Thirty lines, well past the eight that the maximum height allows.
  for (int i = 0; i < 30; ++i) helper += QStringLiteral("line %1\n").arg(i);
  auto* field = place(new DialogTextField(*window->context, {.title = QStringLiteral("Name"),
                                                             .hintText = QStringLiteral("hint"),
                                                             .helperText = helper,
                                                             .maxLength = 4}));
  const int line = QFontMetrics(field->helperLabel()->font()).lineSpacing();
  EXPECT_LE(field->helperLabel()->height(), 8 * line);
  // The limit of 4 acts while typing: e and f are refused.
  QTest::keyClicks(field->lineEdit(), QStringLiteral("abcdef"));
  EXPECT_EQ(field->text(), QStringLiteral("abcd"));
  EXPECT_EQ(shownError(field), std::nullopt);
  // The tags have to appear as characters, not turn the text bold.
  field->setErrorText(QStringLiteral("<b>bad</b>"));
  EXPECT_EQ(field->errorLabel()->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace tellmora::common
