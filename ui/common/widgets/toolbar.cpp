/*
 * Builds the lists of toolbar menu entries for a remote session: session controls, view style,
 * image quality, codec, display, privacy, keyboard and cursor settings, and virtual displays. A
 * builder reads permissions, peer info and core options once, so its entries are a snapshot, and
 * the menu must be rebuilt to show later changes. Entry callbacks hold a weak-style hub reference
 * instead of the hub itself and look it up again when pressed, doing nothing if the session has
 * gone. Coroutines repeat that lookup after a suspension before touching the hub again.
 * Window-wide state such as the password edit flag, cursor visibility, cursor lock and privacy
 * mode is shared with other code through the window context, which has to outlive the entries.
 */
#include "common/widgets/toolbar.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/helpers.h"
#include "common/shared_state.h"
#include "common/translate.h"
#include "common/widgets/login.h"
#include "common/window_frame.h"
#include "consts.h"
#include "models/canvas_model.h"
#include "models/connection_dialogs.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"
#include "models/relative_mouse_model.h"
#include "models/remote_window_state.h"
#include "models/session_dialogs.h"
#include "models/session_note.h"
#include "models/session_settings_dialogs.h"
#include "utils/multi_window_manager.h"

#include "json/reader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

namespace tellmora::common {

using bridge::Task;
using models::FFI;
using models::HubRef;

namespace {

// A permission is denied only by an explicit false.
bool granted(const models::FfiModel& model, const char* key) {
  const auto& permissions = model.permissions();
  const auto found = permissions.constFind(QLatin1String(key));
  return found == permissions.constEnd() || found.value();
}

// The peer id and options are taken by value so that they live in the coroutine frame. The menu
// callback that starts this can return, or be destroyed, while the connection is still being set
// up.
Task<void> connectWithToken(bridge::WindowContext* ctx, QString peerId, ConnectOptions options) {
  Task<void> connected = connect(*ctx, std::move(peerId), std::move(options));
  co_await std::move(connected);
}

// Sends the saved OS password to the remote side, or asks for one if none is saved. An unset
// option and an empty string are treated alike, so both lead to the dialog.
Task<void> sendStoredOsPassword(HubRef hub, QUuid sessionId) {
  FFI* owner = models::hubOf(hub);
  if (!owner) co_return;
  // Kept apart from the hub because the dialog's closing callback needs the window even if the
  // session has ended by then.
  bridge::WindowContext* window = &owner->window();
  Task<std::optional<QString>> read =
      owner->bind().sessionGetOption(sessionId, QStringLiteral("os-password"));
  const std::optional<QString> stored = co_await std::move(read);
  // The session may have closed while the option was being read, so the earlier pointer can't be
  // reused after the await.
  owner = models::hubOf(hub);
  if (!owner) co_return;
  const QString password = stored.value_or(QString());
  if (!password.isEmpty()) {
    bridge::spawn(owner->bind().sessionInputOsPassword(sessionId, password),
                  "session_input_os_password");
    co_return;
  }
  // The closing callback clears the edit flag, so the next press of the menu entry goes back to
  // sending the stored password instead of being swallowed.
  Task<void> shown = models::showSetOSPassword(hub, sessionId, true, QString(), [window] {
    window->slot<ToolbarWindowFlags>().osPasswordEdit = false;
  });
  co_await std::move(shown);
}

// Opens the note dialog, first asking for a login when no access token is stored. It works on the
// window context until the end, so the hub is needed only for the last step.
Task<void> noteAfterLogin(bridge::WindowContext* ctx, HubRef hub) {
  if (ctx->bind().mainGetLocalOption(QStringLiteral("access_token")).isEmpty()) {
    Task<std::optional<bool>> login = loginDialog(*ctx);
    const std::optional<bool> ok = co_await std::move(login);
    // Both a dismissed dialog (no value) and an explicit false stop here, and then neither the
    // user refresh nor the note dialog takes place.
    if (ok != true) co_return;
    // The login took place in this window, so the main window is told to reload its current user.
    // The reply is awaited to keep the order, but its content is not used.
    Task<MultiWindowCallResult> refreshed = quorvexWinManager(*ctx).call(
        WindowType::Main, QStringLiteral("refresh_current_user"), QString());
    (void)co_await std::move(refreshed);
  }
  if (FFI* owner = models::hubOf(hub)) models::showAuditDialog(*owner);
}

}  // namespace

// Builds the session action menu. The order of the checks below is the order of the entries, and a
// failed check leaves its entry out instead of disabling it. The parameters are used directly only
// while building; callbacks get copies of the ids, the hub reference and a pointer to the window.
std::vector<TTextMenu> toolbarControls(bridge::WindowContext& ctx, const QString& peerId,
                                       FFI& hub) {
  std::vector<TTextMenu> entries;
  auto& core = hub.bind();
  const models::FfiModel& model = *hub.ffiModel;
  const models::PeerInfo& pi = model.peerInfo();
  const QUuid sid = hub.sessionId();
  // The callbacks capture this reference and not the hub, since a menu can stay open after its
  // session closes. The lookup then gives null and the press has no effect.
  const HubRef ref(&hub);
  bridge::WindowContext* window = &ctx;
  const bool normal = hub.connType() == models::ConnType::defaultConn;
  const bool keyboard = granted(model, "keyboard");
  auto t = [&ctx](const char* key) { return translate(ctx, QLatin1String(key)); };
  auto add = [&entries](QString label, std::function<void()> action) {
    entries.push_back(TTextMenu{std::move(label), std::move(action)});
  };

  if (normal && keyboard && hub.elevationModel->canElevate() && !hub.elevationModel->running()) {
    add(t("Request Elevation"), [ref, sid] {
      if (FFI* h = models::hubOf(ref)) models::showRequestElevationDialog(*h, sid);
    });
  }
  // On a headless peer both the entry and its trailing button open the account dialog. Otherwise
  // the entry sends the stored password and the trailing button edits it, with a window flag
  // keeping the two apart.
  if (normal && keyboard) {
    const bool headless = pi.isHeadless();
    auto account = [ref, sid] { bridge::spawn(models::showSetOSAccount(ref, sid), "OS account"); };
    TTextMenu entry{t(headless ? "OS Account" : "OS Password"), nullptr};
    if (headless) {
      entry.onPressed = account;
      entry.trailing = account;
    } else {
      entry.onPressed = [window, ref, sid] {
        auto& flags = window->slot<ToolbarWindowFlags>();
        // A press that arrives while the edit flag is set only clears the flag. Without this,
        // opening the editor from the trailing button could also send the old password if the same
        // click reached the entry.
        if (flags.osPasswordEdit) {
          flags.osPasswordEdit = false;
          return;
        }
        bridge::spawn(sendStoredOsPassword(ref, sid), "OS password");
      };
      entry.trailing = [window, ref, sid] {
        // Set before the dialog is started, so that a press of the entry handled right after this
        // one already sees it.
        window->slot<ToolbarWindowFlags>().osPasswordEdit = true;
        bridge::spawn(models::showSetOSPassword(
                          ref, sid, false, std::nullopt,
                          [window] { window->slot<ToolbarWindowFlags>().osPasswordEdit = false; }),
                      "OS password");
      };
    }
    entries.push_back(std::move(entry));
  }
  if (normal && pi.platform != QLatin1String("Android") && keyboard) {
    add(t("Send clipboard keystrokes"), [ref, sid] {
      // The clipboard is read when the entry is pressed, not when the menu is built, so the text
      // sent is the current one. Content without text, such as an image, and empty text send
      // nothing.
      const QMimeData* data = QGuiApplication::clipboard()->mimeData();
      if (!data || !data->hasText()) return;
      const QString text = data->text();
      if (text.isEmpty()) return;
      if (FFI* h = models::hubOf(ref))
        bridge::spawn(h->bind().sessionInputString(sid, text), "session_input_string");
    });
  }
  if (normal) {
    // Makes the action for opening another kind of connection to the same peer. The inner lambda
    // is mutable because it stores the token in its own copy of the options; a further copy goes
    // to the coroutine, so the entry can be pressed again.
    auto opening = [window, ref, sid, peerId](ConnectOptions options) {
      return [window, ref, sid, peerId, options]() mutable {
        FFI* h = models::hubOf(ref);
        if (!h) return;
        // The token is fetched at the press from the running session, so the new connection
        // carries the one that is valid now and not one from the time the menu was built.
        options.connToken = h->bind().sessionGetConnToken(sid);
        bridge::spawn(connectWithToken(window, peerId, options), "connect");
      };
    };
    add(t("Transfer file"), opening(ConnectOptions{.isFileTransfer = true}));
    add(t("View camera"), opening(ConnectOptions{.isViewCamera = true}));
    add(t("Terminal") + QStringLiteral(" (beta)"), opening(ConnectOptions{.isTerminal = true}));
    add(t("TCP tunneling"), opening(ConnectOptions{.isTcpTunneling = true}));
    // The note needs a logged-in user, so it is left out where accounts are disabled.
    if (!core.isDisableAccount()) {
      add(t("Note"), [window, ref] { bridge::spawn(noteAfterLogin(window, ref), "note"); });
    }
    entries.push_back(TTextMenu::makeDivider());
  }
  const bool viewOnly = model.viewOnly();
  // Linux peers qualify by platform alone; a peer on another platform must report that it has the
  // key sequence enabled.
  if (normal && !viewOnly && keyboard && (pi.platform == QLatin1String("Linux") || pi.sasEnabled)) {
    add(t("Insert Ctrl + Alt + Del"), [ref, sid] {
      if (FFI* h = models::hubOf(ref))
        bridge::spawn(h->bind().sessionCtrlAltDel(sid), "session_ctrl_alt_del");
    });
  }
  if (normal && granted(model, "restart") &&
      (pi.platform == QLatin1String("Linux") || pi.platform == QLatin1String("Windows") ||
       pi.platform == QLatin1String("Mac OS"))) {
    // Peer info is read again from the hub at the press, because a reference taken while building
    // would dangle once the session closed.
    add(t("Restart remote device"), [ref, sid, peerId] {
      if (FFI* h = models::hubOf(ref))
        models::showRestartRemoteDevice(*h, h->ffiModel->peerInfo(), peerId, sid);
    });
  }
  if (normal && !viewOnly && keyboard) {
    add(t("Insert Lock"), [ref, sid] {
      if (FFI* h = models::hubOf(ref))
        bridge::spawn(h->bind().sessionLockScreen(sid), "session_lock_screen");
    });
  }
  // The registration test comes last but is required: the label and the action both look up the
  // shared state for this peer, and the entry makes sense only where that state exists.
  if (normal && keyboard && granted(model, "block_input") &&
      pi.platform == QLatin1String("Windows") && BlockInputState::isRegistered(ctx, peerId)) {
    // Joins a prefix and a common tail before translating: "Unb" gives "Unblock user input" and
    // "B" gives "Block user input". It tests the registration again since it can run long after
    // the menu was built, and falls back to "Block" if the state is gone.
    auto label = [window, peerId] {
      const bool blocked = BlockInputState::isRegistered(*window, peerId) &&
                           BlockInputState::find(*window, peerId)();
      return translate(*window, (blocked ? QStringLiteral("Unb") : QStringLiteral("B")) +
                                    QStringLiteral("lock user input"));
    };
    TTextMenu entry{label(), [window, ref, sid, peerId] {
                      FFI* h = models::hubOf(ref);
                      if (!h || !BlockInputState::isRegistered(*window, peerId)) return;
                      auto& state = BlockInputState::find(*window, peerId);
                      const bool blocked = state();
                      // The option name carries the direction: with input blocked it is
                      // "unblock-input", otherwise "block-input". The current state is read before
                      // the call so that the name and the new state agree.
                      bridge::spawn(h->bind().sessionToggleOption(
                                        sid, (blocked ? QStringLiteral("un") : QString()) +
                                                 QStringLiteral("block-input")),
                                    "toggle block-input");
                      // Updated at once, without waiting for the call to finish, so the live label
                      // changes with the press.
                      state.set(!blocked);
                    }};
    // Stored in addition to the fixed label so that the text can be computed again after the state
    // has flipped.
    entry.liveLabel = label;
    entries.push_back(std::move(entry));
  }
  // Switching sides needs a peer of version 1.2.0 or later, on a platform other than Android and
  // Mac OS. It also needs exactly one session of this connection type with the peer; with two open
  // the entry is left out.
  if (normal && keyboard && pi.platform != QLatin1String("Android") &&
      pi.platform != QLatin1String("Mac OS") &&
      versionCmp(ctx, pi.version, QStringLiteral("1.2.0")) >= 0 &&
      core.peerGetSessionsCount(peerId, static_cast<qint32>(hub.connType())) == 1) {
    add(t("Switch Sides"), [ref, sid, peerId] {
      if (FFI* h = models::hubOf(ref)) models::showConfirmSwitchSidesDialog(*h, sid, peerId);
    });
  }
  // Not limited to default connections, unlike most entries above; a non-empty peer version is the
  // whole condition.
  if (!pi.version.isEmpty()) {
    add(t("Refresh"), [window, ref, sid] {
      FFI* h = models::hubOf(ref);
      if (!h) return;
      const auto& info = h->ffiModel->peerInfo();
      bridge::spawn(sessionRefreshVideo(*window, sid, info.currentDisplay,
                                        static_cast<int>(info.displayList().size())),
                    "refresh video");
    });
  }
  if (core.sessionGetCommonSync(sid, QStringLiteral("is_screenshot_supported"), QString()) ==
      QLatin1String("true")) {
    // The timer is started by the action below. A menu built while it is active shows a progress
    // label with no action, so a second request can't be made from that menu.
    if (hub.ffiModel->screenshotTimer.isActive()) {
      entries.push_back(TTextMenu{t("Taking screenshot") + QStringLiteral(" ..."), nullptr});
    } else {
      add(t("Take screenshot"), [window, ref, sid] {
        FFI* h = models::hubOf(ref);
        if (!h) return;
        const int display = h->ffiModel->peerInfo().currentDisplay;
        // The merged view of all displays is not one display that can be captured, so the user
        // gets a message instead. This must come before the cast below, which expects a real
        // display index.
        if (display == models::kAllDisplayValue) {
          models::sessionDialogs(*window).showMsgBox(
              models::MsgBoxRequest{
                  models::sessionTag(sid), QStringLiteral("custom-nook-nocancel-hasclose-info"),
                  QStringLiteral("Take screenshot"),
                  QStringLiteral("screenshot-merged-screen-not-supported-tip"), QString()},
              h->dialogManager());
          return;
        }
        bridge::spawn(h->bind().sessionTakeScreenshot(sid, static_cast<quintptr>(display)),
                      "session_take_screenshot");
        // Pending until the result arrives or 30 s pass (a fired timer is no longer active).
        h->ffiModel->screenshotTimer =
            window->clock().singleShot(kScreenshotPendingMs, h->ffiModel.get(), [] {});
      });
    }
  }
  return entries;
}

}  // namespace tellmora::common

