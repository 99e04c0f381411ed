/*
 * Runs the font loader with the bundled files and with paths that don't exist, while a FontLog
 * counts the missing-font warnings. Each test has its own holder, so a result remembered in one
 * can't answer for the other.
 */
#include "common/widgets/app_fonts.h"

#include "testing/screenshot.h"

#include <QRawFont>

#include <gtest/gtest.h>

namespace tellmora {
namespace {

using tellmora::testing::guiApp;

// Counts the warnings of the font loader while it lives.
class FontLog {
 public:
  FontLog() {
    // Set before the handler goes in and cleared after the old one is back, so the static handler
    // has an object to count on. The pointer is shared, so only one FontLog may live at a time.
    current() = this;
    previous_ = qInstallMessageHandler(&FontLog::handle);
  }
  ~FontLog() {
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  int missing() const { return missing_; }

 private:
  static FontLog*& current() {
    static FontLog* log = nullptr;
    return log;
  }
  // Counts only the warning that names the bundled family; the one about a missing fallback
  // doesn't. Nothing is passed on to the previous handler.
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (current() && message.contains(QStringLiteral("Vazirmatn")) &&
        message.contains(QStringLiteral("not found")))
      ++current()->missing_;
  }
  QtMessageHandler previous_ = nullptr;
  int missing_ = 0;
};

TEST(AppFontsTest, BundledFilesComeFromTheLibrarysResources) {
  guiApp();
  for (const QString& file : bundledFontFiles()) {
    QRawFont raw(file, 14);
    EXPECT_TRUE(raw.isValid()) << file.toStdString();
    EXPECT_EQ(raw.familyName(), QStringLiteral("Vazirmatn")) << file.toStdString();
  }
  QObject holder;
  FontLog log;
  const AppFonts fonts = ensureAppFonts(bundledFontFiles(), &holder);
  EXPECT_TRUE(fonts.bundled);
  EXPECT_EQ(fonts.family, QStringLiteral("Vazirmatn"));
  EXPECT_EQ(log.missing(), 0);
}

TEST(AppFontsTest, WithoutTheFilesTheFallbackIsUsedAndLoggedOnce) {
  guiApp();
  QObject holder;
  FontLog log;
  const QStringList gone = {QStringLiteral(":/fonts/none.ttf"),
                            QStringLiteral("/nonexistent/Vazirmatn-Bold.ttf")};
  const AppFonts first = ensureAppFonts(gone, &holder);
  const AppFonts second = ensureAppFonts(gone, &holder);
  EXPECT_FALSE(first.bundled);
  EXPECT_EQ(first.family, QStringLiteral("DejaVu Sans"));
  EXPECT_FALSE(second.bundled);
  EXPECT_EQ(log.missing(), 1);
}

}  // namespace
}  // namespace tellmora
