#include "common/translate.h"
#include "common/validation_rule.h"
#include "common/widgets/custom_password.h"
#include "common/widgets/testing/widget_test_window.h"
#include "platform/password_strength.h"
#include "standin_core.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace tellmora::common {
namespace {

class PasswordWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    window = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::main, QSize(400, 200));
  }
  // The window is destroyed before the core is reset, so it does not close against an emptied
  // core.
  void TearDown() override {
    window.reset();
    standin::reset();
  }
  bridge::WindowContext& ctx() { return *window->context; }
  std::unique_ptr<testing::WidgetWindow> window;
};

TEST_F(PasswordWidgetsTest, RulesTakeLettersAsWholeCodePoints) {
  // The order matters, since the checks below go by index: digit, uppercase, lowercase, minimum
  // length.
  const auto rules = newPasswordRules(ctx());
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0]->name(), translate(ctx(), QStringLiteral("digit")));
  EXPECT_EQ(rules[1]->name(), translate(ctx(), QStringLiteral("uppercase")));
  EXPECT_EQ(rules[3]->name(), translate(ctx(), QStringLiteral("length>=")) + QStringLiteral("8"));
  // Pins the finished English text as well: the translation has to end in a space, or the number
  // would stick to the word.
  EXPECT_EQ(rules[3]->name(), QStringLiteral("Minimum length 8"));
  struct Row {
    QString text;
    bool digit, upper, lower, length;
  };
  // Accented letters count for their case, and "ß" counts as lowercase. The Arabic-Indic digits
  // fill the length of eight but do not satisfy the digit rule, which takes ASCII digits here. The
  // empty text fails every rule.
  const std::vector<Row> rows = {
      {QStringLiteral("abcdefgh"), false, false, true, true},
      {QStringLiteral("ABCDEFG1"), true, true, false, true},
      {QStringLiteral("Abc1234"), true, true, true, false},
      {QStringLiteral("12345678"), true, false, false, true},
      {QStringLiteral("ÉTÉ-1234"), true, true, false, true},
      {QStringLiteral("été-1234"), true, false, true, true},
      {QStringLiteral("ß"), false, false, true, false},
      // One letter outside the Basic Multilingual Plane (two UTF-16 units).
      {QString::fromUcs4(U"\U00010400"), false, true, false, false},
      {QString::fromUcs4(U"\U00010428"), false, false, true, false},
      {QStringLiteral("٣٣٣٣٣٣٣٣"), false, false, false, true},
      {QString(), false, false, false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rules[0]->validate(row.text), row.digit) << row.text.toStdString();
    EXPECT_EQ(rules[1]->validate(row.text), row.upper) << row.text.toStdString();
    EXPECT_EQ(rules[2]->validate(row.text), row.lower) << row.text.toStdString();
    EXPECT_EQ(rules[3]->validate(row.text), row.length) << row.text.toStdString();
  }
}

// Each threshold belongs to the level above it: 0.33 is already medium and 0.67 already strong.
TEST(PasswordStrengthLevels, ThresholdsAndLooks) {
  // The empty flag comes before the score, so even 0.9 gives no level.
  EXPECT_EQ(passwordStrengthOf(true, 0.9), PasswordStrength::none);
  EXPECT_EQ(passwordStrengthOf(false, 0), PasswordStrength::weak);
  EXPECT_EQ(passwordStrengthOf(false, 0.3299), PasswordStrength::weak);
  EXPECT_EQ(passwordStrengthOf(false, 0.33), PasswordStrength::medium);
  EXPECT_EQ(passwordStrengthOf(false, 0.6699), PasswordStrength::medium);
  EXPECT_EQ(passwordStrengthOf(false, 0.67), PasswordStrength::strong);
  EXPECT_EQ(strengthLook(PasswordStrength::none).lit, 0);
  // Without a level there is no text to translate, so the label is a null pointer that users must
  // check.
  EXPECT_EQ(strengthLook(PasswordStrength::none).label, nullptr);
}

TEST(PasswordStrengthEstimator, ZxcvbnEntropyOverSixtyBits) {
  auto estimator = platform::zxcvbnEstimator();
  EXPECT_EQ(estimator->strength(QString()), 0);
  EXPECT_LT(estimator->strength(QStringLiteral("password")), 0.33);
  // A long random text lands on exactly 1, the top of the range, while the middling one below
  // stays strictly between the ends.
  EXPECT_EQ(estimator->strength(QStringLiteral("vX7#qL9!mR2@zT5$wK8^")), 1);
  const double mid = estimator->strength(QStringLiteral("Tr0ub4dor"));
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 1);
  // Non-ASCII text goes through as UTF-8.
  EXPECT_GT(estimator->strength(QStringLiteral("Ääkkönen-ß-Ω")), 0);
}

// Gives each listed password a fixed strength. A password outside the table makes at() throw, so
// an unexpected question to the estimator does not pass unnoticed.
class TableEstimator : public platform::PasswordStrengthEstimator {
 public:
  explicit TableEstimator(std::map<QString, double> table) : table_(std::move(table)) {}
  double strength(const QString& password) override { return table_.at(password); }

 private:
  std::map<QString, double> table_;
};

TEST_F(PasswordWidgetsTest, IndicatorLightsSegmentsByLevel) {
  // Put in place before the bar is built, so the bar works with the table from its first update.
  // The table has no entry for the empty password, which the bar shows without needing a score.
  platform::setPasswordStrengthEstimator(
      ctx(),
      std::make_unique<TableEstimator>(std::map<QString, double>{{QStringLiteral("weak"), 0.2},
                                                                 {QStringLiteral("medium"), 0.5},
                                                                 {QStringLiteral("strong"), 0.8}}));
  auto password = std::make_shared<Observable<QString>>();
  PasswordStrengthIndicator bar(ctx(), password);
  bar.resize(300, 20);
  bar.show();
  auto colourOf = [](QWidget* segment) { return segment->styleSheet(); };
  const QString grey = QStringLiteral("rgba(158, 158, 158, 255)");
  // The password starts empty, so no segment is lit and the label is hidden.
  for (QWidget* segment : bar.segments()) EXPECT_TRUE(colourOf(segment).contains(grey));
  EXPECT_TRUE(bar.label()->isHidden());
  EXPECT_EQ(bar.segments()[0]->height(), 8);

  struct Row {
    const char* text;
    int lit;
    QString colour;
    QString label;
  };
  const std::vector<Row> rows = {
      {"weak", 1, QStringLiteral("rgba(255, 235, 59, 255)"), QStringLiteral("Weak")},
      {"medium", 2, QStringLiteral("rgba(33, 150, 243, 255)"), QStringLiteral("Medium")},
      {"strong", 3, QStringLiteral("rgba(76, 175, 80, 255)"), QStringLiteral("Strong")},
  };
  for (const auto& row : rows) {
    password->set(QString::fromLatin1(row.text));
    for (int i = 0; i < 3; ++i) {
      // Segments light up from the left: for "medium" lit is 2, so segments 0 and 1 are blue and
      // segment 2 stays grey.
      EXPECT_TRUE(colourOf(bar.segments()[i]).contains(i < row.lit ? row.colour : grey))
          << row.text << " " << i;
    }
    EXPECT_FALSE(bar.label()->isHidden());
    EXPECT_EQ(bar.label()->text(), row.label);
  }
  // Clearing the text after "strong" has to undo all three lit segments and hide the label again.
  password->set(QString());
  for (QWidget* segment : bar.segments()) EXPECT_TRUE(colourOf(segment).contains(grey));
  EXPECT_TRUE(bar.label()->isHidden());
}

}  // namespace
}  // namespace tellmora::common