// ---- the display and keyboard settings ---------------------------------------------------

namespace tellmora::common {

namespace {

// Looks up one entry of the peer's extra platform data. Null stands both for a missing key and for
// data that isn't a JSON object. The pointer leads into the hub's peer info, so it must not be
// kept across an await or in a callback.
const zel::json::Value* addition(const FFI& hub, const char* key) {
  const auto& additions = hub.ffiModel->peerInfo().platformAdditions;
  return additions.is_object() ? additions.find(key) : nullptr;
}

// Strict about the type: a missing key, the number 1 or the string "true" all count as false.
bool additionTrue(const FFI& hub, const char* key) {
  const auto* v = addition(hub, key);
  return v && v->is_bool() && v->as_bool();
}

// A toggle option as the core reports it now.
std::optional<bool> toggleValue(FFI& hub, const char* option) {
  return hub.bind().sessionGetToggleOptionSync(hub.sessionId(), QLatin1String(option));
}

// Runs the follow-up after the core has finished the toggle, so it can rely on the new value. If
// the session closed in between, the follow-up is skipped.
Task<void> toggleThen(HubRef ref, QString option, std::function<void()> then) {
  FFI* owner = models::hubOf(ref);
  if (!owner) co_return;
  Task<void> toggled = owner->bind().sessionToggleOption(owner->sessionId(), option);
  co_await std::move(toggled);
  if (models::hubOf(ref)) then();
}

// Makes the change handler for an option that the core flips by name. The value passed in is
// checked only for being present and is not sent, so two calls in a row return the option to where
// it began. With a follow-up, the toggle is awaited first.
std::function<void(std::optional<bool>)> toggling(FFI& hub, const char* option,
                                                  std::function<void()> after = nullptr) {
  const HubRef ref(&hub);
  // Copied into an owned string since the handler runs after this function has returned.
  const QString name = QLatin1String(option);
  return [ref, name, after](std::optional<bool> value) {
    if (!value) return;
    FFI* h = models::hubOf(ref);
    if (!h) return;
    if (!after) {
      bridge::spawn(h->bind().sessionToggleOption(h->sessionId(), name), "toggle option");
      return;
    }
    bridge::spawn(toggleThen(ref, name, after), "toggle option");
  };
}

// The style is stored first and the canvas is updated only once that has finished, because the
// canvas has to follow the new style.
Task<void> setViewStyle(HubRef ref, QString value) {
  FFI* h = models::hubOf(ref);
  if (!h) co_return;
  Task<void> set = h->bind().sessionSetViewStyle(h->sessionId(), value);
  co_await std::move(set);
  h = models::hubOf(ref);
  if (!h) co_return;
  Task<void> updated = h->canvasModel->updateViewStyle();
  co_await std::move(updated);
}

// The preference must be stored before the core is asked to change codec; in the other order the
// change could be made with the old preference.
Task<void> setCodec(HubRef ref, QString value) {
  FFI* h = models::hubOf(ref);
  if (!h) co_return;
  Task<void> stored =
      h->bind().sessionPeerOption(h->sessionId(), QStringLiteral("codec-preference"), value);
  co_await std::move(stored);
  h = models::hubOf(ref);
  if (!h) co_return;
  Task<void> changed = h->bind().sessionChangePreferCodec(h->sessionId());
  co_await std::move(changed);
}

// Switches the session to the custom quality before opening the dialog, so adjustments made there
// apply to a mode already in use.
Task<void> customQuality(HubRef ref, QString peerId) {
  FFI* h = models::hubOf(ref);
  if (!h) co_return;
  const QUuid sid = h->sessionId();
  Task<void> set = h->bind().sessionSetImageQuality(sid, QStringLiteral("custom"));
  co_await std::move(set);
  if (!models::hubOf(ref)) co_return;
  Task<void> shown = models::customImageQualityDialog(ref, sid, peerId);
  co_await std::move(shown);
}

}  // namespace

// Offers the view styles as radio entries. The current style is the group value shared by the
// entries, and the one whose own value equals it is the selected one. If the core has no style,
// the group is empty and none matches.
Task<std::vector<TRadioMenu>> toolbarViewStyle(FFI& hub) {
  const HubRef ref(&hub);
  bridge::WindowContext* window = &hub.window();
  Task<std::optional<QString>> asked = hub.bind().sessionGetViewStyle(hub.sessionId());
  const QString group = (co_await std::move(asked)).value_or(QString());
  std::vector<TRadioMenu> entries;
  for (const auto& [label, value] :
       {std::pair{"Scale original", "original"}, std::pair{"Scale adaptive", "adaptive"},
        std::pair{"Scale custom", "custom"}}) {
    entries.push_back(
        TRadioMenu{translate(*window, QLatin1String(label)), QLatin1String(value), group,
                   [ref](const QString& v) { bridge::spawn(setViewStyle(ref, v), "view style"); }});
  }
  co_return entries;
}

Task<std::vector<TRadioMenu>> toolbarImageQuality(QString peerId, FFI& hub) {
  const HubRef ref(&hub);
  bridge::WindowContext* window = &hub.window();
  Task<std::optional<QString>> asked = hub.bind().sessionGetImageQuality(hub.sessionId());
  const QString group = (co_await std::move(asked)).value_or(QString());
  std::vector<TRadioMenu> entries;
  for (const auto& [label, value] :
       {std::pair{"Good image quality", "best"}, std::pair{"Balanced", "balanced"},
        std::pair{"Optimize reaction time", "low"}}) {
    entries.push_back(TRadioMenu{
        translate(*window, QLatin1String(label)), QLatin1String(value), group,
        [ref](const QString& v) {
          if (FFI* h = models::hubOf(ref)) {
            bridge::spawn(h->bind().sessionSetImageQuality(h->sessionId(), v), "image quality");
          }
        }});
  }
  // Kept out of the loop because choosing it also opens a dialog. Its handler ignores the value
  // passed in, as the coroutine sets "custom" itself.
  entries.push_back(TRadioMenu{translate(*window, QStringLiteral("Custom")),
                               QStringLiteral("custom"), group, [ref, peerId](const QString&) {
                                 bridge::spawn(customQuality(ref, peerId), "custom image quality");
                               }});
  co_return entries;
}

// Offers the codecs that can be used for this session. An empty result means there is nothing to
// choose: the session closed, the core's answer could not be read, or VP9 is the sole codec.
Task<std::vector<TRadioMenu>> toolbarCodec(FFI& hub) {
  const HubRef ref(&hub);
  bridge::WindowContext* window = &hub.window();
  const QUuid sid = hub.sessionId();
  Task<QString> codecs = hub.bind().sessionAlternativeCodecs(sid);
  const QString text = co_await std::move(codecs);
  // The hub is looked up after both awaits. No suspension follows the second lookup, so that
  // pointer holds for the rest of the function.
  FFI* h = models::hubOf(ref);
  if (!h) co_return std::vector<TRadioMenu>{};
  Task<std::optional<QString>> preference =
      h->bind().sessionGetOption(sid, QStringLiteral("codec-preference"));
  const QString group = (co_await std::move(preference)).value_or(QString());
  h = models::hubOf(ref);
  if (!h) co_return std::vector<TRadioMenu>{};
  std::string error;
  const auto value = zel::json::parse(text.toStdString(), &error);
  // The two arrays run in parallel: index 0 is VP8 in both, index 3 is H265. The entries added at
  // the end depend on this order.
  bool offered[4] = {false, false, false, false};
  const char* names[4] = {"vp8", "av1", "h264", "h265"};
  if (!value || !value->is_object()) {
    // A parse failure keeps the parser's message. This text is for input that parsed well but is
    // not an object, such as a list.
    if (error.empty()) error = "not an object";
  } else {
    // A missing codec stays at false and is no error. A value of the wrong type ends the loop and
    // makes the whole answer invalid, rather than offering half a list.
    for (int i = 0; i < 4 && error.empty(); ++i) {
      const auto* flag = value->find(names[i]);
      if (!flag) continue;
      if (!flag->is_bool()) {
        error = std::string("\"") + names[i] + "\" is not a bool";
      } else {
        offered[i] = flag->as_bool();
      }
    }
  }
  if (!error.empty()) {
    qCInfo(bridge::lcBridge).noquote()
        << QStringLiteral("Show Codec Preference err=") + QString::fromStdString(error);
    co_return std::vector<TRadioMenu>{};
  }
  // VP9 is offered unconditionally below, so with none of the four others it would be the single
  // real choice and the menu is dropped. With just "h264" true the menu is Auto, VP9 and H264.
  if (!offered[0] && !offered[1] && !offered[2] && !offered[3]) co_return std::vector<TRadioMenu>{};
  auto choose = [ref](const QString& v) { bridge::spawn(setCodec(ref, v), "codec"); };
  QString autoLabel = translate(*window, QStringLiteral("Auto"));
  const auto& running = h->qualityMonitorModel->data().codecFormat;
  // While Auto is chosen, its label also names the codec in use, for example "Auto (VP9)". With a
  // fixed choice, or before a codec is known, it stays plain.
  if (group == QLatin1String("auto") && running && !running->isEmpty())
    autoLabel += QStringLiteral(" (%1)").arg(*running);
  std::vector<TRadioMenu> entries{TRadioMenu{autoLabel, QStringLiteral("auto"), group, choose}};
  auto add = [&](bool shown, const char* label, const char* v) {
    if (shown) entries.push_back(TRadioMenu{QLatin1String(label), QLatin1String(v), group, choose});
  };
  add(offered[0], "VP8", "vp8");
  add(true, "VP9", "vp9");
  add(offered[1], "AV1", "av1");
  add(offered[2], "H264", "h264");
  add(offered[3], "H265", "h265");
  co_return entries;
}

// Builds the display check boxes. In a view-only session several entries are still shown with
// their state but get no action, which tells the user the setting exists but can't be changed
// there.
Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString peerId, FFI& hub) {
  const HubRef ref(&hub);
  bridge::WindowContext* window = &hub.window();
  const QUuid sid = hub.sessionId();
  const models::FfiModel& model = *hub.ffiModel;
  const models::PeerInfo& pi = model.peerInfo();
  const bool normal = hub.connType() == models::ConnType::defaultConn;
  const bool viewOnly = model.viewOnly();
  const bool keyboard = granted(model, "keyboard");
  auto t = [window](const char* key) { return translate(*window, QLatin1String(key)); };
  std::vector<TToggleMenu> entries;
  // The monitor model is told to check the option after the toggle has finished; checking sooner
  // could still see the old value.
  entries.push_back(TToggleMenu{
      t("Show quality monitor"), toggleValue(hub, "show-quality-monitor"),
      toggling(hub, "show-quality-monitor", [ref, sid] {
        if (FFI* h = models::hubOf(ref)) {
          bridge::spawn(h->qualityMonitorModel->checkShowQualityMonitor(sid), "quality monitor");
        }
      })});
  if (normal && granted(model, "audio")) {
    entries.push_back(
        TToggleMenu{t("Mute"), toggleValue(hub, "disable-audio"), toggling(hub, "disable-audio")});
  }
  const bool newEnough = versionCmp(*window, pi.version, QStringLiteral("1.2.4")) >= 0;
  // File copy needs both ends: the local build must have a file clipboard, and the peer must be
  // 1.2.4 or later and list the key. The presence of the key is enough; its value isn't read.
  if (normal && keyboard && granted(model, "file") && newEnough &&
      hub.bind().mainHasFileClipboard() && addition(hub, "has_file_clipboard")) {
    entries.push_back(TToggleMenu{t("Enable file copy and paste"),
                                  toggleValue(hub, "enable-file-copy-paste"),
                                  viewOnly ? nullptr : toggling(hub, "enable-file-copy-paste")});
  }
  if (normal && keyboard && granted(model, "clipboard")) {
    // A view-only session never shares the clipboard.
    entries.push_back(
        TToggleMenu{t("Disable clipboard"),
                    viewOnly ? std::optional<bool>(true) : toggleValue(hub, "disable-clipboard"),
                    viewOnly ? nullptr : toggling(hub, "disable-clipboard")});
  }
  if (normal && keyboard && pi.platform != QLatin1String("Android")) {
    entries.push_back(TToggleMenu{t("Lock after session end"),
                                  toggleValue(hub, "lock-after-session-end"),
                                  viewOnly ? nullptr : toggling(hub, "lock-after-session-end")});
  }
  // Makes a handler for settings stored as "Y" or "N". Unlike the toggles, these set the chosen
  // value, so repeating a call changes nothing. The setter is passed as a member pointer so the
  // two settings below can share the code.
  auto yesNo = [ref, sid](Task<void> (bridge::QuorvexImpl::*set)(const QUuid&, const QString&)) {
    return [ref, sid, set](std::optional<bool> v) {
      if (!v) return;
      if (FFI* h = models::hubOf(ref))
        bridge::spawn((h->bind().*set)(sid, *v ? QStringLiteral("Y") : QStringLiteral("N")),
                      "display option");
    };
  };
  // A peer without registered privacy state counts as having privacy mode off. A non-empty state
  // means it is on.
  const bool privacyOff = !PrivacyModeState::isRegistered(*window, peerId) ||
                          PrivacyModeState::find(*window, peerId)().isEmpty();
  if (pi.isSupportMultiUiSession && privacyOff && pi.displayList().size() > 1 &&
      hub.bind().mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) ==
          QLatin1String("Y")) {
    entries.push_back(
        TToggleMenu{t("Show displays as individual windows"),
                    hub.bind().sessionGetDisplaysAsIndividualWindows(sid).value_or(QString()) ==
                        QLatin1String("Y"),
                    yesNo(&bridge::QuorvexImpl::sessionSetDisplaysAsIndividualWindows)});
  }
  if (pi.isSupportMultiUiSession) {
    Task<QList<QRectF>> screens = getScreenRectList(*window);
    const int count = static_cast<int>((co_await std::move(screens)).size());
    // The screen list is awaited, so the session may be gone by now. The peer info and model
    // references above belong to the hub, so nothing past this point may use them unless it is
    // alive; the entries made so far are returned.
    if (!models::hubOf(ref)) co_return entries;
    // With one local screen there is nothing to spread the session over.
    if (count > 1) {
      entries.push_back(TToggleMenu{
          t("Use all my displays for the remote session"),
          hub.bind().sessionGetUseAllMyDisplaysForTheRemoteSession(sid).value_or(QString()) ==
              QLatin1String("Y"),
          yesNo(&bridge::QuorvexImpl::sessionSetUseAllMyDisplaysForTheRemoteSession)});
    }
  }
  const auto& codec = hub.qualityMonitorModel->data().codecFormat;
  // True color is offered only while AV1 or VP9 is actually running, which is why the running
  // format is read and not the stored preference.
  if (newEnough && codec && (*codec == QLatin1String("AV1") || *codec == QLatin1String("VP9"))) {
    // After the flag has been toggled, the core is asked to choose the codec again so that the new
    // color setting takes effect.
    entries.push_back(TToggleMenu{
        t("True color (4:4:4)"), toggleValue(hub, "i444"), toggling(hub, "i444", [ref, sid] {
          if (FFI* h = models::hubOf(ref)) {
            bridge::spawn(h->bind().sessionChangePreferCodec(sid), "prefer codec");
          }
        })});
  }
  co_return entries;
}

