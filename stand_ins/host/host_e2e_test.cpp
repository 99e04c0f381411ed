// The stand-in host program end to end under a virtual X server (xcb, a
// 1920 x 1080 screen without a window manager): "--connect <id>" and
// "--link <uri>" keep the main window hidden and open a titled remote window
// 1300 x 740 centred; a second host started with "--link" hands its link to
// the running one and ends. Each host gets a runtime directory of its own,
// which is its home as well. What the user set is kept in the host's
// configuration directory.
// The PNGs go to ZEL_SCREENSHOT_DIR.
#include "bridge/testing/event_loop.h"
#include "json/reader.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>

#include <csignal>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#ifndef TELLMORA_HOST_PATH
#define TELLMORA_HOST_PATH ""
#endif

namespace {

using tellmora::bridge::testing::pumpUntil;

constexpr QRgb kBlack = 0xFF000000;

QApplication& guiApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static int argc = 1;
  static char name[] = "standin_host_e2e_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);
  return *app;
}

QString screenshotPath(const QString& name) {
  const QString dir = qEnvironmentVariable("ZEL_SCREENSHOT_DIR");
  return QDir(dir.isEmpty() ? QDir::currentPath() : dir).filePath(name + QStringLiteral(".png"));
}

// The geometry "WxH+X+Y" of the mapped top-level window with this title, as
// the X server lists it; empty while there is none.
QString windowGeometry(const QString& title) {
  QProcess info;
  info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  if (!info.waitForFinished(5000)) return {};
  const QString tree = QString::fromUtf8(info.readAllStandardOutput());
  const QRegularExpression line(QStringLiteral("\"%1\":.*\\s(\\d+x\\d+\\+\\d+\\+\\d+)\\s")
                                    .arg(QRegularExpression::escape(title)));
  const auto match = line.match(tree);
  return match.hasMatch() ? match.captured(1) : QString();
}

// The frame of the first mapped top-level window whose whole title matches
// the pattern, as the X server lists it; none while there is none.
std::optional<QRect> windowTitled(const QString& titlePattern) {
  QProcess info;
  info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  if (!info.waitForFinished(5000)) return std::nullopt;
  const QString tree = QString::fromUtf8(info.readAllStandardOutput());
  const QRegularExpression line(
      QStringLiteral("\"%1\":.*\\s(\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)\\s").arg(titlePattern));
  const auto match = line.match(tree);
  if (!match.hasMatch()) return std::nullopt;
  return QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
               match.captured(2).toInt());
}

std::optional<QRect> windowEndingWith(const QString& suffix) {
  return windowTitled(QStringLiteral("[^\"]*") + QRegularExpression::escape(suffix));
}

// The pointer to (x, y) of the screen, as the user moves it.
bool moveTo(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

// A click of a button (1: the first) at (x, y) of the screen, as the user
// makes it.
bool clickAt(int x, int y, unsigned button = 1) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XTestFakeButtonEvent(display, button, True, 0);
  XTestFakeButtonEvent(display, button, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

// The untitled windows of the program (popups and menus), by X window id;
// mapped or not.
std::map<QString, QRect> untitledWindows() {
  std::map<QString, QRect> windows;
  QProcess info;
  info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  if (!info.waitForFinished(5000)) return windows;
  const QString tree = QString::fromUtf8(info.readAllStandardOutput());
  const QRegularExpression line(
      QStringLiteral("(0x[0-9a-f]+) \"tellmora_host\": \\(\"tellmora_host\" "
                     "\"tellmora_host\"\\)\\s+(\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)\\s"));
  for (auto it = line.globalMatch(tree); it.hasNext();) {
    const auto match = it.next();
    windows[match.captured(1)] = QRect(match.captured(4).toInt(), match.captured(5).toInt(),
                                       match.captured(2).toInt(), match.captured(3).toInt());
  }
  return windows;
}

QRgb screenPixel(int x, int y) {
  return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage().pixel(0, 0);
}

class HostProcess {
 public:
  explicit HostProcess(const QString& runtimeDir, const QString& display = {}) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("HOME"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Its temporary directories land where a test can look for them.
    QDir(runtimeDir).mkdir(QStringLiteral("tmp"));
    env.insert(QStringLiteral("TMPDIR"), runtimeDir + QStringLiteral("/tmp"));
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
  }
  ~HostProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) process_.kill();
      process_.waitForFinished(5000);
    }
  }
  void start(const QStringList& args) {
    process_.start(QString::fromUtf8(TELLMORA_HOST_PATH), args);
  }
  bool finished() { return process_.state() == QProcess::NotRunning; }
  void terminate() { process_.terminate(); }
  int exitCode() const { return process_.exitCode(); }
  // Everything it printed so far.
  const QString& output() {
    output_ += QString::fromUtf8(process_.readAll());
    return output_;
  }

 private:
  QProcess process_;
  QString output_;
};

