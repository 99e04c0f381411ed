// FfiModel: the core's requests to the session: an incoming print job, a
// screenshot taken on the peer, the connection's audit identifier, and a
// link handed to this window.
#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/option_rules.h"
#include "common/translate.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"
#include "models/printer_model.h"
#include "models/session_dialogs.h"
#include "utils/http_service.h"
#include "utils/multi_window_manager.h"

#include "json/reader.h"

#include <QDateTime>
#include <QUrlQuery>

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

namespace {

// Used for the action dialog and for message boxes alike; saveScreenshot adds "-error" to it for a
// failed save.
const QString kScreenshotType = QStringLiteral("custom-nook-nocancel-hasclose");
const QString kTakeScreenshot = QStringLiteral("Take screenshot");

// The kind number the audit server files a connection under.
int auditConnType(ConnType kind) {
  // There is no default label, so a compiler that checks enum switches can point out a kind added
  // later. Until it gets a case it is filed as 0, like defaultConn; portForward and rdp share 2.
  switch (kind) {
    case ConnType::fileTransfer:
      return 1;
    case ConnType::portForward:
    case ConnType::rdp:
      return 2;
    case ConnType::viewCamera:
      return 3;
    case ConnType::terminal:
      return 4;
    case ConnType::defaultConn:
      break;
  }
  return 0;
}

// The action goes; its answer matters only for a save.
Task<void> screenshotAction(HubRef hub, QUuid sessionId, QString action) {
  // The hub may have gone before the coroutine starts. The action is "1" for copying to the
  // clipboard and "2" for discarding; a save uses "0:" and a path, and goes through saveScreenshot
  // because its answer must be read.
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  Task<QString> sent = owner->bind().sessionHandleScreenshot(sessionId, action);
  (void)co_await std::move(sent);
}

// Asks for a path, sends the save and reports an error, looking the hub up again after each wait
// because the session can close while the file dialog or the core is busy.
Task<void> saveScreenshot(HubRef hub, QUuid sessionId) {
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  bridge::WindowContext* window = &owner->window();
  const QString title =
      common::translate(*window, QStringLiteral("Save as")) + QStringLiteral("...");
  // The seconds since the epoch keep proposed names apart, for example screenshot_1700000000.png;
  // two saves within one second are offered the same name.
  const QString name = QStringLiteral("screenshot_") +
                       QString::number(QDateTime::currentSecsSinceEpoch()) + QStringLiteral(".png");
  Task<std::optional<QString>> asked =
      sessionDialogs(*window).askSaveFile(title, name, QStringLiteral("png"));
  const std::optional<QString> path = co_await std::move(asked);
  owner = hubOf(hub);
  if (!owner) co_return;
  // No path means the user gave up the file dialog. The core is then told to discard the picture,
  // just as the Cancel button does.
  if (!path) {
    bridge::spawn(screenshotAction(hub, sessionId, QStringLiteral("2")), "discard screenshot");
    co_return;
  }
  // The path follows the prefix unchanged, so /tmp/a.png is sent as "0:/tmp/a.png".
  Task<QString> saved =
      owner->bind().sessionHandleScreenshot(sessionId, QStringLiteral("0:") + *path);
  const QString error = co_await std::move(saved);
  owner = hubOf(hub);
  // An empty answer means the file was saved, and success shows nothing.
  if (!owner || error.isEmpty()) co_return;
  sessionDialogs(*window).showMsgBox(
      MsgBoxRequest{sessionTag(sessionId), kScreenshotType + QStringLiteral("-error"),
                    kTakeScreenshot, error, QString()},
      owner->dialogManager());
}

// One audit attempt's outcome.
enum class Attempt { found, again, stop };

// Sorts an answer into three outcomes: a status other than 200 ends the query, a body that is not
// yet useful earns another attempt, and a non-empty JSON string is stored as the identifier.
Attempt readGuidAnswer(FFI& hub, const QUuid& sessionId, const bridge::HttpResponse& response,
                       int number) {
  if (response.statusCode != 200) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to query audit GUID. Status: %1, Body: %2")
               .arg(response.statusCode)
               .arg(response.body);
    return Attempt::stop;
  }
  std::string why;
  const auto root = zel::json::parse(response.body.toStdString(), &why);
  // A body that does not parse and one of the wrong JSON type are both retried; only the logged
  // reason differs. Null passes here because the next check treats it as an answer that is not
  // ready.
  if (!root || !(root->is_string() || root->is_null())) {
    const QString error = root ? QStringLiteral("not a JSON string") : QString::fromStdString(why);
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Error querying audit GUID (attempt %1): %2").arg(number).arg(error);
    return Attempt::again;
  }
  if (root->is_null() || root->as_string().empty()) return Attempt::again;
  // Spawned without waiting. Once the core holds the identifier, queryAuditGuidTask finds it there
  // and sends no further request.
  bridge::spawn(
      hub.bind().sessionSetAuditGuid(sessionId, QString::fromStdString(root->as_string())),
      "set audit guid");
  qCInfo(bridge::lcBridge) << "Successfully retrieved audit GUID";
  return Attempt::found;
}