// Builds the privacy mode entries. The state string holds the key of the active implementation, or
// is empty when off. With several implementations there is a box for each; with one, or for a peer
// that sends no list, there is a single box.
std::vector<TToggleMenu> toolbarPrivacyMode(const QString& privacyModeState, FFI& hub) {
  const HubRef ref(&hub);
  bridge::WindowContext* window = &hub.window();
  const QUuid sid = hub.sessionId();
  const bool on = !privacyModeState.isEmpty();
  const auto* impls = addition(hub, "supported_privacy_mode_impl");
  std::vector<std::pair<QString, QString>> list;
  if (impls && impls->is_array()) {
    for (const auto& pair : impls->as_array()) {
      // An implementation is an array that begins with a key and a label, both strings. Malformed
      // items are skipped and the others still count.
      if (!pair.is_array() || pair.as_array().size() < 2 || !pair.as_array()[0].is_string() ||
          !pair.as_array()[1].is_string()) {
        continue;
      }
      list.emplace_back(QString::fromStdString(pair.as_array()[0].as_string()),
                        QString::fromStdString(pair.as_array()[1].as_string()));
    }
  }
  // A list that was sent but holds no usable item means no privacy mode. That differs from a
  // missing list, which is handled below through the plain option.
  if (impls && list.empty()) return {};
  // Only the box whose key equals the state is checked. With keys "a" and "b" and state "b", the
  // second is on. Here the wanted value is sent together with the key.
  if (list.size() >= 2) {
    std::vector<TToggleMenu> entries;
    for (const auto& [key, name] : list) {
      entries.push_back(
          TToggleMenu{translate(*window, name), privacyModeState == key,
                      [ref, key = key, window](std::optional<bool> v) {
                        if (!v) return;
                        FFI* h = models::hubOf(ref);
                        if (!h) return;
                        models::remoteWindowState(*window).markPrivacyModeToggled();
                        bridge::spawn(h->bind().sessionTogglePrivacyMode(h->sessionId(), key, *v),
                                      "privacy mode");
                      }});
    }
    return entries;
  }
  std::function<void(FFI&)> toggle;
  // Without a list of implementations the peer is driven by the "privacy-mode" option, which flips
  // and takes no target value.
  if (!impls) {
    toggle = [window, sid](FFI& h) {
      bridge::spawn(h.bind().sessionToggleOption(sid, QStringLiteral("privacy-mode")),
                    "privacy mode");
      models::remoteWindowState(*window).markPrivacyModeToggled();
    };
  } else {
    const QString key = list.front().first;
    // The target is the opposite of the state at build time, not the value the box passes in.
    toggle = [window, sid, key, on](FFI& h) {
      bridge::spawn(h.bind().sessionTogglePrivacyMode(sid, key, !on), "privacy mode");
      models::remoteWindowState(*window).markPrivacyModeToggled();
    };
  }
  std::function<void(std::optional<bool>)> action;
  // In a view-only session the action stays empty, so the box shows the state but can't change it.
  if (!hub.ffiModel->viewOnly()) {
    action = [ref, window, sid, toggle](std::optional<bool> v) {
      if (!v) return;
      FFI* h = models::hubOf(ref);
      if (!h) return;
      const int display = h->ffiModel->peerInfo().currentDisplay;
      // Display indexes start at 0, so index 0 is the "Display 1" of the message, and -1 is
      // accepted too. With index 1 selected the user is asked to switch and nothing is toggled.
      if (display != 0 && display != -1) {
        models::sessionDialogs(*window).showMsgBox(
            models::MsgBoxRequest{models::sessionTag(sid),
                                  QStringLiteral("custom-nook-nocancel-hasclose"),
                                  QStringLiteral("info"),
                                  QStringLiteral("Please switch to Display 1 first"), QString()},
            h->dialogManager());
        return;
      }
      toggle(*h);
    };
  }
  return {TToggleMenu{translate(*window, QStringLiteral("Privacy mode")), on, std::move(action)}};
}

