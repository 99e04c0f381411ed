// FfiModel: peer info, the peer's displays, which of them this window shows,
// and the sizes the core is told.
#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/shared_state.h"
#include "models/event_fields.h"
#include "models/input_source.h"
#include "models/model.h"
#include "models/platform_additions.h"
#include "models/session_hooks.h"
#include "models/state_model.h"
#include "models/terminal_model.h"

#include <algorithm>
#include <stdexcept>

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

namespace {

bool isTrueText(const EventMap& event, const char* key) {
  const auto* value = event.value(QLatin1String(key));
  return value && value->is_string() && value->as_string() == "true";
}

void setCurrentDisplayState(bridge::WindowContext& window, const QString& peerId, int display) {
  if (common::CurrentDisplayState::isRegistered(window, peerId)) {
    common::CurrentDisplayState::find(window, peerId).set(display);
  }
}

std::vector<Display> displaysOf(const QString& text) {
  const zel::json::Value list = parseJsonText(text, "displays");
  if (!list.is_array())
    throw EventFieldError("displays are " + zel::json::describe(list) + ", not a list");
  std::vector<Display> displays;
  // The list is built fully before it is returned, so if one entry fails the callers'
  // setDisplays() is not reached and the old displays stay.
  for (const auto& entry : list.as_array()) displays.push_back(FfiModel::evtToDisplay(entry));
  return displays;
}

// The smallest rectangle holding every display; sizes divided by the scale
// (truncated) where asked.
std::optional<QRectF> covering(const std::vector<Display>& displays, bool scaled) {
  if (displays.empty()) return std::nullopt;
  double left = 0, top = 0, right = 0, bottom = 0;
  bool first = true;
  for (const auto& d : displays) {
    double w = d.width;
    double h = d.height;
    if (scaled) {
      // Size divided by scale, cut to whole pixels: 2560 at scale 1.5 is 1706.67 and becomes 1706.
      // The position is left unscaled.
      w = static_cast<double>(static_cast<long long>(d.width / d.effectiveScale()));
      h = static_cast<double>(static_cast<long long>(d.height / d.effectiveScale()));
    }
    // The first display seeds the edges, because starting from 0 would wrongly include the origin:
    // a lone display at x 1920 must give left 1920. With 1920x1080 at 0,0 and 1280x720 at -1280,0
    // the edges become left -1280, top 0, right 1920, bottom 1080.
    if (first) {
      left = d.x;
      top = d.y;
      right = d.x + w;
      bottom = d.y + h;
      first = false;
      continue;
    }
    left = std::min(left, d.x);
    top = std::min(top, d.y);
    right = std::max(right, d.x + w);
    bottom = std::max(bottom, d.y + h);
  }
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

bool sameEdges(const QRectF& a, const QRectF& b) {
  // Compared exactly, since the == of QRectF is approximate and a small move could be missed.
  return a.left() == b.left() && a.top() == b.top() && a.right() == b.right() &&
         a.bottom() == b.bottom();
}

}  // namespace

// ---- peer info ------------------------------------------------------------------------

Task<void> FfiModel::handlePeerInfo(EventMap event, QString peerId, bool fromCache) {
  // A peer info replaced while this waits (the session closed) ends the run.
  const QPointer<PeerInfo> info(peerInfo_.get());
  bridge::WindowContext* window = window_;
  FFI* h = hub();
  if (h) h->chatModel->voiceCallStatus.set(VoiceCallStatus::notStarted);
  queryAuditGuid(peerId);
  // The record for a takeover is stored without the resolutions. handleSyncPeerInfo and
  // handlePlatformAdditions later update its displays and additions, so a replay shows the current
  // state.
  zel::json::Value cached = event.json();
  removeMember(cached, "resolutions");
  cachedPeerData_.peerInfo = std::move(cached);
  bridge::spawn(core().mainLoadRecentPeers(), "main_load_recent_peers");
  if (h) h->dialogManager().dismissAll();

  // This reference is valid as long as info is not null, so each wait below is followed by a test
  // of info before pi or the members are used again.
  PeerInfo& pi = *info;
  pi.version = requireText(event, "version");
  pi.isSupportMultiUiSession = core().isSupportMultiUiSession(pi.version);
  pi.username = requireText(event, "username");
  pi.hostname = requireText(event, "hostname");
  pi.platform = requireText(event, "platform");
  pi.sasEnabled = isTrueText(event, "sas_enabled");

  const int current = parseDecimal(requireText(event, "current_display"), "current_display");
  // -1 means not yet set, so the first peer info fixes the primary display and later ones do not
  // move it.
  if (pi.primaryDisplay == -1) pi.primaryDisplay = current;
  if (!h) throw std::runtime_error("the session's hub is gone");
  // With several windows on one connection each keeps its own display.
  if (core().peerGetSessionsCount(peerId, static_cast<qint32>(h->connType())) <= 1)
    pi.currentDisplay = current;
  // Publishes pi.currentDisplay, not the event's value: with several sessions on the peer the two
  // can differ.
  setCurrentDisplayState(*window, peerId, pi.currentDisplay);

  if (pi.platform == QLatin1String("Android")) {
    touchMode = true;
  } else {
    const QString local = core().mainGetLocalOption(QStringLiteral("touch-mode"));
    // The local option wins when it is set, and just "Y" turns touch mode on. Otherwise the
    // session option decides: a present but empty text turns it off, while an absent one turns it
    // on.
    if (local.isEmpty()) {
      Task<std::optional<QString>> asked =
          bridge::alive(this, core().sessionGetOption(sessionId_, QStringLiteral("touch-mode")));
      const std::optional<QString> option = co_await std::move(asked);
      if (!info) co_return;
      touchMode = !(option && option->isEmpty());
    } else {
      touchMode = local == QLatin1String("Y");
    }
  }

  h = hub();
  if (!h) co_return;
  const ConnType kind = h->connType();
  if (kind == ConnType::fileTransfer) {
    // The lambdas own copies of the texts, since pi may be replaced while the file model still
    // calls them.
    const QString platform = pi.platform;
    const QString version = pi.version;
    h->fileModel->peerPlatform = [platform] { return platform; };
    h->fileModel->peerVersion = [version] { return version; };
    bridge::spawn(h->fileModel->onReady(), "fileModel.onReady");
  } else if (kind == ConnType::terminal) {
    // Each terminal dismisses the dialogs, then opens its shell.
    for (const auto& [terminalId, terminal] : h->terminalModels()) terminal->onReady();
  } else if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
    pi.setDisplays(displaysOf(requireText(event, "displays")));
    const int count = static_cast<int>(pi.displayList().size());
    if (pi.currentDisplay < count) bridge::spawn(updateCurDisplay(sessionId_), "updateCurDisplay");
    // A peer with displays counts as a successful connection: the retry delay goes back to 1 and
    // the wait for a first image begins. With an empty list these stay as they were.
    if (count > 0) {
      reconnectDelay = 1;
      offlineRetryStart.reset();
      waitingForFirstImage.set(true);
      refreshing = false;
    }
    const zel::json::Value features = parseJsonText(requireText(event, "features"), "features");
    if (!features.is_object()) throw EventFieldError("features are not an object");
    const auto* privacy = features.find("privacy_mode");
    pi.features.privacyMode = privacy && privacy->is_bool() && privacy->as_bool();
    if (!fromCache) handleResolutions(event.value(QStringLiteral("resolutions")));
    h->elevationModel->onPeerInfo(pi);
  }
  if (kind == ConnType::defaultConn) {
    setViewOnly(peerId, core().sessionGetToggleOptionSync(sessionId_, QStringLiteral("view-only")));
    setShowMyCursor(
        core().sessionGetToggleOptionSync(sessionId_, QStringLiteral("show-my-cursor")));
  }
  if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
    const QString additions = event.text(QStringLiteral("platform_additions"));
    if (!additions.isEmpty()) {
      // Bad additions are logged and the old ones stay; unlike bad displays or features, they do
      // not end the run. Decoding into a local first keeps pi unchanged on failure.
      try {
        zel::json::Value decoded = parseJsonText(additions, "platform_additions");
        if (!decoded.is_object()) throw EventFieldError("not an object");
        pi.platformAdditions = std::move(decoded);
      } catch (const std::exception& e) {
        qCWarning(bridge::lcBridge).noquote()
            << QStringLiteral("Failed to decode platformAdditions ") + QString::fromUtf8(e.what());
      }
    }
  }

  // Set after the fields above are filled, so whoever waits for it finds complete peer info.
  pi.infoReceived.set(true);
  stateGlobal(*window).resetLastResolutionGroupValues(peerId);
  Task<void> checked = bridge::alive(this, checkDesktopKeyboardMode());
  co_await std::move(checked);
  if (!info) co_return;
  if (FFI* now = hub()) {
    Task<void> mode = bridge::alive(this, now->inputModel->updateKeyboardMode());
    co_await std::move(mode);
    if (!info) co_return;
  }
  Q_EMIT changed();
  // A replayed peer info must not spread the session over the screens again.
  if (!fromCache)
    bridge::spawn(tryUseAllMyDisplaysForTheRemoteSession(peerId),
                  "tryUseAllMyDisplaysForTheRemoteSession");
}

