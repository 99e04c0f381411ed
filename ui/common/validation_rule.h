// The rules a new password is checked against. Each rule has the translated
// name the password dialogs show next to it and a check of a text.
//
// Letters are taken as whole code points and cased with the full case
// mappings, so a letter outside the Basic Multilingual Plane counts as one
// letter and "ß" counts as lower case.
#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

class ValidationRule {
 public:
  explicit ValidationRule(QString name) : name_(std::move(name)) {}
  virtual ~ValidationRule() = default;
  const QString& name() const { return name_; }
  virtual bool validate(const QString& text) const = 0;

 private:
  QString name_;
};

// Some letter equals its upper-case form and differs from its lower-case one.
class UppercaseValidationRule : public ValidationRule {
 public:
  explicit UppercaseValidationRule(bridge::WindowContext& window);
  bool validate(const QString& text) const override;
};

// Some letter equals its lower-case form and differs from its upper-case one.
class LowercaseValidationRule : public ValidationRule {
 public:
  explicit LowercaseValidationRule(bridge::WindowContext& window);
  bool validate(const QString& text) const override;
};

// One of the ASCII digits 0 to 9.
class DigitValidationRule : public ValidationRule {
 public:
  explicit DigitValidationRule(bridge::WindowContext& window);
  bool validate(const QString& text) const override;
};

// At least n UTF-16 units; named the translated "length>=" and n.
class MinCharactersValidationRule : public ValidationRule {
 public:
  MinCharactersValidationRule(bridge::WindowContext& window, int n);
  bool validate(const QString& text) const override;

 private:
  int n_;
};

// What a new password of the set-password dialog must meet, in this order:
// digit, upper case, lower case, at least 8 characters.
std::vector<std::unique_ptr<ValidationRule>> newPasswordRules(bridge::WindowContext& window);

}  // namespace tellmora::common
