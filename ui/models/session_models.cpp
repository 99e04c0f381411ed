/*
 * Resolves the models' weak hub references and appends postponed calls to the hub's own list, so
 * the records live and go with the hub.
 */
#include "models/session_models.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "models/model.h"

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

FFI* hubOf(const HubRef& ref) { return ref.data(); }

void recordPending(const HubRef& hub, QString method, QStringList args,
                   std::optional<EventMap> event) {
  if (FFI* h = hubOf(hub))
    h->pendingCalls.push_back(PendingCall{std::move(method), std::move(args), std::move(event)});
}

}  // namespace tellmora::models