// The first and last columns of the selected tab of a session window at
// `frame`: its orange bottom line lies under the window's 1-pixel border;
// -1 without one.
std::pair<int, int> selectedTab(const QRect& frame) {
  const QImage row = QGuiApplication::primaryScreen()
                         ->grabWindow(0, frame.x(), frame.y() + 28, frame.width(), 1)
                         .toImage()
                         .convertToFormat(QImage::Format_ARGB32);
  int start = -1;
  int end = -1;
  for (int x = 0; x < row.width(); ++x) {
    if (row.pixel(x, 0) != 0xFFF64908) continue;
    if (start < 0) start = x;
    end = x;
  }
  return {start, end};
}

int selectedTabEnd(const QRect& frame) { return selectedTab(frame).second; }

class HostEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guiApp();
    ASSERT_TRUE(runtime.isValid());
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
  }

  // The remote window for the peer shows 1300 x 740 centred, its title row
  // at the top and the peer's frames in the middle; the screen then.
  QImage expectCentredRemoteWindow(const QString& peerId) {
    const QString title = peerId + QStringLiteral(" - Remote Desktop - Tellmora");
    EXPECT_TRUE(pumpUntil([&] { return !windowGeometry(title).isEmpty(); }, 20000))
        << "no window " << title.toStdString();
    EXPECT_EQ(windowGeometry(title), QStringLiteral("1300x740+310+170"));
    // The main window never shows.
    EXPECT_TRUE(windowGeometry(QStringLiteral("Tellmora")).isEmpty());
    QImage shown;
    EXPECT_TRUE(pumpUntil(
        [&] {
          shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
              QImage::Format_ARGB32);
          // The test pattern is never black in the middle of the peer's screen.
          return shown.pixel(310, 170) != kBlack && shown.pixel(960, 540) != kBlack;
        },
        20000));
    EXPECT_EQ(shown.pixel(309, 169), kBlack);
    EXPECT_EQ(shown.pixel(1610, 910), kBlack);
    return shown;
  }

  // What the host left in its temporary directory.
  QStringList leftInTmp() const {
    return QDir(runtime.filePath(QStringLiteral("tmp")))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  }

  QTemporaryDir runtime;
};

TEST_F(HostEndToEndTest, ConnectArgumentsOpenACentredRemoteWindow) {
  HostProcess host(runtime.path());
  host.start({QStringLiteral("--connect"), QStringLiteral("987654321")});
  const QImage shown = expectCentredRemoteWindow(QStringLiteral("987654321"));
  EXPECT_TRUE(shown.save(screenshotPath(QStringLiteral("host_connect_argument")), "PNG"));
  EXPECT_TRUE(host.output().contains(QStringLiteral("launch args: [--connect, 987654321]")))
      << host.output().toStdString();
}

TEST_F(HostEndToEndTest, ViewCameraArgumentsOpenACameraWindowShowingFrames) {
  HostProcess host(runtime.path());
  host.start({QStringLiteral("--view-camera"), QStringLiteral("987654321")});
  const QString title = QStringLiteral("987654321 - View Camera - Tellmora");
  ASSERT_TRUE(pumpUntil([&] { return !windowGeometry(title).isEmpty(); }, 20000))
      << host.output().toStdString();
  EXPECT_TRUE(windowGeometry(QStringLiteral("Tellmora")).isEmpty());
  QImage shown;
  // The demo peer's frames in the middle of the window.
  EXPECT_TRUE(pumpUntil(
      [&] {
        shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
            QImage::Format_ARGB32);
        return shown.pixel(960, 540) != kBlack;
      },
      20000));
  EXPECT_TRUE(shown.save(screenshotPath(QStringLiteral("host_view_camera_argument")), "PNG"));
}

