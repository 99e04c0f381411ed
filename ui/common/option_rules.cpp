/*
 * Turns option text into a bool and back by the key's family, and wraps the window binding's
 * option calls in those two conversions. Reads fetch text through ctx.bind() and pass it to
 * option2bool; writes run bool2option first and hand its text to the matching setter. The text of
 * a default choice depends on isCustomClient(ctx), so one bool can be stored differently in two
 * builds and still read back alike. Both conversions must sort keys into families the same way, or
 * a stored default could come back inverted.
 */
#include "common/option_rules.h"

#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"
#include "common/translate.h"

namespace tellmora::common {

namespace {

bool isEnableFamily(const QString& key) { return key.startsWith(QLatin1String("enable-")); }

bool isAllowFamily(const QString& key) {
  return key.startsWith(QLatin1String("allow-")) || key == QLatin1String("stop-service") ||
         key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay");
}

// The punch keys are stored as "Y"/"N" in every build.
bool isPunchKey(const QString& key) {
  return key == QLatin1String("enable-udp-punch") || key == QLatin1String("enable-ipv6-punch");
}

QString yes() { return QStringLiteral("Y"); }
QString no() { return QStringLiteral("N"); }

// The null QString of a plain build compares equal to "", so option2bool treats it as not set.
QString forCustomClient(bridge::WindowContext& ctx, const char* value) {
  return isCustomClient(ctx) ? QString::fromLatin1(value) : QString();
}

}  // namespace

// Only the exact text flips a family's default: "n" still reads true under "enable-", and "y"
// still reads false under "allow-".
bool option2bool(const QString& key, const QString& value) {
  if (isEnableFamily(key)) return value != no();
  if (isAllowFamily(key)) return value == yes();
  return value != no();
}

QString bool2option(bridge::WindowContext& ctx, const QString& key, bool value) {
  // Punch keys skip this branch and reach the last line, which writes "Y" instead of "" for true.
  if (isEnableFamily(key) && !isPunchKey(key)) return value ? defaultOptionYes(ctx) : no();
  if (isAllowFamily(key)) return value ? yes() : defaultOptionNo(ctx);
  return value ? yes() : no();
}

QString defaultOptionYes(bridge::WindowContext& ctx) { return forCustomClient(ctx, "Y"); }
QString defaultOptionNo(bridge::WindowContext& ctx) { return forCustomClient(ctx, "N"); }
QString defaultOptionLang(bridge::WindowContext& ctx) { return forCustomClient(ctx, "default"); }
QString defaultOptionTheme(bridge::WindowContext& ctx) { return forCustomClient(ctx, "system"); }
QString defaultOptionWhitelist(bridge::WindowContext& ctx) { return forCustomClient(ctx, ","); }
QString defaultOptionApproveMode(bridge::WindowContext& ctx) {
  return forCustomClient(ctx, "password-click");
}
QString defaultOptionAccessMode(bridge::WindowContext& ctx) {
  return forCustomClient(ctx, "custom");
}

// key is taken by value because it is used after the suspension, when a caller's temporary may be
// gone.
bridge::Task<bool> mainGetBoolOption(bridge::WindowContext& ctx, QString key) {
  // The reply dies with the window's binding, so resuming means the window lives.
  bridge::Task<QString> call = ctx.bind().mainGetOption(key);
  const QString value = co_await std::move(call);
  co_return option2bool(key, value);
}

bool mainGetBoolOptionSync(bridge::WindowContext& ctx, const QString& key) {
  return option2bool(key, ctx.bind().mainGetOptionSync(key));
}

bool mainGetLocalBoolOptionSync(bridge::WindowContext& ctx, const QString& key) {
  return option2bool(key, ctx.bind().mainGetLocalOption(key));
}

bridge::Task<void> mainSetBoolOption(bridge::WindowContext& ctx, const QString& key, bool value) {
  return ctx.bind().mainSetOption(key, bool2option(ctx, key, value));
}

bridge::Task<void> mainSetLocalBoolOption(bridge::WindowContext& ctx, const QString& key,
                                          bool value) {
  return ctx.bind().mainSetLocalOption(key, bool2option(ctx, key, value));
}

bool isOptionFixed(bridge::WindowContext& ctx, const QString& key) {
  return ctx.bind().mainIsOptionFixed(key);
}

bool isUnlockPinDisabled(bridge::WindowContext& ctx) {
  // Compared with "Y" directly: option2bool would put a "disable-" key in the last family and read
  // an unset one as true.
  return ctx.bind().mainGetBuildinOption(QStringLiteral("disable-unlock-pin")) == yes();
}

bool isChangePermanentPasswordDisabled(bridge::WindowContext& ctx) {
  return ctx.bind().mainGetBuildinOption(QStringLiteral("disable-change-permanent-password")) ==
         yes();
}

bool whitelistNotEmpty(bridge::WindowContext& ctx) {
  // A lone comma is what defaultOptionWhitelist yields for a custom client, so it counts as no
  // list.
  const QString whitelist = ctx.bind().mainGetOptionSync(QStringLiteral("whitelist"));
  return !whitelist.isEmpty() && whitelist != QLatin1String(",");
}

}  // namespace tellmora::common
