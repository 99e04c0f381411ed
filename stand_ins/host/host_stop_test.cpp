// The host program with a terminal window: its first shell opens at least
// 20x5; stopped by a signal while the window holds its session, it ends with
// 128 + SIGTERM, and (in a sanitizer build) nothing the session held is left
// behind, so no leak is reported.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#ifndef TELLMORA_HOST_PATH
#define TELLMORA_HOST_PATH ""
#endif

namespace {

// Reads what the host printed until `done` holds or `ms` pass.
bool readUntil(QProcess& process, QString& output, const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    process.waitForReadyRead(50);
    output += QString::fromUtf8(process.readAll());
  }
  return true;
}

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "standin_host_stop_test";
  static char* argv[] = {name, nullptr};
  static auto* application = new QCoreApplication(argc, argv);
  return *application;
}

TEST(HostStop, ASigtermWithAnOpenTerminalEndsWith143AndLeavesNothingBehind) {
  app();
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcess host;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  host.setProcessEnvironment(env);
  host.setProcessChannelMode(QProcess::MergedChannels);
  host.start(QString::fromUtf8(TELLMORA_HOST_PATH),
             {QStringLiteral("multi_window"), QStringLiteral("1"),
              QStringLiteral(R"({"type":5,"id":"987654321"})")});
  ASSERT_TRUE(host.waitForStarted(10000));
  QString output;
  // The shell is open on the simulated peer: the terminal's session is live.
  ASSERT_TRUE(readUntil(
      host, output,
      [&] { return output.contains(QStringLiteral("Terminal opened response: success=true")); },
      60000))
      << output.toStdString();
  // The first shell opened at a size of at least 20x5, never the sliver the
  // view reports before its window is laid out.
  const auto opened =
      QRegularExpression(QStringLiteral(R"(Opening terminal 1, .*size: (\d+)x(\d+))"))
          .match(output);
  ASSERT_TRUE(opened.hasMatch()) << output.toStdString();
  EXPECT_GE(opened.captured(1).toInt(), 20);
  EXPECT_GE(opened.captured(2).toInt(), 5);
  host.terminate();  // SIGTERM
  ASSERT_TRUE(readUntil(
      host, output, [&] { return host.state() == QProcess::NotRunning; }, 60000))
      << output.toStdString();
  output += QString::fromUtf8(host.readAll());
  EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.exitCode(), 128 + SIGTERM) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("LeakSanitizer"))) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("AddressSanitizer"))) << output.toStdString();
}

}  // namespace
