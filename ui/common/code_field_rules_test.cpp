/*
 * Checks the digit helpers, both step functions and the change filter against fixed inputs. The
 * two step tests run tables of text, error flag and expected step, and print the failing row.
 */
#include "common/code_field_rules.h"

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using S = CodeFieldStep;

TEST(CodeFieldRulesTest, DigitsAndReadiness) {
  EXPECT_TRUE(isAllDigits(QString()));
  EXPECT_FALSE(isTwoFaReady(QString()));
  EXPECT_TRUE(isTwoFaReady(QStringLiteral("123456")));
  EXPECT_FALSE(isTwoFaReady(QStringLiteral("12345a")));
  EXPECT_FALSE(isTwoFaReady(QStringLiteral("1234567")));
  // Only ASCII digits count, not other scripts' digits.
  EXPECT_FALSE(isAllDigits(QStringLiteral("12\u0663")));
  // Blanks, letters, the dash and the Arabic-Indic three all drop out, and the order of the rest
  // is kept.
  EXPECT_EQ(digitsOnly(QStringLiteral(" 1a2-3\u06634 ")), QStringLiteral("1234"));
}

TEST(CodeFieldRulesTest, TwoFactorSteps) {
  // The row "123456" with an error shown expects ready, not clearError: a full code leaves the old
  // error line alone. "abcdefgh" breaks both the length and the digit rule.
  const std::vector<std::tuple<const char*, bool, CodeFieldStep>> rows = {
      {"", false, S::keep},           {"12345", false, S::keep},
      {"12345", true, S::clearError}, {"123456", false, S::ready},
      {"123456", true, S::ready},     {"1234567", false, S::showError},
      {"12a", false, S::showError},   {"abcdefgh", true, S::showError},
  };
  for (const auto& [text, errorShown, step] : rows) {
    EXPECT_EQ(twoFaStep(QString::fromLatin1(text), errorShown), step) << text << " " << errorShown;
  }
}

// Six characters of any sort are ready; only a seventh brings the error.
TEST(CodeFieldRulesTest, EmailCodeSteps) {
  const std::vector<std::tuple<const char*, bool, CodeFieldStep>> rows = {
      {"", false, S::keep},       {"abcde", true, S::clearError},   {"ab-d5!", false, S::ready},
      {"ab-d5!", true, S::ready}, {"abcdefg", false, S::showError},
  };
  for (const auto& [text, errorShown, step] : rows) {
    EXPECT_EQ(emailCodeStep(QString::fromLatin1(text), errorShown), step)
        << text << " " << errorShown;
  }
}

TEST(CodeFieldRulesTest, OnlyChangesOfTheTrimmedTextAreReported) {
  ReportedCode reported;
  // Nothing was reported yet, and the initial null string equals an empty one, so this is no
  // change.
  EXPECT_FALSE(reported.take(QString()));
  EXPECT_TRUE(reported.take(QStringLiteral("12")));
  EXPECT_FALSE(reported.take(QStringLiteral("12 ")));
  EXPECT_FALSE(reported.take(QStringLiteral(" 12")));
  EXPECT_TRUE(reported.take(QStringLiteral("1")));
  // Emptying the field after "1" is a change.
  EXPECT_TRUE(reported.take(QString()));
}

}  // namespace
}  // namespace tellmora::common
