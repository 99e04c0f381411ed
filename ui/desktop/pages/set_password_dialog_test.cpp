/*
 * Tests the form without a dialog: text goes in through the setters or the constructor, and the
 * errors, the callback count and the calls that reached the core are checked. Since submit() only
 * spawns the write, pumpPending() has to run before the core is looked at.
 */
#include "desktop/pages/set_password_dialog.h"

#include "common/testing/core_window_fixture.h"
#include "standin_core.h"

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using bridge::testing::await;
using bridge::testing::pumpPending;

class PasswordFormTest : public common::testing::CoreWindowTest {
 protected:
  QString stored() { return await(ctx().bind().mainGetPermanentPassword()); }
  bridge::WindowContext& ctx() {
    if (!ctx_) ctx_ = &window();
    return *ctx_;
  }
  std::unique_ptr<PermanentPasswordForm> form(const QString& current = QString()) {
    // The callback counts in the fixture, which outlives the forms because they are locals of the
    // test bodies.
    return std::make_unique<PermanentPasswordForm>(ctx(), current, [this] { ++callbacks; });
  }
  bridge::WindowContext* ctx_ = nullptr;
  int callbacks = 0;
};

TEST_F(PasswordFormTest, FailedRulesAreNamedInOrder) {
  // Each text goes into both fields, so the confirmation matches and the rules alone decide. "  ab
  // " is judged as "ab": lower case is met, the other three rules fail.
  const std::pair<const char*, const char*> cases[] = {
      {"abcdefgh", "Prompt: digit, uppercase"},
      {"Abcdef1", "Prompt: length>=8"},
      {"ABCDEFG1", "Prompt: lowercase"},
      {"12345678", "Prompt: uppercase, lowercase"},
      {"  ab  ", "Prompt: digit, uppercase, length>=8"},
  };
  for (const auto& [typed, error] : cases) {
    auto f = form();
    f->setPassword(QString::fromUtf8(typed));
    f->setConfirmation(QString::fromUtf8(typed));
    EXPECT_FALSE(f->submit()) << typed;
    EXPECT_EQ(f->passwordError(), QString::fromUtf8(error)) << typed;
    EXPECT_TRUE(f->confirmationError().isEmpty()) << typed;
  }
  // Lets a wrongly spawned write reach the core, so that the count of 0 proves something.
  pumpPending();
  EXPECT_EQ(calls("main_set_permanent_password"), 0);
}

TEST_F(PasswordFormTest, ChipsFollowTheLivePasswordWithoutItsSpaces) {
  auto f = form();
  EXPECT_FALSE(f->ruleSatisfied(0));
  f->setPassword(QStringLiteral(" Abcdefg1 "));
  EXPECT_EQ(f->livePassword().value(), QStringLiteral("Abcdefg1"));
  for (std::size_t rule = 0; rule < permanentPasswordRules().size(); ++rule)
    EXPECT_TRUE(f->ruleSatisfied(rule)) << rule;
  f->setPassword(QStringLiteral("Abcdefg "));
  EXPECT_FALSE(f->ruleSatisfied(0));
  EXPECT_FALSE(f->ruleSatisfied(3));  // seven characters once trimmed
}

TEST_F(PasswordFormTest, DifferingConfirmationErrsUntilTypedIn) {
  auto f = form();
  f->setPassword(QStringLiteral("Abcdefg1"));
  f->setConfirmation(QStringLiteral("Abcdefg2"));
  EXPECT_FALSE(f->submit());
  EXPECT_EQ(f->confirmationError(), QStringLiteral("Prompt: The confirmation is not identical."));
  // Any edit removes the error, even to a text that still differs; the comparison is made again
  // only on submit.
  f->setConfirmation(QStringLiteral("Abcdefg"));
  EXPECT_TRUE(f->confirmationError().isEmpty());
  f->setPassword(QStringLiteral("x"));
  EXPECT_TRUE(f->passwordError().isEmpty());
  EXPECT_EQ(callbacks, 0);
}

TEST_F(PasswordFormTest, StoredTrimmedAndTheCallbackOnlyForANonEmptyPassword) {
  auto f = form();
  f->setPassword(QStringLiteral(" Abcdefg1 "));
  f->setConfirmation(QStringLiteral("Abcdefg1"));
  EXPECT_TRUE(f->submit());
  pumpPending();
  EXPECT_EQ(stored(), QStringLiteral("Abcdefg1"));
  EXPECT_EQ(callbacks, 1);

  // Two empty fields skip the rules and send an empty string. The callback count stays at 1 from
  // the first form.
  auto cleared = form(QStringLiteral("Abcdefg1"));
  EXPECT_EQ(cleared->password(), QStringLiteral("Abcdefg1"));
  cleared->setPassword(QString());
  cleared->setConfirmation(QString());
  EXPECT_TRUE(cleared->submit());
  pumpPending();
  EXPECT_EQ(sent("main_set_permanent_password", "password"),
            (std::vector<std::string>{"Abcdefg1", ""}));
  EXPECT_EQ(stored(), QString());
  EXPECT_EQ(callbacks, 1);
}

}  // namespace
}  // namespace tellmora::desktop