void FfiModel::handleResolutions(const zel::json::Value* value) {
  try {
    // A missing member arrives here as null and is treated like a bad text: a warning is logged,
    // the previous resolutions stay, and the caller carries on.
    if (!value || !value->is_string()) throw EventFieldError("not a text");
    peerInfo_->resolutions = parseResolutions(QString::fromStdString(value->as_string()));
  } catch (const std::exception& e) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to parse resolutions:") + QString::fromUtf8(e.what());
  }
}

// ---- later changes of the displays ---------------------------------------------------

void FfiModel::handleSyncPeerInfo(const EventMap& event, const QUuid& sessionId,
                                  const QString& peerId) {
  FFI* h = hub();
  if (!h) throw std::runtime_error("the session's hub is gone");
  PeerInfo& pi = *peerInfo_;
  if (event.contains(QStringLiteral("displays"))) {
    const QString text = requireText(event, "displays");
    // The text is kept as it came in the cached record, since handlePeerInfo reads displays as a
    // text when the record is replayed.
    setMember(cachedPeerData_.peerInfo, "displays", zel::json::Value::string(text.toStdString()));
    pi.setDisplays(displaysOf(text));
    const int count = static_cast<int>(pi.displayList().size());
    auto& hooks = sessionHooks(*window_);
    if (pi.currentDisplay == kAllDisplayValue ||
        (pi.currentDisplay >= 0 && pi.currentDisplay < count)) {
      bridge::spawn(updateCurDisplay(sessionId), "updateCurDisplay");
    } else if (count > 0) {
      hooks.callMsgBox(sessionId, QStringLiteral("custom-nook-nocancel-hasclose-info"),
                       QStringLiteral("Prompt"), QStringLiteral("display_is_plugged_out_msg"),
                       QString(), h->dialogManager());
      // The shown display is gone: go to the primary if its index still exists, else to 0. With
      // two displays left, current 2 and primary 1 leads to 1; a primary of 3 leads to 0.
      const int primary =
          pi.primaryDisplay >= 0 && pi.primaryDisplay < count ? pi.primaryDisplay : 0;
      bridge::spawn(core().sessionSwitchDisplay(true, sessionId, QList<qint32>{primary}),
                    "session_switch_display");
      // Without multi-session support the index is left for handleSwitchDisplay, which sets it
      // when a switch_display event comes.
      if (pi.isSupportMultiUiSession) switchToNewDisplay(primary, sessionId, peerId);
    } else {
      hooks.callMsgBox(sessionId, QStringLiteral("nocancel-error"), QStringLiteral("Prompt"),
                       QStringLiteral("No Displays"), QString(), h->dialogManager());
    }
  }
  h->canvasModel->tryUpdateScrollStyle(300, std::nullopt);
  Q_EMIT changed();
}