// Makes up to six attempts to learn the identifier the audit server gave this connection. It stops
// early when the identifier is found, the server refuses, the hub goes away or the connection is
// replaced by another.
Task<void> queryAuditGuidTask(HubRef hub, QUuid sessionId, QString peerId) {
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  bridge::WindowContext* window = &owner->window();
  auto& core = owner->bind();
  // Nothing is sent unless accounts are enabled, the session has an audit server and the local
  // option for asking for a note is on.
  if (core.isDisableAccount() ||
      core.sessionGetAuditServerSync(sessionId, QStringLiteral("conn/active")).isEmpty() ||
      !common::mainGetLocalBoolOptionSync(*window, QStringLiteral("allow-ask-for-note"))) {
    co_return;
  }
  if (!core.sessionGetAuditGuid(sessionId).isEmpty()) {
    qCInfo(bridge::lcBridge) << "Get cached audit GUID";
    co_return;
  }
  const QString address = core.sessionGetAuditServerSync(sessionId, QStringLiteral("conn/active"));
  if (address.isEmpty()) co_return;
  // Remembered so that each attempt can tell whether a reconnect has replaced the connection; an
  // identifier fetched for the old one would be stored against the new one.
  const QString connSessionId = core.sessionGetConnSessionId(sessionId);
  const QString kind = QString::number(auditConnType(owner->connType()));
  // Seconds to wait after attempts one to five, nine in all besides the requests themselves. The
  // table and the limit of six belong together: attempt n uses entry n - 1, and the last has no
  // wait.
  static constexpr int kWaits[] = {1, 1, 2, 2, 3};
  for (int number = 1; number <= 6; ++number) {
    owner = hubOf(hub);
    if (!owner) co_return;
    if (owner->bind().sessionGetConnSessionId(sessionId) != connSessionId) {
      qCInfo(bridge::lcBridge) << "connSessionId changed, stopping audit GUID query";
      co_return;
    }
    // Query values are percent-encoded: an id or connection id cannot add parameters.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), peerId);
    query.addQueryItem(QStringLiteral("session_id"), connSessionId);
    query.addQueryItem(QStringLiteral("conn_type"), kind);
    const QString url = address + QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
    qCInfo(bridge::lcBridge).noquote()
        << QStringLiteral("Querying audit GUID, attempt %1/6").arg(number);
    // Built anew for each attempt because the headers are moved into the request; the token is
    // read again too, so a change between attempts takes effect.
    utils::HttpHeaders headers{
        {QStringLiteral("Authorization"),
         QStringLiteral("Bearer ") +
             owner->bind().mainGetLocalOption(QStringLiteral("access_token"))},
        {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    // Keeps this value when the request throws, so a network failure costs one attempt and is
    // followed by the usual wait. That wait stands after the try block because C++ does not allow
    // co_await in a handler.
    Attempt outcome = Attempt::again;
    try {
      Task<bridge::HttpResponse> sent = utils::get(*window, url, std::move(headers));
      const bridge::HttpResponse response = co_await std::move(sent);
      // The answer can arrive after the session has closed, and then there is no core to store it
      // in.
      owner = hubOf(hub);
      if (!owner) co_return;
      outcome = readGuidAnswer(*owner, sessionId, response, number);
    } catch (const std::exception& e) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("Error querying audit GUID (attempt %1): %2")
                 .arg(number)
                 .arg(QString::fromUtf8(e.what()));
    }
    if (outcome != Attempt::again) co_return;
    if (number < 6) {
      Task<void> waited = window->clock().delay(kWaits[number - 1] * 1000);
      co_await std::move(waited);
    }
  }
  qCWarning(bridge::lcBridge) << "Failed to retrieve audit GUID after 6 attempts";
}

// Waits for the sub-windows to close before closing its own, so this window is still there while
// the others shut down.
Task<void> closeAllThenThis(bridge::WindowContext* window) {
  Task<void> closed = quorvexWinManager(*window).closeAllSubWindows();
  co_await std::move(closed);
  sessionDialogs(*window).closeWindow();
}

}  // namespace

