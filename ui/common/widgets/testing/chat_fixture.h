// Test helpers for chat views: a client record as the core posts it, and
// chat messages at given times.
#pragma once

#include "bridge/event_map.h"
#include "models/chat_model.h"
#include "models/model.h"

#include <QDateTime>
#include <QString>

namespace tellmora::common::testing {

inline QString clientText(int id, const QString& peerId, const QString& name,
                          bool authorized = true) {
  return QStringLiteral(
             R"({"id":%1,"authorized":%2,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,)"
             R"("port_forward":"","name":"%3","peer_id":"%4","keyboard":true,"clipboard":true,"audio":true,"file":true,)"
             R"("restart":true,"recording":true,"block_input":false,"disconnected":false,"from_switch":false,)"
             R"("in_voice_call":false,"incoming_voice_call":false})")
      .arg(id)
      .arg(authorized ? QStringLiteral("true") : QStringLiteral("false"), name, peerId);
}

// A client added to the hub's server model as the core's event would add it.
inline void addClient(models::FFI& hub, int id, const QString& peerId, const QString& name) {
  hub.serverModel->addConnection(
      bridge::EventMap::fromTexts({{QStringLiteral("client"), clientText(id, peerId, name)}}));
}

inline models::ChatMessage messageAt(const QString& text, const models::ChatUser& author,
                                     const QString& when) {
  return models::ChatMessage{text, author, QDateTime::fromString(when, Qt::ISODate)};
}

}  // namespace tellmora::common::testing
