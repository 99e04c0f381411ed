// The Security tab of the settings: the access mode and its permissions, how
// incoming sessions are approved and which passwords count, and the other
// protections of this machine (LAN discovery, direct IP access, whitelist,
// automatic disconnection, keep-awake, the unlock PIN). An installed program
// opens it locked until the lock card's unlock succeeds.
//
// The rules that decide what shows and what is enabled are plain functions
// below. Loop thread of the window only.
#pragma once

#include "common/observable.h"
#include "desktop/pages/settings_controls.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

class QLineEdit;
class QPushButton;

namespace tellmora::models {
class ServerModel;
}

namespace tellmora::desktop {

enum class AccessMode { custom, full, view };
// "full" and "view", anything else custom.
AccessMode accessModeOf(const QString& stored);
// Full shows every permission ticked, view unticked; custom shows each own.
std::optional<bool> permissionFakeValue(AccessMode mode);

struct ComboKeys {
  QStringList keys;
  QStringList values;  // translation keys
  QString initialKey;
};
// The access-mode drop-down: the default custom key ("custom" in a custom
// client, else ""), "full", "view".
ComboKeys accessModeChoice(AccessMode mode, const QString& customKey);
// The approve-mode drop-down: "password", "click" and the default both key
// ("password-click" in a custom client, else ""); a stored mode outside them
// shows the default.
ComboKeys approveModeChoice(const QString& approveMode, const QString& bothKey);

inline const QString kUseTemporaryPassword = QStringLiteral("use-temporary-password");
inline const QString kUsePermanentPassword = QStringLiteral("use-permanent-password");
inline const QString kUseBothPasswords = QStringLiteral("use-both-passwords");

// What the password controls allow for a verification method.
struct PasswordControls {
  bool methods = false;        // the three method radios
  bool length = false;         // the length radios
  bool numeric = false;        // the numeric one-time password box
  bool showSubButton = false;  // "Set permanent password"
  bool subButton = false;
};
PasswordControls passwordControls(const QString& method, bool unlocked, bool numericFixed,
                                  bool changePermanentDisabled);
// Choosing the permanent method asks for a password first when none is
// stored and changing it is allowed.
bool permanentPasswordFirst(const QString& storedPermanent, bool changePermanentDisabled);

// A decimal number 0..65535 without leading zeros (port and time-out fields).
const QRegularExpression& portPattern();

// A text field of a rebuild: refilled from the store, apply flag cleared.
// Every edit sets the flag; applying clears it and gives the text to store.
class ApplyField {
 public:
  explicit ApplyField(QString stored) : text_(std::move(stored)) {}
  void edit(const QString& text);
  bool applyEnabled(bool fieldEnabled) const { return dirty_ && fieldEnabled; }
  QString apply();
  const QString& text() const { return text_; }
  bool dirty() const { return dirty_; }

 private:
  QString text_;
  bool dirty_ = false;
};

class PasswordCard;

class SafetyTab : public SettingsTabView {
  Q_OBJECT
 public:
  explicit SafetyTab(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  bool locked() const { return locked_.value(); }
  void unlock();

 protected:
  void build(QVBoxLayout* column) override;

 private:
  QWidget* permissions();
  QWidget* more();
  QWidget* optionWithField(const QString& label, const QString& key, const QString& fieldLabel,
                           const QString& fieldKey, const QString& hint);
  QWidget* whitelist();
  QWidget* unlockPin();
  bridge::Task<void> setAccessMode(QString key);

  Observable<bool> locked_{false};
};

// The Password card; follows the window's ServerModel.
class PasswordCard : public QWidget {
  Q_OBJECT
 public:
  PasswordCard(bridge::WindowContext& ctx, models::ServerModel& server, bool unlocked,
               QWidget* parent = nullptr);
  void rebuild();
  bridge::Task<void> chooseMethod(QString method);
  bridge::Task<void> chooseLength(QString length);

 private:
  bridge::WindowContext& ctx_;
  QPointer<models::ServerModel> server_;
  bool unlocked_;
  QPointer<QWidget> content_;
};

}  // namespace tellmora::desktop