// Builds the keyboard and mouse check boxes. Without the keyboard permission the list is empty,
// mouse settings included; in a view-only session the boxes stay but have no action, except for
// relative mouse mode, which is left out.
std::vector<TToggleMenu> toolbarKeyboardToggles(FFI& hub) {
  const HubRef ref(&hub);
  bridge::WindowContext* window = &hub.window();
  const QUuid sid = hub.sessionId();
  const models::FfiModel& model = *hub.ffiModel;
  const bool viewOnly = model.viewOnly();
  if (!granted(model, "keyboard")) return {};
  auto t = [window](const char* key) { return translate(*window, QLatin1String(key)); };
  std::vector<TToggleMenu> entries;
  if (model.peerInfo().platform != QLatin1String("Mac OS")) {
    entries.push_back(TToggleMenu{t("Swap control-command key"), toggleValue(hub, "allow_swap_key"),
                                  viewOnly ? nullptr : toggling(hub, "allow_swap_key")});
  }
  auto& input = *hub.inputModel;
  if (hub.connType() == models::ConnType::defaultConn && !viewOnly &&
      input.relativeMouse().isSupported()) {
    entries.push_back(
        TToggleMenu{t("Relative mouse mode"), input.relativeModeOn(), [ref](std::optional<bool> v) {
                      if (!v) return;
                      FFI* h = models::hubOf(ref);
                      if (!h) return;
                      auto& flag = h->inputModel->relativeModeOn;
                      // Read before the switch is tried, since the old value could no longer be
                      // known afterwards.
                      const bool before = flag();
                      // A refused switch leaves the box as it was.
                      if (!h->inputModel->setRelativeMouseMode(*v)) flag.set(before);
                    }});
  }
  // The session's own setting wins. If it is unset or empty, the user's default is used, so a
  // session that stored "N" stays off even when the default is "Y".
  QString reverse = hub.bind().sessionGetReverseMouseWheelSync(sid).value_or(QString());
  if (reverse.isEmpty())
    reverse = hub.bind().mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
  entries.push_back(TToggleMenu{
      t("Reverse mouse wheel"), reverse == QLatin1String("Y"),
      viewOnly ? nullptr
               : std::function<void(std::optional<bool>)>([ref, sid](std::optional<bool> v) {
                   if (!v) return;
                   if (FFI* h = models::hubOf(ref)) {
                     bridge::spawn(h->bind().sessionSetReverseMouseWheel(
                                       sid, *v ? QStringLiteral("Y") : QStringLiteral("N")),
                                   "reverse wheel");
                   }
                 })});
  entries.push_back(TToggleMenu{t("swap-left-right-mouse"),
                                toggleValue(hub, "swap-left-right-mouse"),
                                viewOnly ? nullptr : toggling(hub, "swap-left-right-mouse")});
  return entries;
}