void FfiModel::handlePlatformAdditions(const EventMap& event) {
  const auto text = optionalText(event, "platform_additions");
  if (!text) return;
  zel::json::Value& additions = peerInfo_->platformAdditions;
  const auto dropVirtualDisplays = [&additions](const zel::json::Value* from) {
    for (const char* key : {platform_additions::kQuorvexVirtualDisplays,
                            platform_additions::kAmyuniVirtualDisplays}) {
      // These two keys vanish when the new additions lack them, while other keys are kept; with
      // null both go.
      if (!from || !from->find(key)) removeMember(additions, key);
    }
  };
  if (text->isEmpty()) {
    dropVirtualDisplays(nullptr);
  } else {
    try {
      const zel::json::Value decoded = parseJsonText(*text, "platform_additions");
      if (!decoded.is_object()) throw EventFieldError("not an object");
      // A merge, not a replacement. It starts after the text has parsed as an object, so a bad
      // text changes neither the additions nor the cached record.
      for (const auto& member : decoded.as_object()) setMember(additions, member.key, member.value);
      dropVirtualDisplays(&decoded);
    } catch (const std::exception& e) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("Failed to decode platformAdditions ") + QString::fromUtf8(e.what());
      return;
    }
  }
  // Written back as JSON text, the form in which handlePeerInfo reads this member.
  setMember(cachedPeerData_.peerInfo, "platform_additions",
            zel::json::Value::string(writeJson(additions).toStdString()));
}