TEST_F(HostEndToEndTest, ALinkOpensTheSameAndASecondHostHandsItsLinkOver) {
  HostProcess running(runtime.path());
  running.start({QStringLiteral("--link"), QStringLiteral("tellmora://987654321?password=s3cret")});
  const QImage shown = expectCentredRemoteWindow(QStringLiteral("987654321"));
  EXPECT_TRUE(shown.save(screenshotPath(QStringLiteral("host_opening_link")), "PNG"));
  EXPECT_TRUE(
      running.output().contains(QStringLiteral("initialLink: tellmora://987654321?password=***")));

  HostProcess second(runtime.path());
  second.start({QStringLiteral("--link"), QStringLiteral("tellmora://111111111")});
  ASSERT_TRUE(pumpUntil([&] { return second.finished(); }, 20000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.output().contains(QStringLiteral("the link went to the running host")))
      << second.output().toStdString();
  EXPECT_TRUE(pumpUntil([&] {
    return running.output().contains(QStringLiteral("uni links received: tellmora://111111111"));
  })) << running.output().toStdString();
  EXPECT_FALSE(running.output().contains(QStringLiteral("s3cret")));
}

// The text at `keys` (one member name a level) of an options file; none when
// the file or a member is not there.
std::optional<std::string> keptOption(const QString& file,
                                      std::initializer_list<const char*> keys) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  const auto parsed = zel::json::parse(in.readAll().toStdString());
  const zel::json::Value* value = parsed ? &*parsed : nullptr;
  for (const char* key : keys) value = value && value->is_object() ? value->find(key) : nullptr;
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// The host hands its configuration directory to the core before anything
// else sets an option: what is there is loaded (the demo peer's default view
// style leaves a chosen one alone) and the start's own settings go there.
TEST_F(HostEndToEndTest, TheCoreKeepsItsOptionsInTheHostsConfigDirectory) {
  const QString standard =
      runtime.filePath(QStringLiteral("Library/Preferences/com.vostrel.Tellmora/standin-core"));
  const QString elsewhere = runtime.filePath(QStringLiteral("elsewhere"));
  const struct {
    const char* what;
    QStringList flags;
    QString dir;
  } cases[] = {{"default", {}, standard},
               {"--config-dir", {QStringLiteral("--config-dir"), elsewhere}, elsewhere}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir().mkpath(c.dir);
    const QString file = c.dir + QStringLiteral("/options.json");
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
    kept.write(
        R"({"user-default":{"view_style":"original"},"peer":{"987654321":{"codec-preference":"vp9"}}})");
    kept.close();

    HostProcess host(runtime.path());
    host.start(c.flags + QStringList{QStringLiteral("--exit-when-open")});
    ASSERT_TRUE(pumpUntil([&] { return host.finished(); }, 20000)) << host.output().toStdString();
    EXPECT_EQ(host.exitCode(), 0) << host.output().toStdString();
    EXPECT_EQ(keptOption(file, {"user-default", "view_style"}), "original");
    EXPECT_EQ(keptOption(file, {"peer", "987654321", "codec-preference"}), "vp9");
    const auto api = keptOption(file, {"machine", "api-server"});
    ASSERT_TRUE(api.has_value()) << host.output().toStdString();
    EXPECT_TRUE(api->starts_with("http://127.0.0.1:")) << *api;
    // The login token of the start never lands there.
    EXPECT_EQ(keptOption(file, {"local", "access_token"}), std::nullopt);
    EXPECT_TRUE(keptOption(file, {"local", "user_info"}).has_value());
    QFile::remove(file);
  }
  // With --config-dir the home's directory is left alone.
  EXPECT_FALSE(QFile::exists(standard + QStringLiteral("/options.json")));
}

// Ctrl-C or a SIGTERM ends the host even while a window would ask before
// closing: the connection manager with connected clients asks to close its
// tabs, and the host kept running behind the question.
TEST_F(HostEndToEndTest, AStopSignalEndsTheHostWhileTheConnectionManagerHasClients) {
  HostProcess host(runtime.path());
  host.start({QStringLiteral("--cm"), QStringLiteral("--simulate-clients")});
  // The second simulated client's tab names the window.
  ASSERT_TRUE(pumpUntil(
      [&] { return !windowGeometry(QStringLiteral("444555666 - Tellmora")).isEmpty(); }, 20000))
      << host.output().toStdString();
  EXPECT_EQ(leftInTmp().size(), 2) << leftInTmp().join(u' ').toStdString();
  host.terminate();
  ASSERT_TRUE(pumpUntil([&] { return host.finished(); }, 20000)) << host.output().toStdString();
  EXPECT_EQ(host.exitCode(), 128 + SIGTERM);
  EXPECT_EQ(leftInTmp().join(u' ').toStdString(), "");
}

// A session window that closed itself through its close-connection path (here
// the Close of the relay hint of 987654324) takes the next session the main
// window opens, and the host still stops at once on a SIGTERM. The window was
// destroyed while the main window kept its id: nothing opened any more.
TEST_F(HostEndToEndTest, ASessionWindowClosedByItsConnectionOpensTheNextSession) {
  HostProcess host(runtime.path());
  host.start({});
  ASSERT_TRUE(
      pumpUntil([&] { return !windowGeometry(QStringLiteral("Tellmora")).isEmpty(); }, 20000))
      << host.output().toStdString();
  const auto handOver = [&](const char* link) {
    HostProcess sender(runtime.path());
    sender.start({QStringLiteral("--link"), QString::fromLatin1(link)});
    return pumpUntil([&] { return sender.finished(); }, 20000) && sender.exitCode() == 0;
  };
  // The session window is 1300 x 740 at (310, 170); the main window stays
  // clear of (1190, 470) and (1500, 800).
  ASSERT_TRUE(handOver("tellmora://987654324"));
  const auto dialogShown = [] { return screenPixel(1190, 470) == 0xFFFFFFFF; };
  ASSERT_TRUE(pumpUntil(dialogShown, 20000)) << host.output().toStdString();
  // The hint's "Close", again while the dialog shows: a click during its
  // start-up may go unheard.
  QElapsedTimer sinceClick;
  ASSERT_TRUE(pumpUntil(
      [&] {
        if (dialogShown() && (!sinceClick.isValid() || sinceClick.elapsed() > 1000)) {
          EXPECT_TRUE(clickAt(949, 626));
          sinceClick.start();
        }
        return screenPixel(1190, 470) == kBlack;
      },
      20000))
      << host.output().toStdString();

  ASSERT_TRUE(handOver("tellmora://987654321"));
  QImage shown;
  EXPECT_TRUE(pumpUntil(
      [&] {
        shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
            QImage::Format_ARGB32);
        return shown.pixel(1500, 800) != kBlack;
      },
      20000))
      << host.output().toStdString();
  EXPECT_TRUE(shown.save(screenshotPath(QStringLiteral("host_session_after_close")), "PNG"));

  host.terminate();
  ASSERT_TRUE(pumpUntil([&] { return host.finished(); }, 20000)) << host.output().toStdString();
  EXPECT_EQ(host.exitCode(), 128 + SIGTERM);
}