namespace {

// Toggles an option, then gives its new value to `then`.
Task<void> toggleThenRead(HubRef ref, QString option, std::function<void(bool)> then) {
  FFI* owner = models::hubOf(ref);
  if (!owner) co_return;
  Task<void> toggled = owner->bind().sessionToggleOption(owner->sessionId(), option);
  co_await std::move(toggled);
  owner = models::hubOf(ref);
  if (!owner) co_return;
  // The value is read back from the core instead of being worked out from the old one, so shared
  // state follows what the core really holds even if the option was changed elsewhere meanwhile.
  then(owner->bind().sessionGetToggleOptionSync(owner->sessionId(), option));
}

}  // namespace

// Builds the cursor check boxes for a peer. The visible and locked states are shared by the window
// and keyed by peer id; the lock means the cursor is tied to following and can't be hidden by
// itself.
Task<std::vector<TToggleMenu>> toolbarCursor(QString peerId, FFI& hub) {
  const HubRef ref(&hub);
  bridge::WindowContext* window = &hub.window();
  const QUuid sid = hub.sessionId();
  Task<std::optional<QString>> style = hub.bind().sessionGetViewStyle(sid);
  const QString viewStyle = (co_await std::move(style)).value_or(QString());
  FFI* h = models::hubOf(ref);
  std::vector<TToggleMenu> entries;
  if (!h) co_return entries;
  const models::PeerInfo& pi = h->ffiModel->peerInfo();
  if (pi.platform == QLatin1String("Android")) co_return entries;
  auto t = [window](const char* key) { return translate(*window, QLatin1String(key)); };
  auto& show = ShowRemoteCursorState::find(*window, peerId);
  auto& lock = ShowRemoteCursorLockState::find(*window, peerId);
  auto& core = h->bind();
  // If the cursor is part of the picture, or the peer runs Wayland, showing or following it
  // separately is not offered. Zooming, further down, does not depend on this test.
  if (!h->canvasModel->cursorEmbedded() && !additionTrue(*h, "is_wayland")) {
    const bool multiUi = core.sessionIsMultiUiSession(sid);
    const int display = pi.currentDisplay;
    // Following isn't offered in these views. A lock left over from a single-display view would
    // keep the "Show remote cursor" box without an action, with no entry to release it, so it is
    // cleared first.
    if (display == -1 || multiUi) lock.set(false);
    const bool viewOnly = h->ffiModel->viewOnly();
    auto setShow = [window, peerId](bool v) {
      ShowRemoteCursorState::find(*window, peerId).set(v);
    };
    std::function<void(std::optional<bool>)> showAction;
    if (!viewOnly && !lock()) {
      showAction = [ref, setShow](std::optional<bool> v) {
        if (v)
          bridge::spawn(toggleThenRead(ref, QStringLiteral("show-remote-cursor"), setShow),
                        "show remote cursor");
      };
    }
    entries.push_back(TToggleMenu{t("Show remote cursor"), show(), showAction});
    // Following makes sense only when one display of several is in view: the peer needs at least
    // two, and neither the merged view nor separate windows may be in use.
    if (versionCmp(*window, pi.version, QStringLiteral("1.2.4")) >= 0 &&
        pi.displayList().size() > 1 && display != -1 && !multiUi) {
      const bool following =
          core.sessionGetToggleOptionSync(sid, QStringLiteral("follow-remote-cursor"));
      lock.set(following);
      const bool showing =
          core.sessionGetToggleOptionSync(sid, QStringLiteral("show-remote-cursor"));
      // Following relies on a visible cursor, so if the core says it is hidden it is turned on
      // here. The test for hidden matters because the call is a toggle and would hide a cursor
      // already shown.
      if (following && !showing)
        bridge::spawn(toggleThenRead(ref, QStringLiteral("show-remote-cursor"), setShow),
                      "show remote cursor");
      entries.push_back(TToggleMenu{
          t("Follow remote cursor"), following,
          [ref, window, peerId, showing, setShow](std::optional<bool> v) {
            if (!v) return;
            bridge::spawn(
                toggleThenRead(ref, QStringLiteral("follow-remote-cursor"),
                               [window, peerId](bool now) {
                                 ShowRemoteCursorLockState::find(*window, peerId).set(now);
                               }),
                "follow remote cursor");
            if (!showing) {
              bridge::spawn(toggleThenRead(ref, QStringLiteral("show-remote-cursor"), setShow),
                            "show remote cursor");
            }
          }});
      entries.push_back(TToggleMenu{t("Follow remote window focus"),
                                    toggleValue(*h, "follow-remote-window"),
                                    toggling(*h, "follow-remote-window")});
    }
  }
  // At the original scale there is nothing to zoom along with, so the entry is left out. An
  // unknown style, read as empty, still gets it.
  if (viewStyle != QLatin1String("original")) {
    entries.push_back(TToggleMenu{
        t("Zoom cursor"), ZoomCursorState::find(*window, peerId)(),
        [ref, window, peerId](std::optional<bool> v) {
          if (!v) return;
          bridge::spawn(toggleThenRead(ref, QStringLiteral("zoom-cursor"),
                                       [window, peerId](bool now) {
                                         ZoomCursorState::find(*window, peerId).set(now);
                                       }),
                        "zoom cursor");
        }});
  }
  co_return entries;
}