void FfiModel::handlePrinterRequest(const EventMap& event, const QUuid& sessionId) {
  FFI* h = hub();
  if (!h) return;
  const auto* idValue = event.value(QStringLiteral("id"));
  // The job id may come as a JSON integer or as decimal text: 5 and "5" both give 5, while "5x"
  // and "" fail the conversion and the request is dropped with a warning.
  std::optional<int> id = idValue ? idValue->integer_as<int>() : std::nullopt;
  if (!id && idValue && idValue->is_string()) {
    bool ok = false;
    const int parsed = QString::fromStdString(idValue->as_string()).toInt(&ok);
    if (ok) id = parsed;
  }
  if (!id) {
    qCWarning(bridge::lcBridge) << "printer_request without a job id";
    return;
  }
  auto state = std::make_shared<PrintJobState>(
      HubRef(h), sessionId, *id, event.text(QStringLiteral("path")), PrinterOptions::load(*window_),
      common::mainGetLocalBoolOptionSync(*window_, QStringLiteral("allow-printer-dialog-save")));
  auto dialog = std::make_shared<SessionDialog>();
  dialog->body = DialogBody::printJob;
  dialog->replace = false;
  dialog->dialogTitle = QStringLiteral("Incoming Print Job");
  dialog->state = state;
  // Dialog and job state share one handle, so what the state does through it reaches this dialog.
  dialog->handle = state->handle;
  // The dialog owns the state through its state member; the buttons hold it weakly and do nothing
  // if pressed after it has gone.
  const std::weak_ptr<PrintJobState> weak = state;
  auto ok = [weak] {
    if (auto s = weak.lock()) s->ok();
  };
  dialog->buttons = {DialogButton{QStringLiteral("OK"), false, {}, std::nullopt, ok},
                     DialogButton{QStringLiteral("Cancel"), true, {}, std::nullopt, [weak] {
                                    if (auto s = weak.lock()) s->cancel();
                                  }}};
  dialog->onSubmit = ok;
  sessionDialogs(*window_).present(std::move(dialog), h->dialogManager());
}

void FfiModel::handleScreenshot(const EventMap& event, const QUuid& sessionId) {
  // Comes before the hub check and the test of msg, because any answer, even a failure, ends the
  // wait for the screenshot.
  screenshotTimer.cancel();
  FFI* h = hub();
  if (!h) return;
  auto& dialogs = sessionDialogs(*window_);
  const QString msg = event.text(QStringLiteral("msg"));
  // A text here is shown in a plain box and no actions are offered; the action dialog opens only
  // when msg is empty.
  if (!msg.isEmpty()) {
    dialogs.showMsgBox(
        MsgBoxRequest{sessionTag(sessionId), kScreenshotType, kTakeScreenshot, msg, QString()},
        h->dialogManager());
    return;
  }
  dialogs.dismissAll(h->dialogManager());
  auto dialog = std::make_shared<SessionDialog>();
  dialog->tag =
      kScreenshotType + QLatin1Char('-') + kTakeScreenshot + QLatin1Char('-') + kTakeScreenshot;
  dialog->replace = false;
  dialog->type = kScreenshotType;
  dialog->title = kTakeScreenshot;
  dialog->text = QStringLiteral("screenshot-action-tip");
  dialog->selectable = true;
  const HubRef ref(h);
  bridge::WindowContext* window = window_;
  // The returned callback keeps the pointer, not a copy of the characters, so act must be given
  // string literals or other texts that live as long as the program.
  auto act = [ref, sessionId, window](const char* action) {
    return [ref, sessionId, window, action] {
      FFI* owner = hubOf(ref);
      if (!owner) return;
      bridge::spawn(screenshotAction(ref, sessionId, QLatin1String(action)), "handle screenshot");
      sessionDialogs(*window).dismissAll(owner->dialogManager());
    };
  };
  // The order is the reverse of act: the dialogs go first, so that the action dialog is no longer
  // up when saveScreenshot asks for a file.
  auto save = [ref, sessionId, window] {
    FFI* owner = hubOf(ref);
    if (!owner) return;
    sessionDialogs(*window).dismissAll(owner->dialogManager());
    bridge::spawn(saveScreenshot(ref, sessionId), "save screenshot");
  };
  dialog->buttons = {
      DialogButton{common::translate(*window_, QStringLiteral("Save as")) + QStringLiteral("..."),
                   false,
                   {},
                   std::nullopt,
                   save},
      DialogButton{QStringLiteral("Copy to clipboard"), false, {}, std::nullopt, act("1")},
      DialogButton{QStringLiteral("Cancel"), true, {}, std::nullopt, act("2")}};
  dialogs.present(std::move(dialog), h->dialogManager());
}

void FfiModel::queryAuditGuid(const QString& peerId) {
  FFI* h = hub();
  if (!h) return;
  // The task gets its own copy of the peer id and a hub reference, since its attempts can run for
  // many seconds after this call returns.
  bridge::spawn(queryAuditGuidTask(HubRef(h), sessionId_, peerId), "_queryAuditGuid");
}

// Tries the application's own links first, then the word "close", and otherwise just raises the
// window. A link with the right prefix that handleUriLink turns down falls through to the later
// steps. Spaces are trimmed, so " close " works, but the comparison is case-sensitive.
void FfiModel::onUrlSchemeReceived(const EventMap& event) {
  const QString url = event.text(QStringLiteral("url")).trimmed();
  if (url.startsWith(core().mainUriPrefixSync()) && handleUriLink(*window_, url)) return;
  if (url == QLatin1String("close")) {
    qCInfo(bridge::lcBridge) << "closing all instances";
    bridge::spawn(closeAllThenThis(window_), "close all instances");
    return;
  }
  bridge::spawn(windowOnTop(*window_), "window on top");
}

}  // namespace tellmora::models