// The shared directories of a run go however the host stops: at the end of
// its event loop and when its X server goes away, where Qt ends the program
// through exit().
TEST_F(HostEndToEndTest, TheRunsTemporaryDirectoriesGoWhenTheHostStops) {
  {
    HostProcess host(runtime.path());
    host.start({QStringLiteral("--exit-when-open")});
    ASSERT_TRUE(pumpUntil([&] { return host.finished(); }, 20000)) << host.output().toStdString();
    EXPECT_EQ(leftInTmp().join(u' ').toStdString(), "");
  }
  QProcess xserver;
  xserver.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"), QStringLiteral("800x600x24")});
  QString number;
  ASSERT_TRUE(pumpUntil(
      [&] {
        number += QString::fromUtf8(xserver.readAllStandardOutput());
        return number.endsWith(QLatin1Char('\n'));
      },
      10000));
  HostProcess host(runtime.path(), QLatin1Char(':') + number.trimmed());
  host.start({});
  ASSERT_TRUE(pumpUntil([&] { return leftInTmp().size() == 2; }, 20000))
      << host.output().toStdString();
  xserver.terminate();
  ASSERT_TRUE(xserver.waitForFinished(5000));
  ASSERT_TRUE(pumpUntil([&] { return host.finished(); }, 20000)) << host.output().toStdString();
  EXPECT_TRUE(host.output().contains(QStringLiteral("X11 connection broke")))
      << host.output().toStdString();
  EXPECT_EQ(leftInTmp().join(u' ').toStdString(), "");
}

