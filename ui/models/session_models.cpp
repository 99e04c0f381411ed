#include "models/session_models.h"

#include "models/blockable_overlay_state.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "models/model.h"

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

FFI* hubOf(const HubRef& ref) { return ref.data(); }

void recordPending(const HubRef& hub, QString method, QStringList args, std::optional<EventMap> event) {
  if (FFI* h = hubOf(hub)) h->pendingCalls.push_back(PendingCall{std::move(method), std::move(args), std::move(event)});
}

// ---- TextureModel -----------------------------------------------

// ---- the models of later layers --------------------------------------------------------

Task<bool> AbModel::changePersonalHashPassword(const QString& id, const QString& hash) {
  recordPending(hub_, QStringLiteral("AbModel.changePersonalHashPassword"), {id, hash});
  return bridge::readyTask(false);
}


bridge::Task<void> AbModel::reset() {
  ++resets;
  if (onCall) onCall(QStringLiteral("reset"));
  return bridge::readyTask();
}

bridge::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force, bool) {
  pulls.push_back(force);
  if (onCall) onCall(QStringLiteral("pullAb"));
  return bridge::readyTask();
}

bridge::Task<void> GroupModel::reset() {
  ++resets;
  if (onCall) onCall(QStringLiteral("reset"));
  return bridge::readyTask();
}

bridge::Task<void> GroupModel::pull(bool force) {
  pulls.push_back(force);
  if (onCall) onCall(QStringLiteral("pull"));
  return bridge::readyTask();
}



}  // namespace tellmora::models