// Virtual displays are offered for an installed Windows peer that names one of the two known
// drivers. This also proves that the driver name exists and is a string, which the builder below
// relies on.
bool showVirtualDisplayMenu(FFI& hub) {
  const models::PeerInfo& pi = hub.ffiModel->peerInfo();
  if (pi.platform != QLatin1String("Windows")) return false;
  if (!additionTrue(hub, "is_installed")) return false;
  const auto* impl = addition(hub, "idd_impl");
  if (!impl || !impl->is_string()) return false;
  return impl->as_string() == kOwnVirtualDisplayDriver ||
         impl->as_string() == kSecondVirtualDisplayDriver;
}

// Gives no value when the menu doesn't apply. Otherwise it fills one of two forms: numbered boxes
// for the own driver, or a count with plus and minus for the second. While privacy mode is on, the
// state is shown but the actions stay empty.
std::optional<VirtualDisplayEntries> virtualDisplayEntries(FFI& hub,
                                                           std::function<void()> afterAction) {
  if (!showVirtualDisplayMenu(hub)) return std::nullopt;
  const HubRef ref(&hub);
  bridge::WindowContext* window = &hub.window();
  const QUuid sid = hub.sessionId();
  const bool privacy = PrivacyModeState::isRegistered(*window, hub.id()) &&
                       !PrivacyModeState::find(*window, hub.id())().isEmpty();
  // Returns a ready action for one index and direction. Numbered boxes pass 1 and up, plus and
  // minus pass 0, and "Plug out all" passes -1 with false.
  auto toggle = [ref, sid, afterAction](int index, bool on) {
    return [ref, sid, afterAction, index, on] {
      FFI* h = models::hubOf(ref);
      if (!h) return;
      bridge::spawn(h->bind().sessionToggleVirtualDisplay(sid, index, on), "virtual display");
      // Runs as soon as the request has been started, not when it has finished, so the callback
      // can't count on the new display state.
      if (afterAction) afterAction();
    };
  };
  VirtualDisplayEntries out;
  // The driver name is read here without checks because the test at the top has already returned
  // for a missing or non-string value.
  const bool own = addition(hub, "idd_impl")->as_string() == kOwnVirtualDisplayDriver;
  if (own) {
    std::vector<int> plugged;
    if (const auto* list = addition(hub, "quorvex_virtual_displays"); list && list->is_array()) {
      for (const auto& v : list->as_array()) {
        // Items that aren't integers are skipped.
        if (auto n = v.integer_as<int>()) plugged.push_back(*n);
      }
    }
    // Display numbers start at 1, and a box is on if its number is in the peer's list: a list of
    // [2] checks only "Virtual display 2". Numbers outside the range have no box.
    for (int i = 1; i <= kMaxVirtualDisplays; ++i) {
      const bool on = std::find(plugged.begin(), plugged.end(), i) != plugged.end();
      std::function<void(std::optional<bool>)> action;
      if (!privacy) {
        action = [toggle, i](std::optional<bool> v) {
          if (v) toggle(i, *v)();
        };
      }
      out.displays.push_back(TToggleMenu{
          translate(*window, QStringLiteral("Virtual display")) + QStringLiteral(" %1").arg(i), on,
          action});
    }
    out.plugOutAll = TTextMenu{translate(*window, QStringLiteral("Plug out all")),
                               privacy ? std::function<void()>() : toggle(-1, false)};
    return out;
  }
  // The second driver reports only how many displays are plugged in. A missing value, or one that
  // isn't an integer, counts as 0.
  int count = 0;
  if (const auto* n = addition(hub, "amyuni_virtual_displays"))
    count = n->integer_as<int>().value_or(0);
  out.count = count;
  // The actions keep the count within its range: at 0 there is no minus and no "Plug out all", and
  // at the maximum there is no plus. In between all three are available.
  if (!privacy && count != 0) out.minus = toggle(0, false);
  if (!privacy && count != kMaxVirtualDisplays) out.plus = toggle(0, true);
  out.plugOutAll = TTextMenu{translate(*window, QStringLiteral("Plug out all")),
                             !privacy && count != 0 ? toggle(-1, false) : std::function<void()>()};
  return out;
}

}  // namespace tellmora::common
