/*
 * Builds the Security tab: a lock card, then permissions, passwords and further options that stay
 * blocked until the tab is unlocked. Rows take their values and enabled state when they are made,
 * so an unlock or a change that affects other rows builds the tab again instead of patching it.
 * The password card follows the server model instead: a choice is written to the model, the model
 * is reread, and its changed signal rebuilds the card. Writes run as spawned coroutines, and
 * callbacks hold guarded pointers, because a rebuild can delete their widgets while a dialog or a
 * write is still open.
 */
#include "desktop/pages/settings_safety.h"

#include "bridge/alive.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/option_rules.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "common/widgets/setting_widgets.h"
#include "common/widgets/settings_dialogs.h"
#include "common/widgets/widget_look.h"
#include "desktop/pages/set_password_dialog.h"
#include "models/model.h"
#include "models/server_model.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tellmora::desktop {

using bridge::Task;

namespace {

const QString kAccessMode = QStringLiteral("access-mode");
const QString kApproveMode = QStringLiteral("approve-mode");
const QString kNumeric = QStringLiteral("allow-numeric-one-time-password");

// A failed read is logged and counts as not fixed, so one bad answer does not stop the tab from
// being built.
bool fixedOption(bridge::WindowContext& ctx, const QString& key) {
  return bridge::orLog("[Settings] main_is_option_fixed", false,
                       [&] { return common::isOptionFixed(ctx, key); });
}

// A failed read gives an empty text, which the callers treat like an option that was never set;
// accessModeOf, for one, makes it custom.
QString optionText(bridge::WindowContext& ctx, const QString& key) {
  return bridge::orLog("[Settings] main_get_option_sync", QString(),
                       [&] { return ctx.bind().mainGetOptionSync(key); });
}

bool installed(bridge::WindowContext& ctx) {
  return bridge::orLog("[Settings] main_is_installed", false,
                       [&] { return ctx.bind().mainIsInstalled(); });
}

// When the theme gives no colour for this state, the style sheet is emptied, which leaves the
// label its normal colour.
void greyed(bridge::WindowContext& ctx, QLabel* label, bool enabled) {
  const auto colour = common::disabledTextColor(ctx, enabled);
  label->setStyleSheet(colour ? QStringLiteral("color: %1;").arg(common::look::css(*colour))
                              : QString());
}

// A row whose tap (anywhere on it) runs an action while it is active.
class TapRow : public QWidget {
 public:
  // The active state is fixed for the life of the row; a change of the lock needs a new row, which
  // the tab's rebuild makes.
  TapRow(std::function<void()> onTap, bool active) : onTap_(std::move(onTap)), active_(active) {}

 protected:
  // Accepting the press makes Qt deliver the matching release to this row instead of passing the
  // press on to its parent.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  // The action runs on release and only inside the row, so a press that is dragged off the row is
  // cancelled.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (active_ && onTap_ && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
      onTap_();
    }
  }

 private:
  std::function<void()> onTap_;
  bool active_;
};

// A check box over a value the row keeps itself (the box follows a callback,
// not a click): the box, then the label, 10 from the start.
TapRow* checkRow(bridge::WindowContext& ctx, const QString& name, const QString& label,
                 bool checked, bool boxEnabled, bool unlocked,
                 std::function<void(QCheckBox*)> onTap, QWidget* extra = nullptr) {
  auto* box = new QCheckBox;
  auto boxPtr = QPointer<QCheckBox>(box);
  // The box is made before the row because the row's tap needs it. The guarded pointer covers a
  // tap that comes when the box is already gone.
  auto* row = new TapRow(
      [boxPtr, onTap] {
        if (boxPtr) onTap(boxPtr);
      },
      unlocked);
  row->setObjectName(name);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(10, 0, 0, 0);
  line->setSpacing(5);
  box->setParent(row);
  box->setChecked(checked);
  // Only the box follows boxEnabled. The row goes by the lock alone, so with a fixed option a tap
  // on the label still runs onTap.
  box->setEnabled(boxEnabled);
  // The box takes its own clicks, so the row's tap does not see them and they are handled here. Qt
  // has already flipped the box when clicked arrives: for an unset PIN it went from off to on, and
  // the line below puts it back to off until onTap's callback knows the result. setChecked does
  // not emit clicked, so this cannot loop.
  QObject::connect(box, &QCheckBox::clicked, row, [boxPtr, onTap] {
    if (!boxPtr) return;
    boxPtr->setChecked(!boxPtr->isChecked());  // the dialog decides
    onTap(boxPtr);
  });
  line->addWidget(box);
  if (extra) line->addWidget(extra);
  auto* text = new QLabel(common::translate(ctx, label), row);
  text->setWordWrap(true);
  greyed(ctx, text, unlocked);
  line->addWidget(text, 1);
  return row;
}