void FfiModel::handleSwitchDisplay(const EventMap& event, const QUuid& sessionId,
                                   const QString& peerId) {
  PeerInfo& pi = *peerInfo_;
  const int display = parseDecimal(requireText(event, "display"), "display");
  // A window that shows all displays skips this block; it keeps its selection and just takes the
  // new geometry.
  if (pi.currentDisplay != kAllDisplayValue) {
    FFI* h = hub();
    if (!h) throw std::runtime_error("the session's hub is gone");
    // Another window of the same connection shows that display.
    if (core().peerGetSessionsCount(peerId, static_cast<qint32>(h->connType())) > 1 &&
        display != pi.currentDisplay)
      return;
    // With multi-session support the window keeps its own selection, and the event updates a
    // display's data without switching to it.
    if (!pi.isSupportMultiUiSession) pi.currentDisplay = display;
  }
  Display d;
  bool ok = false;
  // Members that cannot be read leave the defaults of a new Display, not the values of the old
  // one; the original size becomes -1, which isOriginalResolutionSet() takes as unknown.
  if (const double x = event.text(QStringLiteral("x")).toDouble(&ok); ok) d.x = x;
  if (const double y = event.text(QStringLiteral("y")).toDouble(&ok); ok) d.y = y;
  d.width = tryParseDecimal(event.text(QStringLiteral("width"))).value_or(d.width);
  d.height = tryParseDecimal(event.text(QStringLiteral("height"))).value_or(d.height);
  d.cursorEmbedded = tryParseDecimal(event.text(QStringLiteral("cursor_embedded"))) == 1;
  d.originalWidth = tryParseDecimal(event.text(QStringLiteral("original_width"))).value_or(-1);
  d.originalHeight = tryParseDecimal(event.text(QStringLiteral("original_height"))).value_or(-1);
  // The scale is not read from the event, so it is carried over from the list before the entry is
  // replaced.
  d.scale = pi.scaleOfDisplay(display);

  std::vector<Display> list = pi.displayList();
  if (display < 0 || display >= static_cast<int>(list.size())) {
    throw EventFieldError("switch_display for display " + std::to_string(display) + " of " +
                          std::to_string(list.size()));
  }
  list[static_cast<std::size_t>(display)] = d;
  pi.setDisplays(std::move(list));
  const bool multi = pi.isSupportMultiUiSession;
  if (!multi || display == pi.currentDisplay)
    bridge::spawn(updateCurDisplay(sessionId), "updateCurDisplay");
  if (!multi) setCurrentDisplayState(*window_, peerId, display);
  // The resolutions belong to the shown display; an event about another one must not replace them.
  if (!multi || display == pi.currentDisplay)
    handleResolutions(event.value(QStringLiteral("resolutions")));
  Q_EMIT changed();
}

