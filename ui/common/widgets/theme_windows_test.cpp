// Two windows of one process started the way the host starts them: the main
// window's theme choice reaches the session window through the core's
// "theme" event, and each window's root follows its own theme.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/theme.h"
#include "common/widgets/theme_apply.h"
#include "main.h"
#include "platform/window_manager.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tellmora {
namespace {

using bridge::testing::await;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

class ThemeWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    standin::enableJournal(true);
  }
  void TearDown() override {
    windows.clear();
    pumpPending();
    standin::reset();
  }

  AppWindow& start(const QStringList& args) {
    StartOptions options;
    options.host = &host;
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    options.windowManager = [](QWidget*) {
      return std::make_unique<platform::RecordingWindowManager>();
    };
    options.prepare = [](AppWindow& window) {
      platform::setPlatformBrightness(window.context(),
                                      std::make_unique<platform::FixedBrightness>());
      installThemeHooks(window.context());
    };
    windows.push_back(startWindow(args, std::move(options)));
    AppWindow& window = *windows.back();
    EXPECT_TRUE(pumpUntil([&] { return window.startupDone(); }));
    pumpPending();
    return window;
  }

  std::vector<QString> hostThemes() const {
    std::vector<QString> sent;
    for (const auto& call : host.calls()) {
      if (call.method == QLatin1String("setWindowTheme"))
        sent.push_back(call.window + QLatin1Char(' ') +
                       call.arguments.toMap().value(QStringLiteral("themeName")).toString());
    }
    return sent;
  }

  static std::vector<std::string> toldCore() {
    std::vector<std::string> told;
    for (const auto& entry : standin::journal()) {
      if (entry.symbol == "wire_main_change_theme")
        told.push_back(std::get<std::string>(entry.args.at(0).value));
    }
    return told;
  }

  static int stores() {
    const auto names = standin::callNames();
    return static_cast<int>(
        std::count(names.begin(), names.end(), std::string("main_set_local_option")));
  }

  static QRgb pageOf(AppWindow& window) {
    return window.root().palette().color(QPalette::Window).rgba();
  }

  standin::host::RecordingHost host;
  std::vector<std::unique_ptr<AppWindow>> windows;
};

TEST_F(ThemeWindowsTest, TheMainWindowsChoiceReachesTheSessionWindowThroughTheCore) {
  standin::setOption(standin::OptionStore::Local, "theme", "light");
  AppWindow& main = start({});
  AppWindow& session = start({QStringLiteral("multi_window"), QStringLiteral("2"),
                              QStringLiteral(R"({"type":1,"id":"987654321"})")});
  EXPECT_EQ(pageOf(main), 0xFFF2F3F5u);
  EXPECT_EQ(pageOf(session), 0xFFF2F3F5u);
  host.clear();
  standin::clearJournal();

  // Dark, chosen in the main window.
  await(MyTheme::of(main.context()).changeDarkMode(ThemeMode::dark));
  ASSERT_TRUE(pumpUntil([&] { return MyTheme::of(session.context()).isDark(); }));
  pumpPending();
  EXPECT_EQ(standin::option(standin::OptionStore::Local, "theme"), "dark");
  EXPECT_EQ(toldCore(), std::vector<std::string>{"dark"});
  EXPECT_EQ(hostThemes(), std::vector<QString>{QStringLiteral("main dark")});
  EXPECT_EQ(stores(), 1);  // the session window stored nothing
  EXPECT_EQ(pageOf(main), 0xFF18191Eu);
  EXPECT_EQ(pageOf(session), 0xFF18191Eu);

  // System, in a build that is not a custom client: stored as the empty
  // text, the core is told "system", the host hears nothing.
  host.clear();
  standin::clearJournal();
  await(MyTheme::of(main.context()).changeDarkMode(ThemeMode::system));
  ASSERT_TRUE(
      pumpUntil([&] { return MyTheme::of(session.context()).viewMode() == ThemeMode::system; }));
  pumpPending();
  EXPECT_EQ(standin::option(standin::OptionStore::Local, "theme"), "");
  EXPECT_EQ(toldCore(), std::vector<std::string>{"system"});
  EXPECT_TRUE(hostThemes().empty());
  EXPECT_EQ(stores(), 1);
  // Both follow the platform, which is light here.
  EXPECT_EQ(pageOf(main), 0xFFF2F3F5u);
  EXPECT_EQ(pageOf(session), 0xFFF2F3F5u);
}

TEST_F(ThemeWindowsTest, EachWindowStartsInTheStoredThemeAndSendsItsTitleBar) {
  standin::setOption(standin::OptionStore::Local, "theme", "dark");
  AppWindow& cm = start({QStringLiteral("--cm")});
  EXPECT_EQ(pageOf(cm), 0xFF18191Eu);
  EXPECT_EQ(hostThemes(), std::vector<QString>{QStringLiteral("cm dark")});
}

// The pages of the file-transfer and port-forward windows take their colours
// while they are built and again when the theme switches: the stored theme is
// in force before a window builds its body.
TEST_F(ThemeWindowsTest, SessionWindowPagesStartInTheStoredThemeAndFollowASwitch) {
  standin::setOption(standin::OptionStore::Local, "theme", "dark");
  const struct {
    const char* args;
    const char* page;
  } cases[] = {
      {R"({"type":2,"id":"987654321"})", "FileManagerPage"},
      {R"({"type":4,"id":"987654321"})", "PortForwardPage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    AppWindow& window =
        start({QStringLiteral("multi_window"), QStringLiteral("2"), QString::fromUtf8(c.args)});
    const QString name = QString::fromUtf8(c.page);
    ASSERT_TRUE(pumpUntil([&] { return window.root().findChild<QWidget*>(name) != nullptr; }));
    const QWidget* page = window.root().findChild<QWidget*>(name);
    EXPECT_EQ(page->palette().color(QPalette::Window).rgba(), 0xFF18191Eu);

    await(MyTheme::of(window.context()).changeDarkMode(ThemeMode::light));
    pumpPending();
    EXPECT_EQ(page->palette().color(QPalette::Window).rgba(), 0xFFF2F3F5u);
    // The file panes' tool icons are tinted again in the text colour.
    if (const auto* home = window.root().findChild<QToolButton*>(QStringLiteral("Home"))) {
      const QImage icon = home->icon().pixmap(20, 20).toImage();
      const QColor text = MyTheme::of(window.context()).theme().colorScheme.onSurface;
      int inked = 0;
      for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
          const QColor px = icon.pixelColor(x, y);
          if (px.alpha() > 200 && std::abs(px.red() - text.red()) < 30 &&
              std::abs(px.blue() - text.blue()) < 30)
            ++inked;
        }
      }
      EXPECT_GT(inked, 10);
    } else {
      EXPECT_NE(name, QStringLiteral("FileManagerPage"));
    }
  }
}

}  // namespace
}  // namespace tellmora