// Key and value are taken by value because the coroutine goes on after the caller's texts are
// gone. A failure ends here as a report and does not reach the spawner.
Task<void> storeOption(bridge::WindowContext& ctx, QString key, QString value) {
  try {
    Task<void> write = ctx.bind().mainSetOption(key, value);
    co_await std::move(write);
  } catch (...) {
    reportOptionWriteFailure(ctx, key, std::current_exception());
  }
}

// The model is checked when the coroutine runs, not when the box was clicked; if it is gone by
// then, nothing happens.
Task<void> switchNumeric(QPointer<models::ServerModel> model) {
  if (!model) co_return;
  Task<void> switched = model->switchAllowNumericOneTimePassword();
  co_await std::move(switched);
}

}  // namespace

// Any text other than "full" and "view", the empty one included, means custom.
AccessMode accessModeOf(const QString& stored) {
  if (stored == QLatin1String("full")) return AccessMode::full;
  if (stored == QLatin1String("view")) return AccessMode::view;
  return AccessMode::custom;
}

// Full and view give one value for all permission boxes, on or off, whatever is stored under their
// own keys. Custom gives none, which leaves each box to its own option.
std::optional<bool> permissionFakeValue(AccessMode mode) {
  switch (mode) {
    case AccessMode::full:
      return true;
    case AccessMode::view:
      return false;
    case AccessMode::custom:
      break;
  }
  return std::nullopt;
}

ComboKeys accessModeChoice(AccessMode mode, const QString& customKey) {
  ComboKeys choice;
  // Keys and values are matched by position, so a new mode must be added at the same place in both
  // lists.
  choice.keys = {customKey, QStringLiteral("full"), QStringLiteral("view")};
  choice.values = {QStringLiteral("Custom"), QStringLiteral("Full Access"),
                   QStringLiteral("Screen Share")};
  choice.initialKey = mode == AccessMode::full   ? QStringLiteral("full")
                      : mode == AccessMode::view ? QStringLiteral("view")
                                                 : QString();
  return choice;
}

ComboKeys approveModeChoice(const QString& approveMode, const QString& bothKey) {
  ComboKeys choice;
  choice.keys = {QStringLiteral("password"), QStringLiteral("click"), bothKey};
  choice.values = {QStringLiteral("Accept sessions via password"),
                   QStringLiteral("Accept sessions via click"),
                   QStringLiteral("Accept sessions via both")};
  // An empty or unknown stored mode is shown as both: "click" stays "click", while "" gives
  // bothKey.
  choice.initialKey = choice.keys.contains(approveMode) ? approveMode : bothKey;
  return choice;
}

// Length and numeric belong to the one-time password and the sub button to the permanent one, so
// using both passwords enables all three. With only the permanent password, unlocked, length and
// numeric are off and the sub button is on. A forbidden change hides the button, while the lock
// merely disables it.
PasswordControls passwordControls(const QString& method, bool unlocked, bool numericFixed,
                                  bool changePermanentDisabled) {
  PasswordControls c;
  c.methods = unlocked;
  c.length = unlocked && method != kUsePermanentPassword;
  c.numeric = c.length && !numericFixed;
  c.showSubButton = !changePermanentDisabled;
  c.subButton = unlocked && method != kUseTemporaryPassword;
  return c;
}

