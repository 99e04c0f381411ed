// Translation of every user-visible text, and the values of the build the
// translation helpers ask the core for once per window.
//
// Contract:
//  - Loop thread of the window only. The core's binding must exist for the
//    core to be asked; without it (or when a call fails) the helpers log and
//    fall back: translate gives the text unchanged, isCustomClient false and
//    appName "" — neither fallback is kept, so the core is asked again.
//  - The values are kept on the WindowContext: the custom-client flag from
//    its first answer on, the application name from its first non-empty
//    answer on, the locale name from its first read.
#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// The core's translation of `text` for the window's locale. A text that
// begins with "Failed to" and contains ": " is translated piece by piece
// between the ": " separators and joined again.
QString translate(bridge::WindowContext& ctx, const QString& text);

// The core's is_custom_client, asked once.
bool isCustomClient(bridge::WindowContext& ctx);
// The core's application name (main_get_app_name_sync), asked until non-empty.
QString appName(bridge::WindowContext& ctx);
// The platform's locale name (e.g. "en_US"), read once.
QString localeName(bridge::WindowContext& ctx);

// The locales the application declares: Persian of Iran, then English of the
// United States.
QList<QLocale> supportedLocales();

// The first supported locale whose language code is `lang` (the local option
// "lang"); none for any other text, the empty one included.
std::optional<QLocale> supportedLocaleOf(const QString& lang);

// The layout direction of a window whose "lang" is `lang`: the text direction
// of its supported locale; none (the toolkit's default) without one.
std::optional<Qt::LayoutDirection> layoutDirectionOf(const QString& lang);

}  // namespace tellmora::common
