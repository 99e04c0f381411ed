/*
 * Wraps the core's translation and build queries so that an exception from the core becomes a log
 * line and a usable value. Answers are stored in the window's context, so windows do not share
 * them. translate gets its locale through localeName, while the locale functions at the end work
 * from a fixed list and need no window.
 */
#include "common/translate.h"

#include "bridge/core_errors.h"
#include "bridge/platform_ffi.h"
#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"
#include "common/common_log.h"

#include <QStringList>

#include <exception>

namespace tellmora::common {

namespace {

// Call this only inside a catch block: std::current_exception() is null when no exception is being
// handled.
void logFailure(const char* what) {
  qCDebug(lcCommon).noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                                     bridge::describe_error(std::current_exception());
}

}  // namespace

QString translate(bridge::WindowContext& ctx, const QString& text) {
  const QString separator = QStringLiteral(": ");
  if (text.startsWith(QLatin1String("Failed to")) && text.contains(separator)) {
    QStringList pieces = text.split(separator);
    // The recursion ends after one level, because a piece cut at each separator can't contain one.
    // A trailing separator yields an empty last piece, which is sent to the core as well.
    for (QString& piece : pieces) piece = translate(ctx, piece);
    return pieces.join(separator);
  }
  try {
    return ctx.platformFfi().translate(text, localeName(ctx));
  } catch (const std::exception&) {
    logFailure("translate");
    return text;
  }
}

bool isCustomClient(bridge::WindowContext& ctx) {
  // The optional tells "not asked yet" from a stored false, so a false answer is not asked for
  // again.
  if (!ctx.cachedIsCustomClient) {
    try {
      ctx.cachedIsCustomClient = ctx.bind().isCustomClient();
    } catch (const std::exception&) {
      logFailure("is_custom_client");
      return false;
    }
  }
  return *ctx.cachedIsCustomClient;
}

QString appName(bridge::WindowContext& ctx) {
  if (ctx.cachedAppName.isEmpty()) {
    try {
      ctx.cachedAppName = ctx.bind().mainGetAppNameSync();
    } catch (const std::exception&) {
      logFailure("main_get_app_name_sync");
    }
  }
  return ctx.cachedAppName;
}

QString localeName(bridge::WindowContext& ctx) {
  if (!ctx.cachedLocaleName) ctx.cachedLocaleName = ctx.deviceInfo().localeName();
  return *ctx.cachedLocaleName;
}

QList<QLocale> supportedLocales() {
  return {QLocale(QLocale::Persian, QLocale::Iran),
          QLocale(QLocale::English, QLocale::UnitedStates)};
}

std::optional<QLocale> supportedLocaleOf(const QString& lang) {
  for (const QLocale& locale : supportedLocales()) {
    // The comparison is exact and covers the language code alone: "fa" matches, "FA" and "fa_IR"
    // do not.
    if (QLocale::languageToCode(locale.language()) == lang) return locale;
  }
  return std::nullopt;
}

std::optional<Qt::LayoutDirection> layoutDirectionOf(const QString& lang) {
  const auto locale = supportedLocaleOf(lang);
  if (!locale) return std::nullopt;
  return locale->textDirection();
}

}  // namespace tellmora::common
