// Option rules: how option text reads as a bool and back, the values a build
// stores for an option's default, and typed shortcuts for boolean options
// through the core.
//
// Options are text. "Y" and "N" are the booleans; "" means not set, and what
// it reads as depends on the key's family:
//   key                                                  "" reads
//   begins with "enable-"                                true
//   begins with "allow-", or "stop-service",             false
//     "direct-server", "force-always-relay"
//   any other key                                        true
// A build that is not a custom client stores "" for a family's default value
// (true for "enable-", false for "allow-"); a custom client stores "Y"/"N".
// "enable-udp-punch" and "enable-ipv6-punch" are always stored as "Y"/"N".
// For every key and b, option2bool(key, bool2option(ctx, key, b)) == b.
// No helper checks the key: an unknown key falls into the last family.
//
// Loop thread of the window only. The core calls fail as the binding's do
// (see bridge/quorvex_impl.h); the asynchronous ones complete on the window's
// loop and die with the window's binding.
#pragma once

#include "bridge/task.h"

#include <QString>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

bool option2bool(const QString& key, const QString& value);
QString bool2option(bridge::WindowContext& ctx, const QString& key, bool value);

// Stored value of a default choice: the text for a custom client, "" otherwise.
QString defaultOptionYes(bridge::WindowContext& ctx);          // "Y"
QString defaultOptionNo(bridge::WindowContext& ctx);           // "N"
QString defaultOptionLang(bridge::WindowContext& ctx);         // "default"
QString defaultOptionTheme(bridge::WindowContext& ctx);        // "system"
QString defaultOptionWhitelist(bridge::WindowContext& ctx);    // ","
QString defaultOptionApproveMode(bridge::WindowContext& ctx);  // "password-click"
QString defaultOptionAccessMode(bridge::WindowContext& ctx);   // "custom"

// main_get_option, main_get_option_sync, main_get_local_option through option2bool.
bridge::Task<bool> mainGetBoolOption(bridge::WindowContext& ctx, QString key);
bool mainGetBoolOptionSync(bridge::WindowContext& ctx, const QString& key);
bool mainGetLocalBoolOptionSync(bridge::WindowContext& ctx, const QString& key);
// main_set_option / main_set_local_option of bool2option's text.
bridge::Task<void> mainSetBoolOption(bridge::WindowContext& ctx, const QString& key, bool value);
bridge::Task<void> mainSetLocalBoolOption(bridge::WindowContext& ctx, const QString& key,
                                          bool value);

// The build fixes this option: it cannot be changed.
bool isOptionFixed(bridge::WindowContext& ctx, const QString& key);
// Built-in options "disable-unlock-pin" / "disable-change-permanent-password" are "Y".
bool isUnlockPinDisabled(bridge::WindowContext& ctx);
bool isChangePermanentPasswordDisabled(bridge::WindowContext& ctx);
// The option "whitelist" is neither "" nor ",".
bool whitelistNotEmpty(bridge::WindowContext& ctx);

}  // namespace tellmora::common