// Asks for a password first only when none is stored and one may be set. Where changing it is
// forbidden the dialog would lead nowhere, so the method is then switched directly.
bool permanentPasswordFirst(const QString& storedPermanent, bool changePermanentDisabled) {
  return storedPermanent.isEmpty() && !changePermanentDisabled;
}

// Matches 0 to 65535 without leading zeros, one alternative per range: 60000 to 64999 by
// 6[0-4]\d{3}, 65500 to 65529 by 655[0-2]\d, the last six by 6553[0-5]. So "65535" and "0" match,
// "65536" and "080" do not. The static keeps one compiled pattern for all fields.
const QRegularExpression& portPattern() {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$)"));
  return pattern;
}

// Any edit counts as a change, even one that ends at the stored text again, so the field needs no
// comparison with the core.
void ApplyField::edit(const QString& text) {
  text_ = text;
  dirty_ = true;
}

// Clears the mark as it hands out the text, before any write has finished; only another edit sets
// it again.
QString ApplyField::apply() {
  dirty_ = false;
  return text_;
}

SafetyTab::SafetyTab(bridge::WindowContext& ctx, QWidget* parent) : SettingsTabView(ctx, parent) {
  setObjectName(QStringLiteral("settings-safety"));
  // The lock must be set before rebuild(), because the rows read it while they are built. The call
  // belongs in this constructor: during the base class's one, the virtual build() would not yet
  // reach this class.
  locked_.set(installed(ctx_));
  rebuild();
}

void SafetyTab::unlock() {
  locked_.set(false);
  rebuild();
}

// The lock card goes straight into the column and the other cards go under the guard, so that
// unlocking stays possible while the guard holds back mouse and keys from everything below it.
void SafetyTab::build(QVBoxLayout* column) {
  column->addWidget(new LockCard(ctx_, locked_, QStringLiteral("Unlock Security Settings"),
                                 bridge::whileAlive(this, [this] { unlock(); })));
  auto* cards = new QWidget;
  auto* inner = new QVBoxLayout(cards);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  inner->addWidget(permissions());
  // The password state lives on the window's global hub.
  if (const auto hub = models::globalFFI(ctx_); hub && hub->serverModel) {
    inner->addWidget(new PasswordCard(ctx_, *hub->serverModel, !locked_.value()));
  }
  inner->addWidget(more());
  auto* guard = new common::PreventMouseKey(cards);
  guard->setObjectName(QStringLiteral("settings-safety-cards"));
  guard->setBlocked(locked_.value());
  column->addWidget(guard);
}

QWidget* SafetyTab::permissions() {
  bridge::WindowContext& ctx = ctx_;
  const bool unlocked = !locked_.value();
  const AccessMode mode = accessModeOf(optionText(ctx, kAccessMode));
  // The key for custom comes from the build's default, so choosing Custom writes that key rather
  // than a fixed word.
  const ComboKeys choice = accessModeChoice(mode, common::defaultOptionAccessMode(ctx));
  QStringList values;
  for (const QString& v : choice.values) values << common::translate(ctx, v);
  auto* combo = new common::ComboBox(
      ctx, choice.keys, values, choice.initialKey,
      bridge::whileAlive(
          this, [this](const QString& key) { bridge::spawn(setAccessMode(key), "access mode"); }),
      unlocked && !fixedOption(ctx, kAccessMode));
  combo->setObjectName(QStringLiteral("settings-access-mode"));
  std::vector<QWidget*> rows{indented(combo, 15, true)};
  const std::pair<const char*, const char*> boxes[] = {
      {"Enable keyboard/mouse", "enable-keyboard"},
      {"Enable clipboard", "enable-clipboard"},
      {"Enable file transfer", "enable-file-transfer"},
      {"Enable audio", "enable-audio"},
      {"Enable camera", "enable-camera"},
      {"Enable terminal", "enable-terminal"},
      {"Enable TCP tunneling", "enable-tunnel"},
      {"Enable remote restart", "enable-remote-restart"},
      {"Enable recording session", "enable-record-session"},
      {"Enable remote configuration modification", "allow-remote-config-modification"},
  };
  for (const auto& [label, key] : boxes) {
    // The same mode decides all ten boxes, so a new access mode changes them together, which is
    // why setAccessMode rebuilds the tab.
    rows.push_back(
        new OptionCheckBox(ctx, QString::fromLatin1(label), QString::fromLatin1(key),
                           {.enabled = unlocked, .fakeValue = permissionFakeValue(mode)}));
  }
  return settingsCard(ctx, QStringLiteral("Permissions"), rows);
}

