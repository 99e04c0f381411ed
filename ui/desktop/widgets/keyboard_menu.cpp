/*
 * Builds the entries of a keyboard menu from the session's current state and carries out what the
 * user picks there. Opening starts a coroutine that asks the session for its keyboard mode and
 * then gives the toolbar menu a callback that computes the entries. A pick on a mode, source or
 * view entry starts another coroutine, which changes the session first and then updates the
 * models. The session may close during a wait, so coroutines and callbacks hold the hub as a
 * QPointer and test it before using it again.
 */
#include "desktop/widgets/keyboard_menu.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/translate.h"
#include "common/widgets/toolbar.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/session_settings_dialogs.h"
#include "models/state_model.h"

#include "json/reader.h"

namespace tellmora::desktop {

using bridge::Task;

namespace {

constexpr char kSecondInputSource[] = "Input source 2";

// The parameters are taken by value because the coroutine frame has to own them: the menu entry
// that started it may be gone before the first wait ends.
Task<void> setKeyboardMode(QPointer<models::FFI> hub, QString mode) {
  if (!hub) co_return;
  Task<void> set = hub->bind().sessionSetKeyboardMode(hub->sessionId(), mode);
  co_await std::move(set);
  if (!hub) co_return;
  Task<void> updated = hub->inputModel->updateKeyboardMode();
  co_await std::move(updated);
}

// The source comes first, then the check of the keyboard mode, then the input model, because the
// source narrows the modes on offer (see keyboardModes). The window is a plain pointer and is used
// only before the first wait.
Task<void> setInputSource(QPointer<models::FFI> hub, bridge::WindowContext* window,
                          QString source) {
  if (!hub) co_return;
  Task<void> set = models::stateGlobal(*window).setInputSource(hub->sessionId(), source);
  co_await std::move(set);
  if (!hub) co_return;
  Task<void> checked = hub->ffiModel->checkDesktopKeyboardMode();
  co_await std::move(checked);
  if (!hub) co_return;
  Task<void> updated = hub->inputModel->updateKeyboardMode();
  co_await std::move(updated);
}

// Toggles an option and reads it back; none counts as `fallback`.
Task<bool> toggleAndRead(QPointer<models::FFI> hub, QString option, bool fallback) {
  if (!hub) co_return fallback;
  // This call flips the option and takes no target value, which is why the result is read back
  // instead of assumed.
  Task<void> toggled = hub->bind().sessionToggleOption(hub->sessionId(), option);
  co_await std::move(toggled);
  if (!hub) co_return fallback;
  Task<std::optional<bool>> read = hub->bind().sessionGetToggleOption(hub->sessionId(), option);
  co_return (co_await std::move(read)).value_or(fallback);
}

// The wanted value is only the fallback for a missing answer; the model gets what the session
// reports after the toggle.
Task<void> switchViewMode(QPointer<models::FFI> hub, QString peerId, bool value) {
  Task<bool> viewOnly = toggleAndRead(hub, QStringLiteral("view-only"), value);
  const bool now = co_await std::move(viewOnly);
  if (!hub) co_return;
  hub->ffiModel->setViewOnly(peerId, now);
  Task<std::optional<bool>> cursor =
      hub->bind().sessionGetToggleOption(hub->sessionId(), QStringLiteral("show-my-cursor"));
  const std::optional<bool> shown = co_await std::move(cursor);
  // A toggle never set has no answer: it is off, or View Mode would let
  // the mouse through as if the local cursor were shown.
  if (hub) hub->ffiModel->setShowMyCursor(shown.value_or(false));
}

// Turning the cursor on can also switch on view-only, while turning it off leaves view-only as it
// is.
Task<void> switchShowMyCursor(QPointer<models::FFI> hub, QString peerId, bool value) {
  Task<bool> cursor = toggleAndRead(hub, QStringLiteral("show-my-cursor"), value);
  const bool shown = co_await std::move(cursor);
  if (!hub) co_return;
  hub->ffiModel->setShowMyCursor(shown);
  // Showing the local cursor makes the session view-only.
  if (!shown || hub->ffiModel->viewOnly()) co_return;
  // Reached only while the model is not view-only: the toggle would otherwise switch view-only
  // off.
  Task<bool> viewOnly = toggleAndRead(hub, QStringLiteral("view-only"), true);
  const bool now = co_await std::move(viewOnly);
  if (hub) hub->ffiModel->setViewOnly(peerId, now);
}

}  // namespace

namespace {
// "Show my cursor" and "Trackpad speed" sit in from the entries above them.
constexpr int kKeyboardMenuIndent = 26;
}  // namespace

// Keeps the fixed order legacy, map, translate. A Wayland peer older than 1.4.6 with all three
// supported gets only map: legacy falls to the Wayland rule and translate to the version rule.
QStringList keyboardModes(const KeyboardModePeer& peer,
                          const std::function<bool(const QString&)>& supported) {
  const QString legacy = QStringLiteral("legacy"), map = QStringLiteral("map"),
                translate = QStringLiteral("translate");
  // Stays empty when the second source has neither map nor legacy, and then nothing is narrowed.
  // Narrowing does not bypass the later rules: with the second source, a Wayland peer and legacy
  // supported but not map, legacy is the single candidate and is then dropped, so the list is
  // empty.
  std::optional<QString> only;
  if (peer.secondInputSource) {
    if (supported(map)) {
      only = map;
    } else if (supported(legacy)) {
      only = legacy;
    }
  }
  QStringList modes;
  for (const QString& mode : {legacy, map, translate}) {
    if (only && mode != *only) continue;
    if (!supported(mode)) continue;
    if (mode == legacy && peer.wayland) continue;
    if (mode == translate && peer.wayland && !peer.translateVersion) continue;
    modes << mode;
  }
  return modes;
}

// The entries are a snapshot of the models at the time of the call. The callbacks built here can
// run later, so they capture the QPointer and not the references to the hub's parts.
std::vector<ToolbarEntry> keyboardEntries(bridge::WindowContext& window, const QString& peerId,
                                          models::FFI& hub, const std::optional<QString>& mode) {
  std::vector<ToolbarEntry> entries;
  const QPointer<models::FFI> ref(&hub);
  bridge::WindowContext* ctx = &window;
  auto& core = hub.bind();
  const QUuid sid = hub.sessionId();
  const models::FfiModel& model = *hub.ffiModel;
  const models::PeerInfo& pi = model.peerInfo();
  const bool viewOnly = model.viewOnly();
  auto t = [&window](const char* key) { return common::translate(window, QLatin1String(key)); };
  auto& global = models::stateGlobal(window);

  // Without a mode the whole radio group is left out, and the other groups are still built.
  if (mode) {
    // A missing key, a value that is not a boolean or additions that are not an object all count
    // as not Wayland.
    const auto* wayland =
        pi.platformAdditions.is_object() ? pi.platformAdditions.find("is_wayland") : nullptr;
    KeyboardModePeer peer;
    peer.wayland = wayland && wayland->is_bool() && wayland->as_bool();
    peer.translateVersion =
        core.versionToNumber(pi.version) >= core.versionToNumber(QStringLiteral("1.4.6"));
    peer.secondInputSource = global.getInputSource() == QLatin1String(kSecondInputSource);
    const QStringList modes = keyboardModes(peer, [&core, sid](const QString& m) {
      return core.sessionIsKeyboardModeSupported(sid, m);
    });
    for (const QString& m : modes) {
      QString label = m == QLatin1String("legacy") ? t("Legacy mode")
                      : m == QLatin1String("map")  ? t("Map mode")
                                                   : t("Translate mode");
      if (m == QLatin1String("translate")) label += QStringLiteral(" beta");
      std::function<void(const QString&)> choose;
      // In view-only the modes are still listed, but without a callback.
      if (!viewOnly)
        choose = [ref](const QString& v) {
          bridge::spawn(setKeyboardMode(ref, v), "keyboard mode");
        };
      entries.push_back(RadioMenuItem{label, m, *mode, choose, true});
    }
  }

  // Input sources: a JSON list of [value, label] pairs.
  const QString sources = core.mainSupportedInputSource();
  // Only well-formed pairs get in, and the group needs at least two: from [["a","A"],["b"]] the
  // second pair is skipped, one source remains and no group is shown.
  std::vector<std::pair<QString, QString>> list;
  if (!sources.isEmpty()) {
    std::string error;
    const auto value = zel::json::parse(sources.toStdString(), &error);
    // Text that parses but is not an array is logged as "not a list"; either way the list stays
    // empty and the menu goes on without it.
    if (!value || !value->is_array()) {
      qCDebug(bridge::lcBridge).noquote()
          << QStringLiteral("Failed to decode ") + sources + QStringLiteral(", ") +
                 QString::fromStdString(error.empty() ? std::string("not a list") : error);
    } else {
      for (const auto& pair : value->as_array()) {
        if (!pair.is_array() || pair.as_array().size() < 2 || !pair.as_array()[0].is_string() ||
            !pair.as_array()[1].is_string()) {
          continue;
        }
        list.emplace_back(QString::fromStdString(pair.as_array()[0].as_string()),
                          QString::fromStdString(pair.as_array()[1].as_string()));
      }
    }
  }
  if (list.size() >= 2) {
    entries.push_back(MenuDividerItem{});
    const QString current = global.getInputSource();
    for (const auto& [value, label] : list) {
      std::function<void(const QString&)> choose;
      if (!viewOnly)
        choose = [ref, ctx](const QString& v) {
          bridge::spawn(setInputSource(ref, ctx, v), "input source");
        };
      entries.push_back(
          RadioMenuItem{common::translate(window, label), value, current, choose, true});
    }
  }
  entries.push_back(MenuDividerItem{});

  const bool keyboard = model.keyboard();
  // Stays empty, though the entry is still listed, when the peer is older than 1.2.0 or the model
  // reports no keyboard.
  std::function<void(std::optional<bool>)> viewMode;
  if (common::versionCmp(window, pi.version, QStringLiteral("1.2.0")) >= 0 && keyboard) {
    viewMode = [ref, peerId](std::optional<bool> v) {
      if (v) bridge::spawn(switchViewMode(ref, peerId, *v), "view mode");
    };
  }
  // Not tied to view-only like the modes above, since this entry is also the way to leave it.
  entries.push_back(CheckMenuItem{t("View Mode"), viewOnly, viewMode});
  if (pi.platform == QLatin1String("Windows") || pi.platform == QLatin1String("Mac OS") ||
      pi.platform == QLatin1String("Linux")) {
    entries.push_back(CheckMenuItem{t("Show my cursor"), model.showMyCursor(),
                                    [ref, peerId](std::optional<bool> v) {
                                      if (v)
                                        bridge::spawn(switchShowMyCursor(ref, peerId, *v),
                                                      "show my cursor");
                                    },
                                    kKeyboardMenuIndent});
  }
  entries.push_back(MenuDividerItem{});

  const auto toggles = common::toolbarKeyboardToggles(hub);
  for (const auto& toggle : toggles)
    entries.push_back(CheckMenuItem{toggle.label, toggle.value, toggle.onChanged});
  if (!toggles.empty()) entries.push_back(MenuDividerItem{});
  if (keyboard) {
    std::function<void()> speed;
    if (!viewOnly) {
      speed = [ref, sid] {
        if (ref) models::trackpadSpeedDialog(*ref, sid);
      };
    }
    entries.push_back(MenuButtonItem{t("Trackpad speed"), speed, nullptr, QStringLiteral("edit"),
                                     kKeyboardMenuIndent});
  }
  if (pi.platform == QLatin1String("Android") &&
      common::versionCmp(window, pi.version, QStringLiteral("1.2.7")) >= 0) {
    entries.push_back(MenuDividerItem{});
    using Key = Task<void> (models::InputModel::*)();
    for (const auto& [label, key] :
         {std::pair<const char*, Key>{"Back", &models::InputModel::onMobileBack},
          std::pair<const char*, Key>{"Home", &models::InputModel::onMobileHome},
          std::pair<const char*, Key>{"Apps", &models::InputModel::onMobileApps},
          std::pair<const char*, Key>{"Volume up", &models::InputModel::onMobileVolumeUp},
          std::pair<const char*, Key>{"Volume down", &models::InputModel::onMobileVolumeDown},
          std::pair<const char*, Key>{"Power", &models::InputModel::onMobilePower}}) {
      // The method pointer is copied into the callback by an init-capture, because the loop
      // variables are gone when the entry is clicked.
      entries.push_back(MenuButtonItem{t(label), [ref, key = key] {
                                         if (!ref) return;
                                         bridge::spawn(((*ref->inputModel).*key)(), "mobile key");
                                       }});
    }
  }
  return entries;
}

namespace {

Task<void> openKeyboard(QPointer<models::FFI> hub, bridge::WindowContext* window, QString peerId,
                        QPointer<QWidget> opener) {
  if (!hub) co_return;
  std::optional<QString> mode;
  try {
    Task<std::optional<QString>> asked = hub->bind().sessionGetKeyboardMode(hub->sessionId());
    // A session that answers without a mode counts as legacy, whereas a call that throws leaves
    // the mode unset.
    mode = (co_await std::move(asked)).value_or(QStringLiteral("legacy"));
  } catch (...) {
    mode.reset();  // the mode group stays empty
  }
  if (!hub || !opener) co_return;
  // The mode is captured once, at opening, but the rest of the state is read from the hub each
  // time this callback runs. A closed session yields an empty list.
  Task<void> shown =
      openToolbarMenu(*window, hub, opener, [hub, window, peerId, mode](ToolbarMenuBody&) {
        return hub ? keyboardEntries(*window, peerId, *hub, mode) : std::vector<ToolbarEntry>{};
      });
  co_await std::move(shown);
}

}  // namespace

void openKeyboardMenu(bridge::WindowContext& window, const QString& peerId, models::FFI& hub,
                      QWidget* opener) {
  bridge::spawn(
      openKeyboard(QPointer<models::FFI>(&hub), &window, peerId, QPointer<QWidget>(opener)),
      "keyboard menu");
}

}  // namespace tellmora::desktop
