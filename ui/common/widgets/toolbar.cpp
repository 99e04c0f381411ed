#include "common/widgets/toolbar.h"

#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/helpers.h"
#include "common/shared_state.h"
#include "common/translate.h"
#include "common/widgets/login.h"
#include "consts.h"
#include "models/connection_dialogs.h"
#include "models/model.h"
#include "models/session_dialogs.h"
#include "models/session_note.h"
#include "models/session_settings_dialogs.h"
#include "utils/multi_window_manager.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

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

Task<void> connectWithToken(bridge::WindowContext* ctx, QString peerId, ConnectOptions options) {
  Task<void> connected = connect(*ctx, std::move(peerId), std::move(options));
  co_await std::move(connected);
}

Task<void> sendStoredOsPassword(HubRef hub, QUuid sessionId) {
  FFI* owner = models::hubOf(hub);
  if (!owner) co_return;
  bridge::WindowContext* window = &owner->window();
  Task<std::optional<QString>> read = owner->bind().sessionGetOption(sessionId, QStringLiteral("os-password"));
  const std::optional<QString> stored = co_await std::move(read);
  owner = models::hubOf(hub);
  if (!owner) co_return;
  const QString password = stored.value_or(QString());
  if (!password.isEmpty()) {
    bridge::spawn(owner->bind().sessionInputOsPassword(sessionId, password), "session_input_os_password");
    co_return;
  }
  Task<void> shown = models::showSetOSPassword(hub, sessionId, true, QString(), [window] {
    window->slot<ToolbarWindowFlags>().osPasswordEdit = false;
  });
  co_await std::move(shown);
}

Task<void> noteAfterLogin(bridge::WindowContext* ctx, HubRef hub) {
  if (ctx->bind().mainGetLocalOption(QStringLiteral("access_token")).isEmpty()) {
    Task<std::optional<bool>> login = loginDialog(*ctx);
    const std::optional<bool> ok = co_await std::move(login);
    if (ok != true) co_return;
    Task<MultiWindowCallResult> refreshed =
        quorvexWinManager(*ctx).call(WindowType::Main, QStringLiteral("refresh_current_user"), QString());
    (void)co_await std::move(refreshed);
  }
  if (FFI* owner = models::hubOf(hub)) models::showAuditDialog(*owner);
}

}  // namespace

