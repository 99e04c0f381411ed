// The small widget helpers: waiting views, radio rows, text replacement.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/widgets/future_builder.h"
#include "common/widgets/radio_row.h"
#include "common/widgets/text_field_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace tellmora::common {
namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

// Qt allows one application object per process and widgets need it to exist first, so every test
// starts here. QApplication keeps references to argc and argv, hence their static storage.
QApplication& widgetApp() {
  static int argc = 1;
  static char name[] = "app_common_widgets_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);
  return *app;
}

// A result the test completes or fails by hand, so it can check a view before, at and after that
// moment.
template <class T>
struct Pending {
  bridge::Promise<T> state;
  bridge::Task<T> task() { return state.task(); }
};

QWidget* label(const QString& text) { return new QLabel(text); }

TEST(FutureBuilder, ShowsTheBuiltResultOnlyOnceItArrives) {
  widgetApp();
  Pending<QString> pending;
  int built = 0;
  // The raw view is owned by the test through unique_ptr, as no parent is passed.
  std::unique_ptr<FutureView> view(futureBuilder<QString>(pending.task(), [&](const QString& text) {
    ++built;
    return label(text);
  }));
  EXPECT_TRUE(view->isWaiting());
  EXPECT_EQ(view->content(), nullptr);
  // No event loop runs between this and the checks, so the result has to reach the view within the
  // call to complete.
  pending.state.complete(q("ready"));
  EXPECT_FALSE(view->isWaiting());
  ASSERT_NE(view->content(), nullptr);
  EXPECT_EQ(qobject_cast<QLabel*>(view->content())->text(), q("ready"));
  // Parenting hands the built label to the view, which then deletes it.
  EXPECT_EQ(view->content()->parent(), view.get());
  EXPECT_EQ(built, 1);
}

// Three views share one counting builder, and only the one that receives a real value may raise
// the count.
TEST(FutureBuilder, NullResultsAndFailuresStayEmptyFailuresLogged) {
  widgetApp();
  bridge::testing::LogCapture log;
  int built = 0;
  const auto builder = [&](const QString& text) {
    ++built;
    return label(text);
  };

  Pending<std::optional<QString>> none;
  std::unique_ptr<FutureView> empty(futureBuilder<std::optional<QString>>(none.task(), builder));
  // An empty optional ends the waiting like any other result, but the builder must not be called
  // for it.
  none.state.complete(std::nullopt);
  EXPECT_FALSE(empty->isWaiting());
  EXPECT_EQ(empty->content(), nullptr);

  Pending<std::optional<QString>> some;
  std::unique_ptr<FutureView> shown(futureBuilder<std::optional<QString>>(some.task(), builder));
  some.state.complete(q("x"));
  EXPECT_NE(shown->content(), nullptr);

  Pending<QString> failing;
  std::unique_ptr<FutureView> failed(futureBuilder<QString>(failing.task(), builder));
  // The failure also ends the waiting. Its message has to appear in the captured log, since the
  // view itself shows nothing.
  failing.state.fail(std::make_exception_ptr(std::runtime_error("peer list broke")));
  EXPECT_FALSE(failed->isWaiting());
  EXPECT_EQ(failed->content(), nullptr);
  EXPECT_TRUE(log.contains(q("peer list broke")));
  // One call in total, from the result "x".
  EXPECT_EQ(built, 1);
}

// The futureBuilder view is a child of the plain widget here, so destroying that widget destroys
// it while the result is still pending.
TEST(FutureBuilder, ViewGoneBeforeTheResultNeverBuilds) {
  widgetApp();
  Pending<QString> pending;
  int built = 0;
  auto view = std::make_unique<QWidget>();
  futureBuilder<QString>(
      pending.task(),
      [&](const QString& text) {
        ++built;
        return label(text);
      },
      view.get());
  // The order matters: the view must be gone before complete is called, or the test would only
  // repeat the ordinary case.
  view.reset();
  pending.state.complete(q("late"));
  EXPECT_EQ(built, 0);
}

TEST(RadioRow, RadioAtTheEndOnForTheGroupValueChoosingCallsTheHandler) {
  widgetApp();
  QString group = q("dark");
  QStringList changes;
  const auto onChanged = [&](const QString& value) { changes << value; };
  std::unique_ptr<RadioRow> light(
      getRadio<QString>(label(q("Light")), q("light"), group, onChanged));
  // The last argument asks for the dense form, which the height check below tells apart from the
  // normal one.
  std::unique_ptr<RadioRow> dark(
      getRadio<QString>(label(q("Dark")), q("dark"), group, onChanged, true));
  // The rows need a real width and have to be shown, so that the layout places title and radio
  // before their geometry is compared and clicked.
  for (RadioRow* row : {light.get(), dark.get()}) {
    row->resize(300, row->height());
    row->show();
  }
  EXPECT_FALSE(light->radio()->isChecked());
  EXPECT_TRUE(dark->radio()->isChecked());
  EXPECT_EQ(light->height(), RadioRow::kHeight);
  EXPECT_EQ(dark->height(), RadioRow::kDenseHeight);
  EXPECT_GT(light->radio()->geometry().left(), light->title()->geometry().right());

  // The chosen row's own radio does nothing; another row's title or radio chooses it.
  QTest::mouseClick(dark.get(), Qt::LeftButton, {}, QPoint(20, dark->height() / 2));
  QTest::mouseClick(dark->radio(), Qt::LeftButton);
  EXPECT_TRUE(changes.isEmpty());
  QTest::mouseClick(light->title(), Qt::LeftButton);
  QTest::mouseClick(light->radio(), Qt::LeftButton);
  // Two entries, because the handler only records the value. The group stays "dark", so the second
  // click still counts as choosing another row.
  EXPECT_EQ(changes, (QStringList{q("light"), q("light")}));
  // The radio follows the group value, not the click.
  EXPECT_FALSE(light->radio()->isChecked());
  // Selection is changed from outside, as an owner would do after accepting the new value.
  light->setSelected(true);
  EXPECT_TRUE(light->radio()->isChecked());
}

TEST(RadioRow, WithoutAHandlerTheRowIsDisabled) {
  widgetApp();
  // The empty last argument is the missing handler. Value 1 differs from group value 2, so being
  // already selected plays no part.
  std::unique_ptr<RadioRow> row(getRadio<int>(label(q("One")), 1, 2, {}));
  EXPECT_FALSE(row->isEnabled());
}

TEST(TextField, ASelectionSurvivesAsSelectAllACursorDoesNot) {
  widgetApp();
  QLineEdit field;
  field.setText(q("1234567"));
  // A cursor with no selection: the new text must not end up selected.
  field.setCursorPosition(3);
  updateTextAndPreserveSelection(field, q("1 234 567"));
  EXPECT_EQ(field.text(), q("1 234 567"));
  EXPECT_FALSE(field.hasSelectedText());

  // Selects three of the characters. After the update all seven of the new text are selected, not
  // the matching part.
  field.setSelection(2, 3);
  updateTextAndPreserveSelection(field, q("1234567"));
  EXPECT_EQ(field.selectedText(), q("1234567"));
  EXPECT_EQ(field.selectionStart(), 0);

  // With an empty new text there is nothing to select, even though everything was selected before.
  field.selectAll();
  updateTextAndPreserveSelection(field, q(""));
  EXPECT_FALSE(field.hasSelectedText());
}

}  // namespace
}  // namespace tellmora::common