// A session window started on its own (no main window in the process) ends
// the host when its close dot or its last tab's close mark closes it: it
// only hid, and nothing was left to show it again.
// The window tests of the host: a test run of their own (the run's time limit).
class HostWindowsEndToEndTest : public HostEndToEndTest {};

TEST_F(HostWindowsEndToEndTest, ASessionWindowStartedAloneEndsTheHostWhenItCloses) {
  const QString remote = QStringLiteral(R"({"type":1,"id":"987654321"})");
  const struct {
    const char* what;
    QStringList args;
    bool byTabMark;
  } cases[] = {
      {"remote, close dot", {QStringLiteral("multi_window"), QStringLiteral("1"), remote}, false},
      {"remote, last tab", {QStringLiteral("multi_window"), QStringLiteral("1"), remote}, true},
      {"terminal, close dot",
       {QStringLiteral("multi_window"), QStringLiteral("2"),
        QStringLiteral(R"({"type":5,"id":"987654321"})")},
       false},
      {"file transfer, close dot",
       {QStringLiteral("--file-transfer"), QStringLiteral("987654321")},
       false},
      {"port forward, close dot",
       {QStringLiteral("--port-forward"), QStringLiteral("987654321")},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostProcess host(runtime.path());
    host.start(c.args);
    std::optional<QRect> frame;
    ASSERT_TRUE(pumpUntil(
        [&] { return (frame = windowEndingWith(QStringLiteral("Tellmora"))).has_value(); }, 20000))
        << host.output().toStdString();
    // The window's own title row shows (its close dot is red).
    ASSERT_TRUE(pumpUntil(
        [&] { return screenPixel(frame->x() + 18, frame->y() + 14) == 0xFFFF5F57; }, 20000));
    if (c.byTabMark) {
      // The tab's close mark sits at its end once the pointer is over the
      // tab. The label grows when the peer's host name arrives: measured
      // again before each try.
      QElapsedTimer sinceTry;
      ASSERT_TRUE(pumpUntil(
          [&] {
            if (!sinceTry.isValid() || sinceTry.elapsed() > 1500) {
              if (const int end = selectedTabEnd(*frame); end > 78) {
                const int markX = frame->x() + end - 5 - 9;
                EXPECT_TRUE(moveTo(markX - 20, frame->y() + 14));
                EXPECT_TRUE(clickAt(markX, frame->y() + 14));
              }
              sinceTry.start();
            }
            return host.finished();
          },
          20000))
          << host.output().toStdString();
    } else {
      EXPECT_TRUE(clickAt(frame->x() + 18, frame->y() + 14));
    }
    ASSERT_TRUE(pumpUntil([&] { return host.finished(); }, 20000)) << host.output().toStdString();
    EXPECT_EQ(host.exitCode(), 0) << host.output().toStdString();
    EXPECT_TRUE(host.output().contains(
        QStringLiteral("no window is shown and no main window can show one")));
  }
}

// With new connections in windows of their own, each new remote window
// cascades 30 x its id from the kind's stored frame (which each window then
// overwrites with its own): the sixth left the screen. Every one stays whole
// on the screen now.
TEST_F(HostWindowsEndToEndTest, SixNewRemoteWindowsStayOnTheScreen) {
  const QString config = runtime.filePath(QStringLiteral("config"));
  QDir().mkpath(config);
  QFile options(config + QStringLiteral("/options.json"));
  ASSERT_TRUE(options.open(QIODevice::WriteOnly));
  options.write(
      R"({"local":{"enable-open-new-connections-in-tabs":"N"},)"
      R"("local-ui":{"wm_RemoteDesktop":"{\"width\":1300.0,\"height\":740.0,\"offsetWidth\":310.0,)"
      R"(\"offsetHeight\":170.0,\"isMaximized\":false,\"isFullscreen\":false}"}})");
  options.close();
  HostProcess host(runtime.path());
  host.start({QStringLiteral("--config-dir"), config});
  ASSERT_TRUE(
      pumpUntil([&] { return !windowGeometry(QStringLiteral("Tellmora")).isEmpty(); }, 20000))
      << host.output().toStdString();
  for (int i = 1; i <= 6; ++i) {
    HostProcess sender(runtime.path());
    sender.start({QStringLiteral("--link"), QStringLiteral("tellmora://10000000%1").arg(i)});
    ASSERT_TRUE(pumpUntil([&] { return sender.finished(); }, 20000));
  }
  // Each window takes its restored frame once it runs: all six end up whole
  // on the screen.
  const QRect screen(0, 0, 1920, 1080);
  std::vector<std::optional<QRect>> frames(6);
  const bool allOnScreen = pumpUntil(
      [&] {
        bool all = true;
        for (int i = 1; i <= 6; ++i) {
          auto& frame = frames[static_cast<size_t>(i - 1)];
          frame =
              windowTitled(QStringLiteral("10000000%1[^\"]* - Remote Desktop - Tellmora").arg(i));
          all = all && frame && screen.contains(*frame);
        }
        return all;
      },
      20000);
  for (int i = 1; i <= 6; ++i) {
    const auto& frame = frames[static_cast<size_t>(i - 1)];
    ASSERT_TRUE(frame.has_value()) << "no window " << i << "\n" << host.output().toStdString();
    EXPECT_TRUE(screen.contains(*frame))
        << "window " << i << " at " << frame->x() << "," << frame->y() << " " << frame->width()
        << "x" << frame->height();
  }
  EXPECT_TRUE(allOnScreen);
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
      screenshotPath(QStringLiteral("host_six_windows")), "PNG"));
}

