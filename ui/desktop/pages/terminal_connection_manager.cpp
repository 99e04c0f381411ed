/*
 * Shares one session hub per peer among its callers in a window, using two maps in a window slot,
 * hub and holder count, both keyed by peer id. getConnection either starts a hub with a count of 1
 * or adds one to the count of the hub it finds. releaseConnection takes one off, and the last
 * holder's release drops the map entries and the shared-object registration before the close runs
 * in the background. Each getConnection therefore needs one matching releaseConnection. The
 * queries at the end read the maps and change nothing.
 */
#include "desktop/pages/terminal_connection_manager.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/spawn.h"
#include "common/shared_objects.h"
#include "models/model.h"
#include "models/terminal_model.h"

#include <QPointer>

namespace tellmora::desktop {

using models::FFI;

namespace {

void log(const QString& line) {
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("[TerminalConnectionManager] ") + line;
}

TerminalConnections& state(bridge::WindowContext& ctx) { return ctx.slot<TerminalConnections>(); }

// Keeps the hub until its close has finished, or until the close can never
// finish (its reply went with the program's end): then the hub goes with it.
void closeInBackground(std::shared_ptr<FFI> hub) {
  bridge::Task<void> closing = hub->close();
  // The continuation captures the shared pointer, and that copy keeps the hub alive after the
  // manager has erased its own.
  bridge::whenDone<void>(
      std::move(closing),
      [hub](bridge::Task<void> done) {
        // Nobody awaits this close, so a failure surfaces here when the result is read, and is
        // logged instead of thrown further.
        try {
          done.result();
        } catch (...) {
          log(QStringLiteral("Closing the connection failed: ") +
              bridge::describe_error(std::current_exception()));
        }
      },
      "close terminal connection");
}

// Until the session dispatcher routes them: terminal events to the hub's
// terminal models, and the peer's information opens their shells. A hub
// whose session model dispatches by itself has no onEvent, and this is
// compiled out.
template <class Hub>
void routeTerminalEventsOf(Hub& hub) {
  if constexpr (requires { hub.ffiModel->onEvent; }) {
    if (hub.ffiModel->onEvent) return;
    // The handler is stored inside the hub's own session model, so a strong pointer here would
    // make the hub keep itself alive.
    const QPointer<Hub> weak(&hub);
    hub.ffiModel->onEvent = [weak](const bridge::EventMap& event) {
      if (!weak) return;
      if (event.name() == QLatin1String("terminal_response")) {
        weak->routeTerminalResponse(event);
      } else if (event.name() == QLatin1String("peer_info")) {
        // This is a copy of the map, so a model that is registered or unregistered during onReady
        // does not disturb the loop.
        const auto models = weak->terminalModels();
        for (const auto& [id, model] : models) model->onReady();
      }
    };
  }
}

}  // namespace

std::shared_ptr<FFI> TerminalConnectionManager::getConnection(bridge::WindowContext& ctx,
                                                              const QString& peerId,
                                                              std::optional<QString> password,
                                                              std::optional<bool> isSharedPassword,
                                                              std::optional<bool> forceRelay,
                                                              std::optional<QString> connToken) {
  auto& s = state(ctx);
  const auto found = s.connections.find(peerId);
  // A closed hub can still be in the map when it was closed without releaseConnection; it counts
  // as missing and is replaced.
  if (found == s.connections.end() || found->second->closed()) {
    log(QStringLiteral("Creating new terminal connection for peer ") + peerId);
    auto hub = std::make_shared<FFI>(ctx);
    hub->start(peerId, models::StartArgs{.isTerminal = true,
                                         .password = std::move(password),
                                         .connToken = std::move(connToken),
                                         .forceRelay = forceRelay,
                                         .isSharedPassword = isSharedPassword});
    routeTerminalEventsOf(*hub);
    s.connections[peerId] = hub;
    s.connectionRefCount[peerId] = 1;
    sharedObjects(ctx).registerObject<FFI>(tag(peerId), hub);
    log(QStringLiteral("New connection created. Total connections: %1").arg(s.connections.size()));
    return hub;
  }
  const int count = ++s.connectionRefCount[peerId];
  log(QStringLiteral("Reusing existing connection for peer %1. Reference count: %2")
          .arg(peerId)
          .arg(count));
  return found->second;
}

void TerminalConnectionManager::releaseConnection(bridge::WindowContext& ctx,
                                                  const QString& peerId) {
  auto& s = state(ctx);
  const auto counted = s.connectionRefCount.find(peerId);
  // A missing count reads as 0 and takes the same path as 1, which ends quietly below when no hub
  // is registered either.
  const int count = counted == s.connectionRefCount.end() ? 0 : counted->second;
  log(QStringLiteral("Releasing connection for peer %1. Current ref count: %2")
          .arg(peerId)
          .arg(count));
  if (count > 1) {
    counted->second = count - 1;
    log(QStringLiteral("Connection still in use. New ref count: %1").arg(count - 1));
    return;
  }
  const auto found = s.connections.find(peerId);
  if (found == s.connections.end()) return;
  log(QStringLiteral("Closing connection for peer %1 (last reference)").arg(peerId));
  // The pointer is copied first because the erase destroys the map's own. Both entries and the
  // registration go before the close begins, so a getConnection that comes while the close still
  // runs starts a fresh hub.
  auto hub = found->second;
  s.connections.erase(found);
  s.connectionRefCount.erase(peerId);
  sharedObjects(ctx).remove<FFI>(tag(peerId));
  closeInBackground(std::move(hub));
}

std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(bridge::WindowContext& ctx,
                                                                      const QString& peerId) {
  auto& s = state(ctx);
  const auto found = s.connections.find(peerId);
  return found == s.connections.end() ? nullptr : found->second;
}

bool TerminalConnectionManager::hasConnection(bridge::WindowContext& ctx, const QString& peerId) {
  const auto hub = getExistingConnection(ctx, peerId);
  return hub && !hub->closed();
}

// Counts holders of the hub, not open shells. A page counts from its first show, before its shell
// is opened.
int TerminalConnectionManager::getTerminalCount(bridge::WindowContext& ctx, const QString& peerId) {
  auto& s = state(ctx);
  const auto found = s.connectionRefCount.find(peerId);
  return found == s.connectionRefCount.end() ? 0 : found->second;
}

}  // namespace tellmora::desktop