// ---- the shown displays ----------------------------------------------------------------

Task<void> FfiModel::updateCurDisplay(QUuid sessionId, bool updateCursorPos) {
  const auto shown = displaysRect();
  if (!shown) co_return;
  // An unchanged rectangle ends the run early, so neither the view nor the sizes in the core are
  // touched.
  if (rect && sameEdges(*rect, *shown)) co_return;
  FFI* h = hub();
  // The origin matters to the cursor model when the top left corner moves; a change in size alone
  // does not update it.
  if (h && (!rect || rect->left() != shown->left() || rect->top() != shown->top())) {
    h->cursorModel->updateDisplayOrigin(shown->left(), shown->top(), updateCursorPos);
  }
  // Stored before the wait, so that a second run started meanwhile compares with the new
  // rectangle.
  rect = shown;
  if (h) {
    Task<void> styled = bridge::alive(this, h->canvasModel->updateViewStyle(updateCursorPos));
    co_await std::move(styled);
  }
  sendDisplaySizes(sessionId);
  if (FFI* now = hub(); now && now->inputModel->relativeModeOn())
    bridge::spawn(now->inputModel->updatePointerLockCenter(), "pointer lock centre");
}

void FfiModel::sendDisplaySizes(const QUuid& sessionId) {
  // rect serves as a check: without a positive area nothing is sent. The sizes sent come from the
  // displays themselves, unscaled.
  if (!rect || rect->width() <= 0 || rect->height() <= 0) {
    const double w = rect ? rect->width() : 0;
    const double h = rect ? rect->height() : 0;
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("invalid display size (%1,%2)").arg(w).arg(h)
        << QStringLiteral("at updateCurDisplay");
    return;
  }
  const PeerInfo& pi = *peerInfo_;
  const auto shown = pi.getCurDisplays();
  auto& c = core();
  const auto send = [&](int display, const Display& d) {
    // A negative size becomes 0, because cast to the unsigned quintptr -1 would turn into a huge
    // number.
    bridge::spawn(c.sessionSetSize(sessionId, static_cast<quintptr>(display),
                                   static_cast<quintptr>(std::max(d.width, 0)),
                                   static_cast<quintptr>(std::max(d.height, 0))),
                  "session_set_size");
  };
  if (shown.size() == 1) {
    send(pi.currentDisplay == kAllDisplayValue ? 0 : pi.currentDisplay, shown.front());
    return;
  }
  for (std::size_t i = 0; i < shown.size(); ++i) send(static_cast<int>(i), shown[i]);
}

void FfiModel::switchToNewDisplay(int display, const QUuid& sessionId, const QString& peerId,
                                  bool updateCursorPos) {
  peerInfo_->currentDisplay = display;
  bridge::spawn(updateCurDisplay(sessionId, updateCursorPos), "updateCurDisplay");
  setCurrentDisplayState(*window_, peerId, display);
}