Task<void> SafetyTab::setAccessMode(QString key) {
  bridge::WindowContext& ctx = ctx_;
  // The exception is kept and handled after the catch block, so that success and failure both
  // reach rebuild(). After a failed write the combo is thus built again from the stored mode and
  // does not keep the refused choice.
  std::exception_ptr failure;
  try {
    Task<void> write = bridge::alive(this, ctx.bind().mainSetOption(kAccessMode, key));
    co_await std::move(write);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reportOptionWriteFailure(ctx, kAccessMode, failure);
  rebuild();
}

QWidget* SafetyTab::more() {
  bridge::WindowContext& ctx = ctx_;
  const bool unlocked = !locked_.value();
  std::vector<QWidget*> rows;
  // The label says deny but the option says enable, hence reverse: a checked box stands for LAN
  // discovery turned off.
  rows.push_back(new OptionCheckBox(ctx, QStringLiteral("Deny LAN discovery"),
                                    QStringLiteral("enable-lan-discovery"),
                                    {.enabled = unlocked, .reverse = true}));
  rows.push_back(optionWithField(QStringLiteral("Enable direct IP access"),
                                 QStringLiteral("direct-server"), QStringLiteral("Port"),
                                 QStringLiteral("direct-access-port"), QStringLiteral("21118")));
  rows.push_back(whitelist());
  // The timeout uses the same field as the port, so it accepts the same whole numbers, 0 to 65535.
  rows.push_back(optionWithField(QStringLiteral("auto_disconnect_option_tip"),
                                 QStringLiteral("allow-auto-disconnect"),
                                 QStringLiteral("Timeout in minutes"),
                                 QStringLiteral("auto-disconnect-timeout"), QStringLiteral("10")));
  rows.push_back(new OptionCheckBox(
      ctx, QStringLiteral("keep-awake-during-incoming-sessions-label"),
      QStringLiteral("keep-awake-during-incoming-sessions"), {.enabled = unlocked}));
  // These rows matter only to an installed program, and the PIN row also needs the build to allow
  // a PIN.
  if (installed(ctx)) {
    rows.push_back(new OptionCheckBox(ctx, QStringLiteral("allow-only-conn-window-open-tip"),
                                      QStringLiteral("allow-only-conn-window-open"),
                                      {.enabled = unlocked}));
    if (!common::isUnlockPinDisabled(ctx)) rows.push_back(unlockPin());
  }
  return settingsCard(ctx, QStringLiteral("Security"), rows);
}

QWidget* SafetyTab::optionWithField(const QString& label, const QString& key,
                                    const QString& fieldLabel, const QString& fieldKey,
                                    const QString& hint) {
  bridge::WindowContext& ctx = ctx_;
  const bool unlocked = !locked_.value();
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  // Switching the box rebuilds the whole tab, which is what makes the field below appear or
  // vanish. With the option off, or its read failed, the function returns the box alone.
  column->addWidget(new OptionCheckBox(
      ctx, label, key,
      {.enabled = unlocked, .update = bridge::whileAlive(this, [this](bool) { rebuild(); })}));
  const bool on = bridge::orLog("[Settings] main_get_option_sync", false,
                                [&] { return common::mainGetBoolOptionSync(ctx, key); });
  if (!on) return box;
  const bool enabled = unlocked && !fixedOption(ctx, fieldKey);
  // Shared by the two handlers below, which outlive this function; it is freed when the last of
  // them goes with its connection.
  auto state = std::make_shared<ApplyField>(optionText(ctx, fieldKey));
  auto* row = new QWidget(box);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  auto* field = new QLineEdit(state->text(), row);
  field->setObjectName(QStringLiteral("field-") + fieldKey);
  field->setFixedWidth(95);
  field->setPlaceholderText(hint);
  // The validator refuses keys that can no longer lead to a match. Empty text is only unfinished
  // to it, so the field can be cleared, and Apply then stores an empty value.
  field->setValidator(new QRegularExpressionValidator(portPattern(), field));
  field->setEnabled(enabled);
  auto* apply = settingsButton(ctx, QStringLiteral("Apply"), nullptr, {.enabled = false});
  apply->setObjectName(QStringLiteral("apply-") + fieldKey);
  apply->setParent(row);
  line->addWidget(field);
  line->addWidget(apply);
  auto* ctxp = &ctx;
  // textEdited comes from the user's typing and not from setText, so the button stays off until
  // something was really typed. Both connections use the button as their context and end with it.
  QObject::connect(field, &QLineEdit::textEdited, apply,
                   [state, apply, enabled](const QString& text) {
                     state->edit(text);
                     apply->setEnabled(state->applyEnabled(enabled));
                   });
  QObject::connect(apply, &QPushButton::clicked, apply, [state, apply, ctxp, fieldKey] {
    // The text is taken and the button turned off before the write starts, so a second click
    // cannot send it twice. If the write fails, the failure is reported and the button stays off
    // until the next edit.
    const QString text = state->apply();
    apply->setEnabled(false);
    bridge::spawn(storeOption(*ctxp, fieldKey, text), "apply option");
  });
  column->addWidget(subLabeledWidget(ctx, fieldLabel, row, enabled));
  return box;
}

QWidget* SafetyTab::whitelist() {
  bridge::WindowContext& ctx = ctx_;
  const bool unlocked = !locked_.value();
  const bool inUse =
      bridge::orLog("[Settings] whitelist", false, [&] { return common::whitelistNotEmpty(ctx); });
  auto* warning = new QLabel(QStringLiteral("\u26A0"));
  warning->setObjectName(QStringLiteral("settings-whitelist-warning"));
  warning->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kOrangeColor).name()));
  warning->setVisible(inUse);
  auto* ctxp = &ctx;
  const QPointer<QLabel> warn(warning);
  // The list itself is changed in a dialog; the row only shows whether it has entries. A fixed
  // whitelist disables the box, but not the row around it.
  auto* row = checkRow(
      ctx, QStringLiteral("settings-whitelist"), QStringLiteral("Use IP Whitelisting"), inUse,
      unlocked && !fixedOption(ctx, QStringLiteral("whitelist")), unlocked,
      [ctxp, warn](QCheckBox* box) {
        // The tab may be rebuilt while the dialog is open, so box and warning are held by guarded
        // pointers and checked before use.
        const QPointer<QCheckBox> target(box);
        common::changeWhiteList(*ctxp, [ctxp, target, warn] {
          // Asks the core again instead of assuming the dialog changed something. Box and warning
          // are then set in place, without a rebuild.
          const bool now = bridge::orLog("[Settings] whitelist", false,
                                         [&] { return common::whitelistNotEmpty(*ctxp); });
          if (target) target->setChecked(now);
          if (warn) warn->setVisible(now);
        });
      },
      warning);
  row->setToolTip(common::translate(ctx, QStringLiteral("whitelist_tip")));
  return row;
}

