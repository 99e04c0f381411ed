// Requests of native code in the core (plugins among it) through the global
// event "native_ui": "select_peers" (hand a peer selection to a native
// callback) and "register_ui_entry" (an entry on the main window's home
// page). One handler per window (nativeUiHandler(ctx)).
//
// Callback addresses arrive as integers. They are type-checked and kept as
// opaque numbers, never turned into functions: the answer step of a peer
// selection calls only a callback its caller supplies. No selection dialog
// exists, so nothing is ever called from an event.
//
// Loop thread of the window only.
#pragma once

#include "bridge/event_map.h"
#include "bridge/window_context.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace tellmora::plugin {

// A native callback: (code, text, text length in bytes, user data).
using NativeCallback = std::function<bool(std::int32_t, const char*, std::uint64_t, void*)>;

// Calls `callback` with 0, {"peers":[...]} as NUL-terminated UTF-8, its
// length without the NUL and the user data; the text is freed right after
// the call, so the callee copies what it keeps. The result is ignored.
void answerSelectPeers(const NativeCallback& callback, const QStringList& peers,
                       std::uint64_t userData);

class NativeUiHandler {
 public:
  explicit NativeUiHandler(bridge::WindowContext& ctx) : ctx_(ctx) {}

  // False for another "name" or an unknown action. A request of the wrong
  // form ("cb"/"on_tap_cb" missing or no integer, "user_data" no integer,
  // "title" no text) throws std::runtime_error and changes nothing.
  bool onEvent(const bridge::EventMap& event);

  // The peer selection: an empty step here, it shows nothing and never
  // answers.
  void onSelectPeers(std::int64_t callback, std::int64_t userData);
  void onRegisterUiEntry(const QString& title, std::int64_t onTapCallback, std::int64_t userData);

 private:
  bridge::WindowContext& ctx_;
};

inline NativeUiHandler& nativeUiHandler(bridge::WindowContext& ctx) {
  return ctx.slot<NativeUiHandler>();
}

}  // namespace tellmora::plugin