std::vector<TTextMenu> toolbarControls(bridge::WindowContext& ctx, const QString& peerId, FFI& hub) {
  std::vector<TTextMenu> entries;
  auto& core = hub.bind();
  const models::FfiModel& model = *hub.ffiModel;
  const models::PeerInfo& pi = model.peerInfo();
  const QUuid sid = hub.sessionId();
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
        if (flags.osPasswordEdit) {
          flags.osPasswordEdit = false;
          return;
        }
        bridge::spawn(sendStoredOsPassword(ref, sid), "OS password");
      };
      entry.trailing = [window, ref, sid] {
        window->slot<ToolbarWindowFlags>().osPasswordEdit = true;
        bridge::spawn(models::showSetOSPassword(ref, sid, false, std::nullopt,
                                                [window] { window->slot<ToolbarWindowFlags>().osPasswordEdit = false; }),
                      "OS password");
      };
    }
    entries.push_back(std::move(entry));
  }
  if (normal && pi.platform != QLatin1String("Android") && keyboard) {
    add(t("Send clipboard keystrokes"), [ref, sid] {
      const QMimeData* data = QGuiApplication::clipboard()->mimeData();
      if (!data || !data->hasText()) return;
      const QString text = data->text();
      if (text.isEmpty()) return;
      if (FFI* h = models::hubOf(ref)) bridge::spawn(h->bind().sessionInputString(sid, text), "session_input_string");
    });
  }
  if (normal) {
    auto opening = [window, ref, sid, peerId](ConnectOptions options) {
      return [window, ref, sid, peerId, options]() mutable {
        FFI* h = models::hubOf(ref);
        if (!h) return;
        options.connToken = h->bind().sessionGetConnToken(sid);
        bridge::spawn(connectWithToken(window, peerId, options), "connect");
      };
    };
    add(t("Transfer file"), opening(ConnectOptions{.isFileTransfer = true}));
    add(t("View camera"), opening(ConnectOptions{.isViewCamera = true}));
    add(t("Terminal") + QStringLiteral(" (beta)"), opening(ConnectOptions{.isTerminal = true}));
    add(t("TCP tunneling"), opening(ConnectOptions{.isTcpTunneling = true}));
    if (!core.isDisableAccount()) {
      add(t("Note"), [window, ref] { bridge::spawn(noteAfterLogin(window, ref), "note"); });
    }
    entries.push_back(TTextMenu::makeDivider());
  }
  const bool viewOnly = model.viewOnly();
  if (normal && !viewOnly && keyboard && (pi.platform == QLatin1String("Linux") || pi.sasEnabled)) {
    add(t("Insert Ctrl + Alt + Del"), [ref, sid] {
      if (FFI* h = models::hubOf(ref)) bridge::spawn(h->bind().sessionCtrlAltDel(sid), "session_ctrl_alt_del");
    });
  }
  if (normal && granted(model, "restart") &&
      (pi.platform == QLatin1String("Linux") || pi.platform == QLatin1String("Windows") ||
       pi.platform == QLatin1String("Mac OS"))) {
    add(t("Restart remote device"), [ref, sid, peerId] {
      if (FFI* h = models::hubOf(ref)) models::showRestartRemoteDevice(*h, h->ffiModel->peerInfo(), peerId, sid);
    });
  }
  if (normal && !viewOnly && keyboard) {
    add(t("Insert Lock"), [ref, sid] {
      if (FFI* h = models::hubOf(ref)) bridge::spawn(h->bind().sessionLockScreen(sid), "session_lock_screen");
    });
  }
  if (normal && keyboard && granted(model, "block_input") && pi.platform == QLatin1String("Windows") &&
      BlockInputState::isRegistered(ctx, peerId)) {
    auto label = [window, peerId] {
      const bool blocked = BlockInputState::isRegistered(*window, peerId) && BlockInputState::find(*window, peerId)();
      return translate(*window, (blocked ? QStringLiteral("Unb") : QStringLiteral("B")) + QStringLiteral("lock user input"));
    };
    TTextMenu entry{label(), [window, ref, sid, peerId] {
                      FFI* h = models::hubOf(ref);
                      if (!h || !BlockInputState::isRegistered(*window, peerId)) return;
                      auto& state = BlockInputState::find(*window, peerId);
                      const bool blocked = state();
                      bridge::spawn(h->bind().sessionToggleOption(
                                        sid, (blocked ? QStringLiteral("un") : QString()) + QStringLiteral("block-input")),
                                    "toggle block-input");
                      state.set(!blocked);
                    }};
    entry.liveLabel = label;
    entries.push_back(std::move(entry));
  }
  if (normal && keyboard && pi.platform != QLatin1String("Android") && pi.platform != QLatin1String("Mac OS") &&
      versionCmp(ctx, pi.version, QStringLiteral("1.2.0")) >= 0 &&
      core.peerGetSessionsCount(peerId, static_cast<qint32>(hub.connType())) == 1) {
    add(t("Switch Sides"), [ref, sid, peerId] {
      if (FFI* h = models::hubOf(ref)) models::showConfirmSwitchSidesDialog(*h, sid, peerId);
    });
  }
  if (!pi.version.isEmpty()) {
    add(t("Refresh"), [window, ref, sid] {
      FFI* h = models::hubOf(ref);
      if (!h) return;
      const auto& info = h->ffiModel->peerInfo();
      bridge::spawn(sessionRefreshVideo(*window, sid, info.currentDisplay, static_cast<int>(info.displayList().size())),
                    "refresh video");
    });
  }
  if (core.sessionGetCommonSync(sid, QStringLiteral("is_screenshot_supported"), QString()) == QLatin1String("true")) {
    if (hub.ffiModel->screenshotTimer.isActive()) {
      entries.push_back(TTextMenu{t("Taking screenshot") + QStringLiteral(" ..."), nullptr});
    } else {
      add(t("Take screenshot"), [window, ref, sid] {
        FFI* h = models::hubOf(ref);
        if (!h) return;
        const int display = h->ffiModel->peerInfo().currentDisplay;
        if (display == models::kAllDisplayValue) {
          models::sessionDialogs(*window).showMsgBox(
              models::MsgBoxRequest{models::sessionTag(sid), QStringLiteral("custom-nook-nocancel-hasclose-info"),
                                    QStringLiteral("Take screenshot"),
                                    QStringLiteral("screenshot-merged-screen-not-supported-tip"), QString()},
              h->dialogManager());
          return;
        }
        bridge::spawn(h->bind().sessionTakeScreenshot(sid, static_cast<quintptr>(display)), "session_take_screenshot");
        // Pending until the result arrives or 30 s pass (a fired timer is no longer active).
        h->ffiModel->screenshotTimer = window->clock().singleShot(kScreenshotPendingMs, h->ffiModel.get(), [] {});
      });
    }
  }
  return entries;
}

}  // namespace tellmora::common
