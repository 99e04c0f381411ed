// The install page over the stand-in core: options read from the core's
// text, the options text and path the install call carries, the page after
// Install, the directory chooser, Run without install and the agreement link.
#include "desktop/pages/install_page.h"

#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/connect.h"
#include "common/theme.h"
#include "common/web_link.h"
#include "common/window_frame.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tab_strip.h"
#include "platform/url_opener.h"
#include "platform/window_manager.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMoveEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>

#include <cstdlib>

namespace tellmora::desktop {
namespace {

using bridge::testing::LogCapture;
using bridge::testing::pumpPending;

// The rows pin down what counts as off. A missing key leaves its option on, as PRINTER does in the
// first row, and in the third row the bare number 0 also leaves the start menu on, because only a
// JSON string "0" is matched.
TEST(InstallOptionsTest, OnlyTheTextZeroTurnsAnOptionOff) {
  struct Row {
    const char* text;
    InstallOptions expected;
  };
  const std::vector<Row> rows = {
      {R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"1"})", {false, true, true}},
      {R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"0","PRINTER":"0"})", {false, false, false}},
      {R"({"STARTMENUSHORTCUTS":0,"DESKTOPSHORTCUTS":"no","PRINTER":""})", {true, true, true}},
      {"{}", {true, true, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(readInstallOptions(QString::fromUtf8(row.text)), row.expected);
  }
}

// "[1,2]" parses as JSON but is no object, so it has to take the same fallback as text that does
// not parse. A new LogCapture in each round keeps the count of one per text, not a total over the
// loop.
TEST(InstallOptionsTest, TextThatIsNoObjectTurnsAllOnWithOneLogLine) {
  for (const char* text : {"[1,2]", "not json", ""}) {
    LogCapture log;
    EXPECT_EQ(readInstallOptions(QString::fromUtf8(text)), InstallOptions{});
    EXPECT_EQ(log.lines().size(), 1);
  }
}

// Each option brings its own leading space, so the result starts with a space whichever option
// comes first, and turning one off removes its space with it.
TEST(InstallOptionsTest, OptionsTextKeepsTheOrderAndLeadingSpaces) {
  EXPECT_EQ(installOptionsText({false, false, false}), QString());
  EXPECT_EQ(installOptionsText({true, true, true}),
            QStringLiteral(" startmenu desktopicon printer"));
  EXPECT_EQ(installOptionsText({false, true, true}), QStringLiteral(" desktopicon printer"));
}

class InstallPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::guiApp();
    standin::reset();
    standin::enableJournal(true);
  }
  void TearDown() override {
    page.reset();
    window.reset();
    pumpPending();
    standin::reset();
  }
  InstallPage& make() {
    // Assigning the window destroys the previous context. A test that calls make() twice must
    // therefore reset the page first, or the old page would outlive the context it refers to.
    window = bridge::testing::startWindow(bridge::DesktopType::main);
    page = std::make_unique<InstallPage>(*window, wm);
    return *page;
  }
  // Returns the arguments of the first install call in the journal, options text first and path
  // second, or an empty list when no install was sent. A second call would go unnoticed here, and
  // an argument that is not text makes std::get throw.
  static std::vector<std::string> installCall() {
    for (const auto& entry : standin::journal()) {
      if (entry.symbol != "wire_install_install_me") continue;
      std::vector<std::string> args;
      for (const auto& a : entry.args) args.push_back(std::get<std::string>(a.value));
      return args;
    }
    return {};
  }

  // Members are destroyed in reverse order, so the window manager declared first outlives the page
  // that was given a reference to it.
  platform::RecordingWindowManager wm;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<InstallPage> page;
};

