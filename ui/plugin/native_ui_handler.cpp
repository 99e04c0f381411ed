/*
 * Reads and checks the fields of a native request before handing them to the matching step, so a
 * request that throws has registered nothing. UI entries go on to the window's plugin UI manager,
 * while a peer selection ends in an empty step. The JSON answer for selected peers is a separate
 * function, which the event path does not call.
 */
#include "plugin/native_ui_handler.h"

#include "json/value.h"
#include "json/writer.h"
#include "plugin/plugin_ui_manager.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace tellmora::plugin {

namespace {

using zel::json::Value;

// Only an absent optional field gives 0. One that is present must convert to a 64-bit integer, or
// it throws even when it is optional.
std::int64_t integerField(const bridge::EventMap& event, const char* key, bool required) {
  const Value* value = event.value(QString::fromLatin1(key));
  if (!value && !required) return 0;
  if (!value) throw std::runtime_error(std::string("missing field `") + key + "`");
  const auto number = value->integer_as<std::int64_t>();
  if (!number) {
    throw std::runtime_error(std::string(key) + ": " +
                             zel::json::invalid_type(zel::json::describe(*value), "an integer"));
  }
  return *number;
}

// A missing field gives an empty string, so an entry without a title is still registered.
QString textField(const bridge::EventMap& event, const char* key) {
  const Value* value = event.value(QString::fromLatin1(key));
  if (!value) return QString();
  if (!value->is_string()) {
    throw std::runtime_error(std::string(key) + ": " +
                             zel::json::invalid_type(zel::json::describe(*value), "a string"));
  }
  return QString::fromStdString(value->as_string());
}

}  // namespace

void answerSelectPeers(const NativeCallback& callback, const QStringList& peers,
                       std::uint64_t userData) {
  std::string text;
  zel::json::Writer writer(text);
  writer.begin_object();
  writer.key("peers");
  writer.begin_array();
  for (const QString& peer : peers) writer.string(peer.toStdString());
  writer.end_array();
  writer.end_object();
  // The extra byte carries the terminating NUL, while the callback gets the length without it: a
  // 15-byte text takes a 16-byte buffer and is reported as 15. The unique_ptr frees the buffer
  // even if the callback throws.
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  // Calling an empty std::function would throw std::bad_function_call, so without a callback the
  // text is simply dropped.
  if (callback) {
    (void)callback(0, copy.get(), text.size(),
                   reinterpret_cast<void*>(static_cast<std::uintptr_t>(userData)));
  }
}

bool NativeUiHandler::onEvent(const bridge::EventMap& event) {
  if (event.text(QStringLiteral("name")) != QLatin1String("native_ui")) return false;
  const QString action = event.text(QStringLiteral("action"));
  if (action == QLatin1String("select_peers")) {
    // Both numbers are checked although the step ignores them, so a malformed request is reported
    // as an error and not as handled.
    const std::int64_t callback = integerField(event, "cb", true);
    const std::int64_t userData = integerField(event, "user_data", false);
    onSelectPeers(callback, userData);
    return true;
  }
  if (action == QLatin1String("register_ui_entry")) {
    const std::int64_t onTap = integerField(event, "on_tap_cb", true);
    const std::int64_t userData = integerField(event, "user_data", false);
    const QString title = textField(event, "title");
    onRegisterUiEntry(title, onTap, userData);
    return true;
  }
  return false;
}

void NativeUiHandler::onSelectPeers(std::int64_t, std::int64_t) {}

void NativeUiHandler::onRegisterUiEntry(const QString& title, std::int64_t onTapCallback,
                                        std::int64_t userData) {
  pluginUiManager(ctx_).registerEntry(PluginUiEntry{title, onTapCallback, userData});
}

}  // namespace tellmora::plugin
