// The connection manager's readers of what the core sends: a client record
// (JSON), and the events that add and remove clients.
#include "models/server_model.h"

#include "bridge/bridge_log.h"
#include "bridge/spawn.h"
#include "json/reader.h"
#include "models/cm_window_hooks.h"
#include "models/event_fields.h"
#include "models/model.h"

#include <stdexcept>
#include <string>

namespace tellmora::models {

namespace {

void log(const QString& line) {
  qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[ServerModel] ") + line;
}

// Returns a reference into the object, valid only as long as the object lives. A key holding null
// counts as present here; the typed readers below then refuse it for its type.
const zel::json::Value& member(const zel::json::Value& object, const char* key) {
  const zel::json::Value* value = object.find(key);
  if (!value) throw ClientFormatError(std::string("missing key \"") + key + "\"");
  return *value;
}

// Nothing is converted: 1 or "true" in place of a boolean throws, and the message names the key
// and what was found.
bool boolMember(const zel::json::Value& object, const char* key) {
  const auto& value = member(object, key);
  if (!value.is_bool())
    throw ClientFormatError(std::string("\"") + key + "\" is " + zel::json::describe(value) +
                            ", not a boolean");
  return value.as_bool();
}

QString textMember(const zel::json::Value& object, const char* key) {
  const auto& value = member(object, key);
  if (!value.is_string())
    throw ClientFormatError(std::string("\"") + key + "\" is " + zel::json::describe(value) +
                            ", not a string");
  return QString::fromStdString(value.as_string());
}

// An empty optional stands for both failures, a value that is no integer and one that integer_as
// cannot deliver as an int, so both throw the same error.
int intMember(const zel::json::Value& object, const char* key) {
  const auto& value = member(object, key);
  const auto number = value.is_integer() ? value.integer_as<int>() : std::nullopt;
  if (!number)
    throw ClientFormatError(std::string("\"") + key + "\" is " + zel::json::describe(value) +
                            ", not an integer");
  return *number;
}

}  // namespace

// Keys are read in a fixed order and the first bad one throws, so the caller gets a complete
// record or none. For {"id":2} the id passes and the error names "authorized". Keys not read here
// are ignored.
std::shared_ptr<Client> Client::fromJson(const zel::json::Value& value) {
  if (!value.is_object())
    throw ClientFormatError("client is " + zel::json::describe(value) + ", not a map");
  auto client = std::make_shared<Client>();
  client->id = intMember(value, "id");
  client->authorized = boolMember(value, "authorized");
  client->isFileTransfer = boolMember(value, "is_file_transfer");
  client->isViewCamera = boolMember(value, "is_view_camera");
  const zel::json::Value* terminal = value.find("is_terminal");
  // Only a missing or null value leaves the default false; anything else must still be a boolean.
  if (terminal && !terminal->is_null()) client->isTerminal = boolMember(value, "is_terminal");
  client->portForward = textMember(value, "port_forward");
  client->name = textMember(value, "name");
  client->peerId = textMember(value, "peer_id");
  client->keyboard = boolMember(value, "keyboard");
  client->clipboard = boolMember(value, "clipboard");
  client->audio = boolMember(value, "audio");
  client->file = boolMember(value, "file");
  client->restart = boolMember(value, "restart");
  client->recording = boolMember(value, "recording");
  client->blockInput = boolMember(value, "block_input");
  client->disconnected = boolMember(value, "disconnected");
  client->fromSwitch = boolMember(value, "from_switch");
  client->inVoiceCall = boolMember(value, "in_voice_call");
  client->incomingVoiceCall = boolMember(value, "incoming_voice_call");
  return client;
}

// Text that is no JSON and JSON that is no valid record both end in ClientFormatError, so callers
// need not tell them apart.
std::shared_ptr<Client> Client::fromText(const QString& text) {
  std::string error;
  const auto value = zel::json::parse(text.toStdString(), &error);
  if (!value) throw ClientFormatError(error);
  return fromJson(*value);
}

void ServerModel::addConnection(const bridge::EventMap& event) {
  try {
    // Parsing comes before any change, so a malformed event leaves clients and tabs as they were.
    const auto client = Client::fromText(requireText(event, "client"));
    if (client->authorized) {
      if (hub_) hub_->dialogManager().dismissByTag(getLoginDialogTag(client->id));
      if (auto listed = clientById(client->id)) {
        // The listed record is marked instead of being replaced, because its tab's page shares
        // that object and would otherwise go on reading the old one.
        listed->authorized = true;
      } else {
        clients_.push_back(client);
      }
    } else {
      // A repeated request leaves before the tab, the window and the signal, so nothing is redrawn
      // or raised for it.
      if (clientById(client->id)) return;
      clients_.push_back(client);
    }
    // A new client was appended to clients_ just above and its tab now goes to the end too, which
    // keeps the positions equal. For a client already listed the key is present, so its tab is
    // selected and none is added.
    addTab(client);
    // A reconnecting peer replaces its old, disconnected entry (never the
    // entry just added or marked).
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      const auto& old = clients_[i];
      if (old->disconnected && old->peerId == client->peerId && old->id != client->id) {
        // removeAt shifts the later entries and ends the life of the slot that old refers to, so
        // the loop stops here. At most one old entry goes per event.
        removeAt(static_cast<int>(i));
        break;
      }
    }
    if (inCm() && !hideCm)
      bridge::spawn(cmWindowHooks(hub_->window()).callShowCmWindow(), "show cm window");
    Q_EMIT changed();
  } catch (const std::exception& error) {
    log(QStringLiteral("Failed to call loginRequest,error:") + QString::fromUtf8(error.what()));
  }
}

void ServerModel::onClientRemove(const bridge::EventMap& event) {
  try {
    const int id = parseDecimal(requireText(event, "id"), "id");
    // Anything but the exact text "true", a missing key included, means the peer merely
    // disconnected, and its entry stays visible.
    const bool close = optionalText(event, "close").value_or(QString()) == QLatin1String("true");
    const int index = indexOf(id);
    // An unknown id gives a negative index and touches no entry or dialog, but the check for an
    // empty list and the signal below still run.
    if (index >= 0) {
      if (close) {
        removeAt(index);
      } else {
        clients_[static_cast<std::size_t>(index)]->disconnected = true;
      }
      if (hub_) hub_->dialogManager().dismissByTag(getLoginDialogTag(id));
    }
    // Disconnected entries still count, so the window stays until the last of them has been
    // removed.
    if (inCm() && clients_.empty())
      bridge::spawn(cmWindowHooks(hub_->window()).callHideCmWindow(), "hide cm window");
    Q_EMIT changed();
  } catch (const std::exception& error) {
    log(QStringLiteral("onClientRemove failed,error:") + QString::fromUtf8(error.what()));
  }
}

}  // namespace tellmora::models
