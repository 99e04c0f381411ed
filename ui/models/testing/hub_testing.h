// Test helpers for session hubs over the stand-in core: the raw session id
// the stand-in knows, a Qt application with a clipboard, and the shared
// per-peer states a session page registers.
#pragma once

#include "bridge/testing/event_loop.h"
#include "bridge/window_context.h"
#include "common/shared_state.h"
#include "standin_core.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QUuid>

#include <cstring>

namespace tellmora::models::testing {

inline standin::UuidBytes bytesOf(const QUuid& id) {
  standin::UuidBytes bytes{};
  const QByteArray raw = id.toRfc4122();
  std::memcpy(bytes.data(), raw.constData(), bytes.size());
  return bytes;
}

// A QGuiApplication (made before anything makes a QCoreApplication).
inline void guiApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "app_session_test";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
}

// What a remote page registers for its peer before the session starts.
inline void initSharedStates(bridge::WindowContext& window, const QString& peerId) {
  common::initSharedStates(window, peerId);
  common::ConnectionTypeState::init(window, peerId);
}

}  // namespace tellmora::models::testing