// "Move tab to new window" opens the new window one step (30) right of and
// below the old one; it opened on top of it, where the peer's frame was.
TEST_F(HostWindowsEndToEndTest, AMovedTabsWindowOpensBesideTheOldOne) {
  HostProcess host(runtime.path());
  host.start({});
  ASSERT_TRUE(
      pumpUntil([&] { return !windowGeometry(QStringLiteral("Tellmora")).isEmpty(); }, 20000))
      << host.output().toStdString();
  const auto handOver = [&](const char* link) {
    HostProcess sender(runtime.path());
    sender.start({QStringLiteral("--link"), QString::fromLatin1(link)});
    return pumpUntil([&] { return sender.finished(); }, 20000);
  };
  // Where the first tab starts, while it is the only one.
  ASSERT_TRUE(handOver("tellmora://100000001"));
  int firstStart = -1;
  ASSERT_TRUE(pumpUntil(
      [&] {
        const auto frame = windowEndingWith(QStringLiteral(" - Remote Desktop - Tellmora"));
        return frame && (firstStart = selectedTab(*frame).first) >= 0;
      },
      20000))
      << host.output().toStdString();
  // One window with both tabs, the second selected once its host name shows.
  ASSERT_TRUE(handOver("tellmora://100000002"));
  const QString second = QStringLiteral("100000002@peer-host - Remote Desktop - Tellmora");
  std::optional<QRect> old;
  ASSERT_TRUE(pumpUntil([&] { return (old = windowEndingWith(second)).has_value(); }, 20000))
      << host.output().toStdString();
  // As a user who looks before moving the tab: the old window's frame is
  // saved by then.
  ASSERT_TRUE(
      pumpUntil([&] { return host.output().contains(QStringLiteral("Saving frame: 1:")); }, 20000))
      << host.output().toStdString();
  // The tab's menu (a window that was not there before, taller than a
  // tooltip), from a right click on the second tab once the screen shows it
  // selected: the title names it before the tab row is drawn again, and a
  // click then opened the first tab's menu. Its second entry moves the tab.
  const auto before = untitledWindows();
  std::optional<QRect> menu;
  QElapsedTimer sinceTry;
  const bool menuOpened = pumpUntil(
      [&] {
        for (const auto& [id, frame] : untitledWindows()) {
          if (!before.contains(id) && frame.width() > 50 && frame.height() > 50) menu = frame;
        }
        if (menu) return true;
        if (!sinceTry.isValid() || sinceTry.elapsed() > 1500) {
          if (const auto [start, end] = selectedTab(*old); start > firstStart && end > 78) {
            EXPECT_TRUE(moveTo(old->x() + end - 60, old->y() + 14));
            EXPECT_TRUE(clickAt(old->x() + end - 40, old->y() + 14, 3));
          }
          sinceTry.start();
        }
        return false;
      },
      20000);
  if (!menuOpened) {
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
        screenshotPath(QStringLiteral("host_no_tab_menu")), "PNG"));
  }
  ASSERT_TRUE(menuOpened) << host.output().right(3000).toStdString();
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
      screenshotPath(QStringLiteral("host_tab_menu")), "PNG"));
  EXPECT_TRUE(clickAt(menu->x() + 40, menu->y() + 36));
  // The old window keeps the first tab; the new one shows the second.
  std::optional<QRect> moved;
  ASSERT_TRUE(pumpUntil(
      [&] {
        return windowEndingWith(QStringLiteral("100000001@peer-host - Remote Desktop - Tellmora"))
                   .has_value() &&
               (moved = windowEndingWith(second)).has_value() && moved->topLeft() != old->topLeft();
      },
      20000))
      << host.output().toStdString();
  EXPECT_EQ(moved->topLeft(), old->topLeft() + QPoint(30, 30));
  EXPECT_EQ(moved->size(), old->size());
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
      screenshotPath(QStringLiteral("host_moved_tab")), "PNG"));
}

