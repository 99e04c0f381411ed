/*
 * Loads font files into Qt's font database and reports which family to draw texts with. The
 * outcome is kept as a bool property on the holder, and a later call with that holder answers from
 * it, whatever files it is given.
 */
#include "common/widgets/app_fonts.h"

#include "common/theme.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QVariant>

namespace tellmora {

namespace {
Q_LOGGING_CATEGORY(lcFonts, "tellmora.fonts", QtInfoMsg)

constexpr char kLoadedProperty[] = "tellmora.appFonts.bundled";
}  // namespace

QStringList bundledFontFiles() {
  return {QStringLiteral(":/fonts/Vazirmatn-Regular.ttf"),
          QStringLiteral(":/fonts/Vazirmatn-Light.ttf"),
          QStringLiteral(":/fonts/Vazirmatn-Bold.ttf")};
}

AppFonts ensureAppFonts(const QStringList& files, QObject* holder) {
  if (!holder) holder = QCoreApplication::instance();
  const QString bundledFamily = QString::fromLatin1(kBundledFontFamily);
  const QString fallbackFamily = QString::fromLatin1(kFallbackFontFamily);
  if (holder) {
    const QVariant done = holder->property(kLoadedProperty);
    // An unset property reads back as an invalid QVariant, so a stored false also counts as done:
    // a failed load is neither retried nor logged again.
    if (done.isValid()) return {done.toBool(), done.toBool() ? bundledFamily : fallbackFamily};
  }
  bool bundled = false;
  for (const QString& file : files) {
    const int id = QFontDatabase::addApplicationFont(file);
    // The id is -1 when loading fails. One file holding the expected family is enough for success.
    if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(bundledFamily))
      bundled = true;
  }
  if (!bundled) {
    qCWarning(lcFonts).noquote() << "font" << bundledFamily << "not found; texts use"
                                 << fallbackFamily;
    if (!QFontDatabase::families().contains(fallbackFamily)) {
      qCWarning(lcFonts).noquote()
          << "font" << fallbackFamily << "not found either; texts use the system font";
    }
  }
  if (holder) holder->setProperty(kLoadedProperty, bundled);
  return {bundled, bundled ? bundledFamily : fallbackFamily};
}

}  // namespace tellmora