TEST_F(InstallPageTest, InstallSendsTheOptionsTextAndThePathThenNothingReacts) {
  // Only the start menu is off: its key holds "0", the desktop key holds "1" and the printer key
  // is missing. That is why the call below carries " desktopicon printer".
  standin::answer("install_install_options",
                  std::string(R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"1"})"));
  make();
  auto& model = page->model();
  EXPECT_FALSE(model.startMenu());
  EXPECT_TRUE(model.desktopIcon());
  EXPECT_TRUE(model.printer());
  EXPECT_TRUE(page->tab().strip().isHidden());
  auto* accept = page->findChild<QPushButton*>(QStringLiteral("install-accept"));
  ASSERT_NE(accept, nullptr);
  accept->click();
  pumpPending();
  EXPECT_EQ(installCall(),
            (std::vector<std::string>{" desktopicon printer", "/Applications/Tellmora.app"}));
  EXPECT_TRUE(model.installing());
  // Nothing reacts any more; the progress bar stays.
  model.toggle(model.printer);
  // The printer option was on before the toggle, so a toggle that still worked would have left it
  // false.
  EXPECT_TRUE(model.printer());
  // If the chooser were still consulted, the path would become "/opt/x/Tellmora".
  model.chooser = [](const QString&) { return std::optional<QString>(QStringLiteral("/opt/x")); };
  model.chooseDirectory();
  EXPECT_EQ(model.path(), QStringLiteral("/Applications/Tellmora.app"));
  // findChildren() searches at any depth and would also return buttons of the surrounding tab
  // shell, so the object names narrow the check to the page's own buttons.
  for (auto* button : page->findChildren<QPushButton*>()) {
    if (button->objectName().startsWith(QLatin1String("install-")) ||
        button->objectName() == QLatin1String("change-path")) {
      EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    }
  }
  for (auto* box : page->findChildren<QCheckBox*>()) EXPECT_FALSE(box->isEnabled());
  auto* progress = page->findChild<QProgressBar*>(QStringLiteral("install-progress"));
  ASSERT_NE(progress, nullptr);
  // The page is never shown in this test, so isVisible() would be false for every child.
  // isHidden() reports only whether the widget itself was hidden.
  EXPECT_FALSE(progress->isHidden());
}

TEST_F(InstallPageTest, AllOptionsOffInstallWithAnEmptyOptionsText) {
  make();
  auto& model = page->model();
  // All three options start on, so one flip each turns them all off.
  for (auto* option : {&model.startMenu, &model.desktopIcon, &model.printer}) model.toggle(*option);
  model.install();
  pumpPending();
  // The empty options text is still sent as the first argument, which keeps the path in second
  // place.
  EXPECT_EQ(installCall(), (std::vector<std::string>{"", "/Applications/Tellmora.app"}));
}

// The directory contains a space, a quote and a semicolon. It would arrive split or altered if
// path and options were joined into one command text on the way.
TEST_F(InstallPageTest, ThePathReachesTheCoreAsItsOwnArgument) {
  make();
  auto& model = page->model();
  model.chooser = [](const QString&) {
    return std::optional<QString>(QStringLiteral("/tmp/a b\"; rm -rf ~"));
  };
  model.chooseDirectory();
  model.install();
  pumpPending();
  const auto args = installCall();
  // Stops the test before args[1] is read when no install call was recorded.
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "/tmp/a b\"; rm -rf ~/Tellmora");
}

// The chooser starts at the current path, application name included, while its result is taken as
// the parent directory: "/opt/x" becomes "/opt/x/Tellmora". An empty optional means cancelled and
// changes nothing.
TEST_F(InstallPageTest, ChooserJoinsTheAppNameAndCancelKeepsThePath) {
  make();
  auto& model = page->model();
  QString startedAt;
  model.chooser = [&startedAt](const QString& start) {
    startedAt = start;
    return std::optional<QString>(QStringLiteral("/opt/x"));
  };
  model.chooseDirectory();
  EXPECT_EQ(startedAt, QStringLiteral("/Applications/Tellmora.app"));
  EXPECT_EQ(model.path(), QStringLiteral("/opt/x/Tellmora"));
  model.chooser = [](const QString&) { return std::optional<QString>(); };
  model.chooseDirectory();
  EXPECT_EQ(model.path(), QStringLiteral("/opt/x/Tellmora"));
}

TEST_F(InstallPageTest, RunWithoutInstallIsHiddenWhenTheCoreSaysSo) {
  for (const bool flag : {false, true}) {
    standin::setBuildFlag("install_show_run_without_install", flag);
    make();
    auto* run = page->findChild<QPushButton*>(QStringLiteral("install-run"));
    ASSERT_NE(run, nullptr);
    // The build flag works as a hide flag: true hides the button and false leaves it in place.
    EXPECT_EQ(run->isHidden(), flag);
    // click() also works on a hidden button, so the action runs in both rounds.
    run->click();
    pumpPending();
    page.reset();
  }
}