// A session window needs a peer id: without one (or with an empty one) it
// is refused with the reason in the log, nothing opens and the host ends.
TEST_F(HostWindowsEndToEndTest, SessionWindowsWithoutAPeerIdOpenNothingAndSayWhy) {
  for (const char* json : {R"({"type":1})", R"({"type":5,"id":""})"}) {
    SCOPED_TRACE(json);
    HostProcess host(runtime.path());
    host.start({QStringLiteral("multi_window"), QStringLiteral("1"), QString::fromLatin1(json)});
    ASSERT_TRUE(pumpUntil([&] { return host.finished(); }, 20000)) << host.output().toStdString();
    EXPECT_EQ(host.exitCode(), 2);
    EXPECT_TRUE(host.output().contains(QStringLiteral(
        "no window for the launch arguments: a session window needs a peer id (\"id\")")))
        << host.output().toStdString();
    EXPECT_FALSE(host.output().contains(QStringLiteral("window 1 opened")));
  }
}

// Links handed to the running host: one over 64 KiB is refused whole (the
// sender hears it), one of exactly 64 KiB arrives whole, with the password
// at its end; a bare scheme, an unknown action and a peer id of 10,000
// digits are logged and open nothing.
TEST_F(HostWindowsEndToEndTest, LinksOverTheLimitAreRefusedWholeAndBadLinksOpenNothing) {
  HostProcess host(runtime.path());
  host.start({});
  ASSERT_TRUE(
      pumpUntil([&] { return !windowGeometry(QStringLiteral("Tellmora")).isEmpty(); }, 20000))
      << host.output().toStdString();
  const auto handOver = [&](const QString& link, int* exitCode = nullptr, QString* said = nullptr) {
    HostProcess sender(runtime.path());
    sender.start({QStringLiteral("--link"), link});
    const bool ended = pumpUntil([&] { return sender.finished(); }, 20000);
    if (exitCode) *exitCode = sender.exitCode();
    if (said) *said = sender.output();
    return ended;
  };
  const QString head = QStringLiteral("tellmora://987654321?x=");
  const QString tail = QStringLiteral("&password=s3cret&relay=1");
  const auto linkOf = [&](qsizetype bytes) {
    return head + QString(bytes - head.size() - tail.size(), u'a') + tail;
  };

  int exitCode = -1;
  QString said;
  ASSERT_TRUE(handOver(linkOf(64 * 1024 + 1), &exitCode, &said));
  EXPECT_EQ(exitCode, 1);
  EXPECT_TRUE(said.contains(QStringLiteral("the running host refused the link as too long")))
      << said.toStdString();
  EXPECT_TRUE(pumpUntil([&] {
    return host.output().contains(
        QStringLiteral("a handed link is longer than 65536 bytes; dropped whole"));
  })) << host.output().right(2000).toStdString();

  for (const QString& bad :
       {QStringLiteral("tellmora:"), QStringLiteral("tellmora://frobnicate/12345"),
        QStringLiteral("tellmora://") + QString(10000, u'7')}) {
    ASSERT_TRUE(handOver(bad, &exitCode));
    EXPECT_EQ(exitCode, 0);
  }
  const QString atLimit = linkOf(64 * 1024);
  ASSERT_TRUE(handOver(atLimit, &exitCode));
  EXPECT_EQ(exitCode, 0);
  // The whole link arrived: what ends it is there, the password masked.
  const QString shown = QStringLiteral("uni links received: ") + head +
                        QString(atLimit.size() - head.size() - tail.size(), u'a') +
                        QStringLiteral("&password=***&relay=1");
  EXPECT_TRUE(pumpUntil([&] { return host.output().contains(shown); }))
      << host.output().right(2000).toStdString();
  ASSERT_TRUE(pumpUntil(
      [&] { return windowEndingWith(QStringLiteral(" - Remote Desktop - Tellmora")).has_value(); },
      20000));
  // The links before it opened nothing: its window is the only session window.
  const QString log = host.output();
  EXPECT_TRUE(log.contains(QStringLiteral("Link not handled: tellmora:")))
      << log.right(3000).toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Link not handled: tellmora://frobnicate/12345")));
  EXPECT_TRUE(log.contains(QStringLiteral("Link arguments not handled (peer id too long)")));
  EXPECT_EQ(log.count(QRegularExpression(QStringLiteral("window \\d+ opened"))), 1)
      << log.right(3000).toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("s3cret")));
}