QWidget* SafetyTab::unlockPin() {
  bridge::WindowContext& ctx = ctx_;
  const bool unlocked = !locked_.value();
  auto readPin = [&ctx] {
    return bridge::orLog("[Settings] main_get_unlock_pin", QString(),
                         [&] { return ctx.bind().mainGetUnlockPin(); });
  };
  auto* ctxp = &ctx;
  return checkRow(
      ctx, QStringLiteral("settings-unlock-pin"), QStringLiteral("Unlock with PIN"),
      !readPin().isEmpty(), unlocked, unlocked, [ctxp](QCheckBox* box) {
        const QPointer<QCheckBox> target(box);
        // Read at each tap, because the PIN may have changed since the row was built. It is read
        // once more after the dialog, so the box shows what the core really holds.
        const QString pin = bridge::orLog("[Settings] main_get_unlock_pin", QString(),
                                          [&] { return ctxp->bind().mainGetUnlockPin(); });
        common::changeUnlockPinDialog(*ctxp, pin, [ctxp, target] {
          const QString now = bridge::orLog("[Settings] main_get_unlock_pin", QString(),
                                            [&] { return ctxp->bind().mainGetUnlockPin(); });
          if (target) target->setChecked(!now.isEmpty());
        });
      });
}

// The signal covers later changes only, so the first content is built by the direct call. The lock
// state is fixed for the life of the card; unlocking the tab makes a new one.
PasswordCard::PasswordCard(bridge::WindowContext& ctx, models::ServerModel& server, bool unlocked,
                           QWidget* parent)
    : QWidget(parent), ctx_(ctx), server_(&server), unlocked_(unlocked) {
  setObjectName(QStringLiteral("settings-password-card"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(&server, &models::ServerModel::changed, this, [this] { rebuild(); });
  rebuild();
}

void PasswordCard::rebuild() {
  // The old content goes first, so when the server model is gone the card is left empty rather
  // than showing stale values.
  if (content_) retire(content_);
  if (!server_) return;
  bridge::WindowContext& ctx = ctx_;
  models::ServerModel& server = *server_;
  const ComboKeys approve =
      approveModeChoice(server.approveMode(), common::defaultOptionApproveMode(ctx));
  QStringList values;
  for (const QString& v : approve.values) values << common::translate(ctx, v);
  const QPointer<models::ServerModel> model(&server);
  auto* combo = new common::ComboBox(
      ctx, approve.keys, values, approve.initialKey,
      [model](const QString& key) {
        if (model) bridge::spawn(model->setApproveMode(key), "approve mode");
      },
      unlocked_ && !fixedOption(ctx, kApproveMode));
  combo->setObjectName(QStringLiteral("settings-approve-mode"));
  std::vector<QWidget*> rows{indented(combo, 15, true)};

  // In click mode no password is used, so all password rows are left out. The combo above stays,
  // as it is the way back.
  if (server.approveMode() != QLatin1String("click")) {
    const QString method = server.verificationMethod();
    const PasswordControls controls =
        passwordControls(method, unlocked_, fixedOption(ctx, kNumeric),
                         common::isChangePermanentPasswordDisabled(ctx));
    // Stays empty while the tab is locked, and the radios are then built without an action;
    // onLength below works the same way.
    std::function<void(const QString&)> onMethod;
    if (controls.methods) {
      onMethod = bridge::whileAlive(this, [this](const QString& key) {
        bridge::spawn(chooseMethod(key), "verification method");
      });
    }
    // The three method radios all compare their key with the same current method, so one at most
    // is selected. It is the model's method, and a new choice shows only after the model has
    // changed.
    auto radio = [&](const QString& key, const char* label) {
      return new SettingsRadio(ctx, key, method, QString::fromLatin1(label), onMethod);
    };
    rows.push_back(radio(kUseTemporaryPassword, "Use one-time password"));
    auto* lengths = new QWidget;
    auto* lengthRow = new QHBoxLayout(lengths);
    lengthRow->setContentsMargins(0, 0, 0, 0);
    std::function<void(const QString&)> onLength;
    if (controls.length) {
      onLength = bridge::whileAlive(this, [this](const QString& length) {
        bridge::spawn(chooseLength(length), "password length");
      });
    }
    // The lengths are texts, compared as they stand with the model's text, so a stored length
    // outside these three selects none.
    for (const char* length : {"6", "8", "10"}) {
      auto* r =
          new SettingsRadio(ctx, QString::fromLatin1(length), server.temporaryPasswordLength(),
                            QString::fromLatin1(length), onLength, lengths);
      r->setObjectName(QStringLiteral("length-") + QString::fromLatin1(length));
      lengthRow->addWidget(r);
    }
    lengthRow->addStretch(1);
    rows.push_back(subLabeledWidget(ctx, QStringLiteral("One-time password length"), lengths,
                                    controls.length));
    const bool numericNow = server.allowNumericOneTimePassword();
    // This box reads and switches through the model and not through the option store. The setter
    // ignores the new value it is given and asks the model to toggle, and numericNow answers only
    // if the model is gone.
    auto* numeric =
        new OptionCheckBox(ctx, QStringLiteral("Numeric one-time password"), kNumeric,
                           {.enabled = controls.numeric,
                            .optGetter =
                                [model, numericNow] {
                                  return model ? model->allowNumericOneTimePassword() : numericNow;
                                },
                            .optSetter = [model](QString, bool) { return switchNumeric(model); }});
    rows.push_back(indented(numeric, 38, true));
    rows.push_back(radio(kUsePermanentPassword, "Use permanent password"));
    if (controls.showSubButton) rows.push_back(subButton(ctx, controls.subButton));
    rows.push_back(radio(kUseBothPasswords, "Use both passwords"));
  }
  QWidget* card = settingsCard(ctx, QStringLiteral("Password"), rows);
  layout()->addWidget(card);
  // Remembered so that the next rebuild can remove this card before it adds another.
  content_ = card;
}

// Choosing the permanent password while none is stored opens the dialog and ends here with the
// method unchanged. Once a password is set, the callback calls this method again; the read then
// finds it and the choice is stored. The other two methods skip this question.
Task<void> PasswordCard::chooseMethod(QString method) {
  bridge::WindowContext& ctx = ctx_;
  if (method == kUsePermanentPassword) {
    Task<QString> stored = bridge::alive(this, ctx.bind().mainGetPermanentPassword());
    const QString permanent = co_await std::move(stored);
    if (permanentPasswordFirst(permanent, common::isChangePermanentPasswordDisabled(ctx))) {
      // The method changes only once a non-empty password was set.
      bridge::spawn(setPasswordDialog(ctx, bridge::whileAlive(this,
                                                              [this, method] {
                                                                bridge::spawn(
                                                                    chooseMethod(method),
                                                                    "verification method");
                                                              })),
                    "set password dialog");
      co_return;
    }
  }
  // The model can vanish during either wait, so a guarded copy is checked again after the first
  // one. The reread comes last, so that the card shows what the new method brought with it.
  const QPointer<models::ServerModel> model = server_;
  if (!model) co_return;
  Task<void> set = model->setVerificationMethod(method);
  co_await std::move(set);
  if (!model) co_return;
  Task<void> reread = model->updatePasswordModel();
  co_await std::move(reread);
}

// Works like the end of chooseMethod: write, check that the model is still there, then reread it.
// The length arrives as the radio's text, for example "8", and is passed on unchanged.
Task<void> PasswordCard::chooseLength(QString length) {
  const QPointer<models::ServerModel> model = server_;
  if (!model) co_return;
  Task<void> set = model->setTemporaryPasswordLength(length);
  co_await std::move(set);
  if (!model) co_return;
  Task<void> reread = model->updatePasswordModel();
  co_await std::move(reread);
}

}  // namespace tellmora::desktop
