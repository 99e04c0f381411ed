/*
 * Keeps three flags of a toolbar in step with the options behind them. The constructor reads the
 * pin from a local option, init fetches the other two for one session, and the switch methods flip
 * a flag and write it back. Writes are spawned and not awaited, so a flag changes before the core
 * has answered. The bodies catch what a call throws and log it, except init, which hands it to its
 * caller.
 */
#include "desktop/widgets/remote_toolbar.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"

#include "json/reader.h"
#include "json/writer.h"

#include <QPointer>

#include <exception>

namespace tellmora::desktop {

using bridge::Task;

namespace {

// The stored pin; none with the reason when the text is not {"pin": bool}.
bool readPin(const QString& text, QString& error) {
  std::string parseError;
  const auto value = zel::json::parse(text.toStdString(), &parseError);
  if (!value) {
    error = QString::fromStdString(parseError.empty() ? std::string("not JSON") : parseError);
    return false;
  }
  if (!value->is_object()) {
    error = QStringLiteral("not an object");
    return false;
  }
  const auto* pin = value->find("pin");
  // A missing or null pin leaves the error empty, so the constructor takes it as unpinned and logs
  // nothing; a value of another type is logged.
  if (!pin || pin->is_null()) return false;
  if (!pin->is_bool()) {
    error = QStringLiteral("\"pin\" is not a bool");
    return false;
  }
  return pin->as_bool();
}

}  // namespace

ToolbarState::ToolbarState(bridge::WindowContext& window) : window_(window) {
  QString stored;
  try {
    stored = window_.bind().getLocalUiOption(QLatin1String(kPinKey));
  } catch (...) {
    qCInfo(bridge::lcBridge).noquote() << QStringLiteral("Failed to decode toolbar state ") +
                                              bridge::describe_error(std::current_exception());
    return;
  }
  if (stored.isEmpty()) return;
  QString error;
  const bool pinned = readPin(stored, error);
  if (!error.isEmpty()) {
    qCInfo(bridge::lcBridge).noquote() << QStringLiteral("Failed to decode toolbar state ") + error;
    return;
  }
  pin.set(pinned);
}

Task<void> ToolbarState::init(QUuid sessionId) {
  if (initialized() || initializing_) co_return;
  initializing_ = true;
  // Covers an exit that never reaches the reset further down.
  const bridge::AtExit settled(this, [this] { initializing_ = false; });
  std::exception_ptr failure;
  std::optional<bool> collapsed;
  std::optional<bool> hidden;
  try {
    // Both asked before either answer is awaited.
    Task<std::optional<bool>> collapseAsked = bridge::alive(
        this, window_.bind().sessionGetToggleOption(sessionId, QStringLiteral("collapse_toolbar")));
    Task<std::optional<bool>> hideAsked = bridge::alive(
        this, window_.bind().sessionGetToggleOption(sessionId, QStringLiteral("hide-toolbar")));
    collapsed = co_await std::move(collapseAsked);
    hidden = co_await std::move(hideAsked);
  } catch (...) {
    failure = std::current_exception();
  }
  // Both answers are in before either flag is set, so a failure of the second leaves both flags as
  // they were.
  if (!failure) {
    collapse.set(collapsed.value_or(false));
    hide.set(hidden.value_or(false));
  }
  // Reset first, so that whoever reacts to initialized already sees initializing() as false.
  initializing_ = false;
  initialized.set(true);
  if (failure) std::rethrow_exception(failure);
}

// The request names the option but carries no value. The flag flips even when the call throws.
void ToolbarState::toggle(const QUuid& sessionId, const QString& option, Observable<bool>& flag) {
  try {
    bridge::spawn(window_.bind().sessionToggleOption(sessionId, option), "toolbar toggle");
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("toolbar toggle failed: ") +
                                                 bridge::describe_error(std::current_exception());
  }
  flag.set(!flag());
}

void ToolbarState::switchHide(const QUuid& sessionId) {
  toggle(sessionId, QStringLiteral("hide-toolbar"), hide);
}

void ToolbarState::switchCollapse(const QUuid& sessionId) {
  toggle(sessionId, QStringLiteral("collapse_toolbar"), collapse);
}

void ToolbarState::switchPin() {
  // Flipped first because the text below is built from the flag: from false it writes
  // {"pin":true}.
  pin.set(!pin());
  std::string out;
  zel::json::Writer writer(out);
  writer.begin_object();
  writer.key("pin");
  writer.boolean(pin());
  writer.end_object();
  try {
    bridge::spawn(
        window_.bind().setLocalUiOption(QLatin1String(kPinKey), QString::fromStdString(out)),
        "store pin");
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("storing the toolbar pin failed: ") +
                                                 bridge::describe_error(std::current_exception());
  }
}

}  // namespace tellmora::desktop
