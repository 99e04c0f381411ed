// Translation through the core and the values the helpers keep per window.
#include "common/translate.h"
#include "bridge/testing/test_window.h"
#include "common/testing/core_window_fixture.h"

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using testing::CoreWindowTest;

QString q(const char* text) { return QString::fromUtf8(text); }

TEST_F(CoreWindowTest, FailedToTextsAreTranslatedPieceByPiece) {
  auto& ctx = window();
  struct Row {
    const char* text;
    std::vector<std::string> sentToCore;
  };
  // The second column lists the texts in the order the core receives them. The prefix check is
  // case-sensitive, so the lower-case row goes out whole, and so does a text without a separator.
  // The last row ends in the separator and therefore sends an empty second piece.
  const Row rows[] = {
      {"Failed to connect: timed out", {"Failed to connect", "timed out"}},
      {"Failed to connect: network_error_tip: x", {"Failed to connect", "network_error_tip", "x"}},
      {"Failed to connect", {"Failed to connect"}},
      {"Connection error: timed out", {"Connection error: timed out"}},
      {"failed to connect: timed out", {"failed to connect: timed out"}},
      {"Failed to x: ", {"Failed to x", ""}},
  };
  for (const auto& row : rows) {
    // The journal collects calls across rows, so it is emptied first; otherwise the texts sent for
    // earlier rows would be counted here.
    standin::clearJournal();
    translate(ctx, q(row.text));
    EXPECT_EQ(sent("translate", "name"), row.sentToCore) << row.text;
    for (const auto& locale : sent("translate", "locale")) EXPECT_EQ(locale, "en_US");
  }
}

// A key missing from the table comes back as it was sent. That is why the "Failed to connect"
// piece stays in place while the tip after it is replaced.
TEST_F(CoreWindowTest, TranslationComesFromTheCoresEnglishTable) {
  auto& ctx = window();
  EXPECT_EQ(translate(ctx, q("network_error_tip")),
            q("Please check your network connection, then click Retry."));
  EXPECT_EQ(translate(ctx, q("Not in the table")), q("Not in the table"));
  EXPECT_EQ(translate(ctx, q("Failed to connect: network_error_tip")),
            q("Failed to connect: Please check your network connection, then click Retry."));
  // Only "Failed to" texts are split.
  EXPECT_EQ(translate(ctx, q("Error: network_error_tip")), q("Error: network_error_tip"));
}

TEST_F(CoreWindowTest, WithoutABindingTheTextStandsAndIsLogged) {
  bridge::testing::LogCapture log;
  auto unbound = bridge::testing::makeWindow(bridge::DesktopType::main);
  EXPECT_EQ(translate(*unbound, q("network_error_tip")), q("network_error_tip"));
  EXPECT_TRUE(log.contains(q("translate failed: ")));
  EXPECT_FALSE(isCustomClient(*unbound));
  // The false above is only a fallback and must leave the cache empty, or a window asked too early
  // would keep it for good.
  EXPECT_FALSE(unbound->cachedIsCustomClient.has_value());
  EXPECT_EQ(appName(*unbound), QString());
}

TEST_F(CoreWindowTest, CustomClientFlagIsAskedOnceAndKept) {
  auto& ctx = window(true);
  EXPECT_TRUE(isCustomClient(ctx));
  // Changing the flag after the first answer shows where the second one comes from: a new query
  // would return false.
  standin::setBuildFlag("is_custom_client", false);
  EXPECT_TRUE(isCustomClient(ctx));
  EXPECT_EQ(calls("is_custom_client"), 1);
  // A window of its own asks for itself.
  auto& other = window(false);
  // The second window gets false while the first still reports true, which would fail if the cache
  // were shared between windows.
  EXPECT_FALSE(isCustomClient(other));
  EXPECT_TRUE(isCustomClient(ctx));
}

TEST_F(CoreWindowTest, AppNameIsAskedAgainWhileEmpty) {
  auto& ctx = window();
  std::vector<std::string> answers{"", "", "Tellmora", "Other"};
  std::size_t next = 0;
  // Each query takes the next answer. The fourth appName call must be served from the cache: if it
  // reached the core it would return "Other" and raise the count to 4.
  standin::setHandler("main_get_app_name_sync",
                      [&](const standin::Call&) { return standin::Reply::of(answers.at(next++)); });
  EXPECT_EQ(appName(ctx), QString());
  EXPECT_EQ(appName(ctx), QString());
  EXPECT_EQ(appName(ctx), q("Tellmora"));
  EXPECT_EQ(appName(ctx), q("Tellmora"));
  EXPECT_EQ(calls("main_get_app_name_sync"), 3);
}

TEST_F(CoreWindowTest, LocaleIsReadOnceAndSupportedLocalesAreFixed) {
  auto& ctx = window();
  EXPECT_EQ(localeName(ctx), q("en_US"));
  // Overwriting the cached name proves that translate reads the cache: a fresh read of the
  // platform would send en_US again.
  ctx.cachedLocaleName = q("fa_IR");
  translate(ctx, q("x"));
  EXPECT_EQ(sent("translate", "locale"), std::vector<std::string>{"fa_IR"});

  const auto locales = supportedLocales();
  ASSERT_EQ(locales.size(), 2);
  EXPECT_EQ(locales[0].name(), q("fa_IR"));
  EXPECT_EQ(locales[1].name(), q("en_US"));
}

// The stored "lang" picks the window's locale and with it the layout
// direction; a code the application does not declare leaves both to the
// toolkit.
TEST(LanguageDirection, FollowsTheSupportedLocaleOfTheStoredLanguage) {
  struct Case {
    const char* lang;
    const char* locale;  // "": none
    std::optional<Qt::LayoutDirection> direction;
  };
  // Only bare lower-case codes of declared locales match. Arabic is written right to left too, yet
  // "ar" gives no direction, because the direction comes from the supported locale and not from
  // the language itself.
  const Case cases[] = {
      {"fa", "fa_IR", Qt::RightToLeft}, {"en", "en_US", Qt::LeftToRight}, {"", "", std::nullopt},
      {"default", "", std::nullopt},    {"de", "", std::nullopt},         {"ar", "", std::nullopt},
      {"FA", "", std::nullopt},         {"fa_IR", "", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.lang);
    const auto locale = supportedLocaleOf(q(test.lang));
    // No locale is compared as an empty string, which is how the table writes it.
    EXPECT_EQ(locale ? locale->name() : QString(), q(test.locale));
    EXPECT_EQ(layoutDirectionOf(q(test.lang)), test.direction);
  }
}

}  // namespace
}  // namespace tellmora::common