Task<void> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId) {
  const QPointer<PeerInfo> info(peerInfo_.get());
  bridge::WindowContext* window = window_;
  if (core().sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId_) != QStringLiteral("Y"))
    co_return;
  if (!info->isSupportMultiUiSession || info->displayList().size() <= 1) co_return;
  auto& hooks = sessionHooks(*window);
  Task<QList<QRect>> listed = bridge::alive(this, hooks.callGetScreenRectList());
  const QList<QRect> screens = co_await std::move(listed);
  if (!info || screens.size() <= 1) co_return;
  // This window takes display 0 and the first screen; the loop below gives display i to screen i.
  // With 3 displays and 2 screens count is 2, so one more is opened and display 2 is left out.
  bridge::spawn(core().sessionSwitchDisplay(true, sessionId_, QList<qint32>{0}),
                "session_switch_display");
  info->currentDisplay = 0;
  setCurrentDisplayState(*window, peerId, 0);
  Task<void> moved =
      bridge::alive(this, hooks.callTryMoveToScreenAndSetFullscreen(screens.front()));
  co_await std::move(moved);
  if (!info) co_return;
  const int count =
      std::min(static_cast<int>(info->displayList().size()), static_cast<int>(screens.size()));
  for (int i = 1; i < count; ++i)
    hooks.callOpenMonitorInNewTabOrWindow(i, peerId, *info, screens[i]);
}

Task<void> FfiModel::checkDesktopKeyboardMode() {
  const QUuid sessionId = sessionId_;
  auto supported = [this, &sessionId](const QString& mode) {
    return core().sessionIsKeyboardModeSupported(sessionId, mode);
  };
  // With this input source just map and legacy are tried, in that order, and the stored mode is
  // not looked at. The change is awaited, so it is done before handlePeerInfo goes on to
  // updateKeyboardMode().
  if (isInputSourceUi(*window_)) {
    const QString uiModes[] = {QStringLiteral("map"), QStringLiteral("legacy")};
    for (const QString& mode : uiModes) {
      if (!supported(mode)) continue;
      Task<void> set = core().sessionSetKeyboardMode(sessionId, mode);
      co_await std::move(set);
      co_return;
    }
    co_return;
  }
  Task<std::optional<QString>> stored =
      bridge::alive(this, core().sessionGetKeyboardMode(sessionId));
  const std::optional<QString> saved = co_await std::move(stored);
  // A stored mode the peer supports is kept. Otherwise the first supported of map, translate and
  // legacy is set; if none is, nothing changes.
  if (saved && supported(*saved)) co_return;
  const QString modes[] = {QStringLiteral("map"), QStringLiteral("translate"),
                           QStringLiteral("legacy")};
  for (const QString& mode : modes) {
    if (!supported(mode)) continue;
    bridge::spawn(core().sessionSetKeyboardMode(sessionId, mode), "session_set_keyboard_mode");
    co_return;
  }
}

// ---- geometry ---------------------------------------------------------------------------

std::optional<QRectF> FfiModel::displaysRect() const {
  // Sizes are divided by the scale for Linux peers alone here, while globalDisplaysRect() does it
  // for any peer.
  return covering(peerInfo_->getCurDisplays(), isPeerLinux());
}

std::optional<QRectF> FfiModel::globalDisplaysRect() const {
  return covering(peerInfo_->displayList(), true);
}

bool FfiModel::isOriginalResolution() const {
  const auto d = peerInfo_->tryGetDisplayIfNotAllDisplay();
  // No single display selected gives false, here and in the two checks below.
  return d && d->isOriginalResolution();
}

bool FfiModel::isOriginalResolutionSet() const {
  const auto d = peerInfo_->tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth != -1 && d->originalHeight != -1;
}

bool FfiModel::isVirtualDisplayResolution() const {
  const auto d = peerInfo_->tryGetDisplayIfNotAllDisplay();
  // An original size of 0 by 0 marks the display; an unknown size of -1 by -1 does not match.
  return d && d->originalWidth == 0 && d->originalHeight == 0;
}

}  // namespace tellmora::models
