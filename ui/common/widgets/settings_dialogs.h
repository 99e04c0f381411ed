// The security tab's dialogs: setting and checking the unlock PIN, and the IP
// whitelist of incoming connections. Shown on the window's global hub's
// dialog manager without a tag; each returns at once (the whitelist dialog
// after reading the option). PINs never reach a log.
//
// GUI thread only.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// Two fields, both starting as `currentPin`, compared after trimming: equal,
// the core sets the PIN (an empty one too); an error key from the core shows
// under the first field. Different, "The confirmation is not identical."
// shows under the second and the core is not asked.
void changeUnlockPinDialog(bridge::WindowContext& window, QString currentPin,
                           std::function<void()> onSuccess);

// One password field; the trimmed text equal to `correctPin` runs onPass and
// closes, anything else shows "Wrong PIN". Attempts are not counted.
void checkUnlockPinDialog(bridge::WindowContext& window, QString correctPin,
                          std::function<void()> onPass);

// The whitelist as its field shows it: empty for the build's default, else
// one entry per line.
QString whitelistFieldText(const QString& stored, const QString& defaultValue);

// A typed whitelist: entries separated by any mix of blanks, commas,
// semicolons and line breaks, each an IPv4 or IPv6 address with an optional
// prefix length. The value to store (entries joined by ","), or the first
// entry that is neither.
struct WhitelistCheck {
  std::optional<QString> value;
  QString invalidEntry;
};
WhitelistCheck checkWhitelist(const QString& text);

// Reads "whitelist", then shows it one entry per line; "OK" stores the
// checked entries (an empty field: "," in a custom client, else ""), "Clear"
// stores that empty value. An invalid entry shows "Invalid IP" and the entry
// under the field and stores nothing. With the option fixed by the build,
// the field is disabled and only "Cancel" is offered. Enter makes a new line.
void changeWhiteList(bridge::WindowContext& window, std::function<void()> onSaved);

}  // namespace tellmora::common
