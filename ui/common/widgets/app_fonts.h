// The bundled font files (Regular, Light, Bold of the themes' family), read
// from the App's resources into the application's font database.
//
// Registering fonts is process-wide in the toolkit, so it happens once per
// process whichever window asks first; the once-flag is a property of
// `holder` (the application object unless a test passes its own). When no
// bundled file loads, the themes' fallback family draws the texts, and that
// is logged once. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace tellmora {

struct AppFonts {
  bool bundled = false;  // at least one bundled file was registered
  QString family;        // the family the texts are drawn in
};

// ":/fonts/Vazirmatn-Regular.ttf", "-Light", "-Bold".
QStringList bundledFontFiles();

AppFonts ensureAppFonts(const QStringList& files = bundledFontFiles(), QObject* holder = nullptr);

}  // namespace tellmora