// Under a window manager (openbox) a session window has one title row, its
// own: it is frameless like the main window, so the manager adds no frame
// (and no second title row) around it.
TEST_F(HostWindowsEndToEndTest, ASessionWindowHasOneTitleRowUnderAWindowManager) {
  const auto frameExtents = [](const QString& windowId) {
    QProcess prop;
    prop.start(QStringLiteral("xprop"),
               {QStringLiteral("-id"), windowId, QStringLiteral("_NET_FRAME_EXTENTS")});
    prop.waitForFinished(5000);
    return QString::fromUtf8(prop.readAllStandardOutput()).trimmed();
  };
  const auto windowIdOf = [](const QString& suffix) {
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    info.waitForFinished(5000);
    const QRegularExpression line(
        QStringLiteral("(0x[0-9a-f]+) \"[^\"]*%1\":").arg(QRegularExpression::escape(suffix)));
    const auto match = line.match(QString::fromUtf8(info.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1) : QString();
  };
  QProcess manager;
  manager.start(QStringLiteral("openbox"), {});
  ASSERT_TRUE(manager.waitForStarted(5000)) << "openbox is not installed (scripts/install-deps)";
  // The manager runs once it owns the screen's selection.
  ASSERT_TRUE(pumpUntil(
      [] {
        QProcess prop;
        prop.start(QStringLiteral("xprop"),
                   {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        prop.waitForFinished(5000);
        return QString::fromUtf8(prop.readAllStandardOutput())
            .contains(QStringLiteral("window id"));
      },
      20000));
  HostProcess host(runtime.path());
  host.start({QStringLiteral("multi_window"), QStringLiteral("1"),
              QStringLiteral(R"({"type":1,"id":"987654321"})")});
  QString id;
  ASSERT_TRUE(pumpUntil(
      [&] { return !(id = windowIdOf(QStringLiteral("Remote Desktop - Tellmora"))).isEmpty(); },
      20000))
      << host.output().toStdString();
  // The manager has taken the window in once it set the frame's extents.
  QString extents;
  ASSERT_TRUE(
      pumpUntil([&] { return (extents = frameExtents(id)).contains(QLatin1Char('=')); }, 20000))
      << extents.toStdString();
  EXPECT_EQ(extents, QStringLiteral("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"));
  // Its own title row is at the top of what shows: the red close dot.
  const auto absolute = [&](const char* what) {
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    info.waitForFinished(5000);
    const auto match =
        QRegularExpression(
            QStringLiteral("Absolute upper-left %1:\\s+(-?\\d+)").arg(QLatin1String(what)))
            .match(QString::fromUtf8(info.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
  };
  EXPECT_TRUE(pumpUntil(
      [&] {
        const QRgb dot = screenPixel(absolute("X") + 18, absolute("Y") + 14);
        return qRed(dot) > 230 && qGreen(dot) < 120;
      },
      20000));
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
      screenshotPath(QStringLiteral("host_session_under_openbox")), "PNG"));
  host.terminate();
  EXPECT_TRUE(pumpUntil([&] { return host.finished(); }, 20000));
  manager.terminate();
  if (!manager.waitForFinished(5000)) manager.kill();
}

}  // namespace