TEST_F(InstallPageTest, TheAgreementLinkOpensThePrivacyPage) {
  make();
  // The window takes ownership of the opener, so a plain pointer is kept to read its record, valid
  // while the window holds it. It is set after the page was built, which works because the link
  // asks for the opener only when activated.
  auto opener = std::make_unique<platform::RecordingUrlOpener>();
  auto* opened = opener.get();
  common::setUrlOpener(*window, std::move(opener));
  auto* link = page->findChild<QLabel*>(QStringLiteral("agreement-link"));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->toolTip(), productWebSite() + QStringLiteral("/privacy.html"));
  // The label's signal is emitted directly, so no mouse position inside the text is needed. The
  // link target is just the word "agreement"; the address comes from the page, not from the label.
  Q_EMIT link->linkActivated(QStringLiteral("agreement"));
  ASSERT_EQ(opened->opened.size(), 1);
  EXPECT_EQ(opened->opened[0].toString(), QStringLiteral("https://tellmora.example/privacy.html"));
}

// The link is drawn in the theme's accent, not the toolkit's link blue that
// the dark theme all but hides.
TEST_F(InstallPageTest, TheAgreementLinkIsInTheAccent) {
  make();
  auto* link = page->findChild<QLabel*>(QStringLiteral("agreement-link"));
  ASSERT_NE(link, nullptr);
  // The page was never shown or laid out, so the label gets its natural size here before it is
  // drawn into an image.
  link->resize(link->sizeHint());
  const QImage image = link->grab().toImage();
  const QColor accent = MyTheme::of(*window).theme().primaryColor;
  int accentPixels = 0;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      const QColor c = image.pixelColor(x, y);
      // Antialiased text blends its edges with the background, so a channel may differ from the
      // accent by up to 39. Each matching pixel adds one, and more than 20 are required so that a
      // few chance matches do not pass.
      accentPixels += std::abs(c.red() - accent.red()) < 40 &&
                      std::abs(c.green() - accent.green()) < 40 &&
                      std::abs(c.blue() - accent.blue()) < 40;
    }
  }
  EXPECT_GT(accentPixels, 20);
}

// The installer's window moved and resized: the main window's stored frame
// stays as it was (the next main window opens there, not at the installer's).
TEST_F(InstallPageTest, MovingTheInstallerKeepsTheMainWindowsStoredFrame) {
  // The window is started by hand instead of through make(), because it needs a clock the test can
  // move.
  auto clock = std::make_shared<bridge::testing::ManualClock>();
  window = bridge::testing::startWindow(bridge::DesktopType::main, {.clock = clock});
  windowActions(*window).windowManager = &wm;
  const std::string stored =
      R"({"width":1000.0,"height":700.0,"offsetWidth":50.0,"offsetHeight":60.0})";
  standin::setOption(standin::OptionStore::LocalUi, "wm_Main", stored);
  page = std::make_unique<InstallPage>(*window, wm);
  // Size and position differ from the stored frame in every value, so a save by the installer
  // could not go unnoticed.
  wm.size = QSize(800, 600);
  wm.position = QPoint(560, 240);
  page->resize(800, 600);
  page->show();
  pumpPending();
  QMoveEvent moved(QPoint(600, 300), QPoint(560, 240));
  QCoreApplication::sendEvent(page.get(), &moved);
  QResizeEvent resized(QSize(820, 600), QSize(800, 600));
  QCoreApplication::sendEvent(page.get(), &resized);
  pumpPending();
  // A delayed save would fall due at this point. Without the advance the test would pass merely
  // because the timer had not run yet.
  clock->advance(WindowFrameState::kSaveDelayMs);
  pumpPending();
  EXPECT_EQ(standin::option(standin::OptionStore::LocalUi, "wm_Main"), stored);
}

// The braces are part of the visible label and must survive the insertion of the application name.
TEST_F(InstallPageTest, ThePrinterLabelKeepsItsBraces) {
  make();
  EXPECT_EQ(page->model().printerLabel(), QStringLiteral("Install {Tellmora} Printer"));
}

}  // namespace
}  // namespace tellmora::desktop
