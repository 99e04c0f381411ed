// TerminalConnectionManager: gives every terminal page of a peer the same
// session hub and closes that hub when the last page lets go. Its maps are
// per window (a WindowContext slot), never process-wide.
//
// Each hub made here is also registered in the window's shared objects as FFI
// under "terminal_" + peer id (the tab menu finds it there).
//
// Loop thread of the window only.
#pragma once

#include "bridge/window_context.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace tellmora::models {
class FFI;
}

namespace tellmora::desktop {

struct TerminalConnections {
  std::map<QString, std::shared_ptr<models::FFI>> connections;
  std::map<QString, int> connectionRefCount;
};

class TerminalConnectionManager {
 public:
  // The peer's hub, made and started when there is none or it is closed;
  // counts one more holder. A reused hub ignores the other arguments.
  static std::shared_ptr<models::FFI> getConnection(
      bridge::WindowContext& ctx, const QString& peerId,
      std::optional<QString> password = std::nullopt,
      std::optional<bool> isSharedPassword = std::nullopt,
      std::optional<bool> forceRelay = std::nullopt,
      std::optional<QString> connToken = std::nullopt);
  // One holder less; the last closes the hub (not awaited) and forgets it.
  static void releaseConnection(bridge::WindowContext& ctx, const QString& peerId);
  // The registered hub, closed or not; no counting.
  static std::shared_ptr<models::FFI> getExistingConnection(bridge::WindowContext& ctx,
                                                            const QString& peerId);
  // A hub is registered and not closed.
  static bool hasConnection(bridge::WindowContext& ctx, const QString& peerId);
  static int getTerminalCount(bridge::WindowContext& ctx, const QString& peerId);

  static QString tag(const QString& peerId) { return QStringLiteral("terminal_") + peerId; }
};

}  // namespace tellmora::desktop
