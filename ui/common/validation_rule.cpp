/*
 * Checks a text for one property per rule and names that property in the window's language. The
 * two letter rules share one scan and differ only in the case they ask for. Names are translated
 * once, at construction, so a rule built earlier keeps its wording.
 */
#include "common/validation_rule.h"

#include "common/translate.h"

namespace tellmora::common {

namespace {

enum class Case { upper, lower };

// Whether some code point of `text` is a letter of that case.
bool hasLetterOf(const QString& text, Case wanted) {
  // Surrogate pairs must be joined before casing, since half a pair has no case of its own.
  for (const char32_t point : text.toUcs4()) {
    const QString letter = QString::fromUcs4(&point, 1);
    const QString upper = letter.toUpper();
    const QString lower = letter.toLower();
    // The second comparison drops characters without case: "1" equals both of its forms and counts
    // for neither rule, while "A" equals only its upper form.
    if (wanted == Case::upper ? (letter == upper && letter != lower)
                              : (letter == lower && letter != upper)) {
      return true;
    }
  }
  return false;
}

}  // namespace

UppercaseValidationRule::UppercaseValidationRule(bridge::WindowContext& window)
    : ValidationRule(translate(window, QStringLiteral("uppercase"))) {}

bool UppercaseValidationRule::validate(const QString& text) const {
  return hasLetterOf(text, Case::upper);
}

LowercaseValidationRule::LowercaseValidationRule(bridge::WindowContext& window)
    : ValidationRule(translate(window, QStringLiteral("lowercase"))) {}

bool LowercaseValidationRule::validate(const QString& text) const {
  return hasLetterOf(text, Case::lower);
}

DigitValidationRule::DigitValidationRule(bridge::WindowContext& window)
    : ValidationRule(translate(window, QStringLiteral("digit"))) {}

bool DigitValidationRule::validate(const QString& text) const {
  for (const QChar c : text) {
    // The explicit range leaves out the digits of other scripts, which QChar::isDigit would
    // accept.
    if (c >= u'0' && c <= u'9') return true;
  }
  return false;
}

MinCharactersValidationRule::MinCharactersValidationRule(bridge::WindowContext& window, int n)
    : ValidationRule(translate(window, QStringLiteral("length>=")) + QString::number(n)), n_(n) {}

bool MinCharactersValidationRule::validate(const QString& text) const { return text.size() >= n_; }

// The rules keep no reference to the window and can be checked in any order. An empty text fails
// all four.
std::vector<std::unique_ptr<ValidationRule>> newPasswordRules(bridge::WindowContext& window) {
  std::vector<std::unique_ptr<ValidationRule>> rules;
  rules.push_back(std::make_unique<DigitValidationRule>(window));
  rules.push_back(std::make_unique<UppercaseValidationRule>(window));
  rules.push_back(std::make_unique<LowercaseValidationRule>(window));
  rules.push_back(std::make_unique<MinCharactersValidationRule>(window, 8));
  return rules;
}

}  // namespace tellmora::common
