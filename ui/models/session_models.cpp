#include "models/session_models.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "json/reader.h"
#include "json/writer.h"
#include "models/model.h"

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

namespace {
FFI* hubOf(const HubRef& ref) { return ref.data(); }
}  // namespace

// ---- CachedPeerData -------------------------------------------------------------

std::optional<CachedPeerData> CachedPeerData::fromString(const QString& text) {
  std::string why;
  const auto parsed = zel::json::parse(text.toStdString(), &why);
  if (!parsed || !parsed->is_object()) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to parse CachedPeerData: ") + QString::fromStdString(parsed ? "not an object" : why);
    return std::nullopt;
  }
  CachedPeerData data;
  if (const auto* permissions = parsed->find("permissions"); permissions && permissions->is_object()) {
    for (const auto& member : permissions->as_object()) {
      data.permissions.insert(QString::fromStdString(member.key), member.value.is_bool() && member.value.as_bool());
    }
  }
  if (const auto* info = parsed->find("peerInfo"); info && info->is_string()) {
    data.peerInfo = QString::fromStdString(info->as_string());
  }
  return data;
}

QString CachedPeerData::toString() const {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  out.key("permissions");
  out.begin_object();
  for (auto it = permissions.begin(); it != permissions.end(); ++it) {
    out.key(it.key().toStdString());
    out.boolean(it.value());
  }
  out.end_object();
  out.key("peerInfo");
  out.string(peerInfo.toStdString());
  out.end_object();
  return QString::fromStdString(text);
}

// ---- FfiModel ------------------------------------------------------------------

EventListener FfiModel::startEventListener(const QUuid&, const QString&) {
  return [this](const EventMap& event) -> Task<void> {
    if (event.name() == QLatin1String("peer_info")) {
      cachedPeerData.peerInfo = event.toJson();
      if (FFI* hub = hubOf(hub_)) {
        // Display sizes for the image model.
        if (const auto parsed = zel::json::parse(event.text(QStringLiteral("displays")).toStdString());
            parsed && parsed->is_array()) {
          int index = 0;
          for (const auto& display : parsed->as_array()) {
            const auto* w = display.find("width");
            const auto* h = display.find("height");
            hub->imageModel->displaySizes[index++] =
                QSize(w ? w->integer_as<int>().value_or(0) : 0, h ? h->integer_as<int>().value_or(0) : 0);
          }
        }
      }
    } else if (event.name() == QLatin1String("permission")) {
      for (const auto& member : event.json().as_object()) {
        if (member.key == "name" || member.key.empty()) continue;
        permissions_.insert(QString::fromStdString(member.key),
                            member.value.is_string() && member.value.as_string() == "true");
      }
      cachedPeerData.permissions = permissions_;
    }
    events.push_back(event);
    if (onEvent) onEvent(event);
    co_return;
  };
}

Task<void> FfiModel::updateEventListener(bridge::PlatformFFI& ffi, const QUuid& sessionId, const QString& peerId) {
  return ffi.setEventCallback(startEventListener(sessionId, peerId));
}

Task<void> FfiModel::handleCachedPeerData(const CachedPeerData& data, const QString&) {
  cachedPeerData = data;
  return bridge::readyTask();
}

void FfiModel::clear() {
  permissions_.clear();
  cachedPeerData = CachedPeerData{};
  waitForImageDialogShow = false;
}

// ---- ImageModel -----------------------------------------------------------------

Task<void> ImageModel::onRgba(int display, std::span<const uint8_t> frame) {
  FFI* hub = hubOf(hub_);
  try {
    const QSize size = displaySizes.count(display) ? displaySizes[display] : QSize();
    if (size.isEmpty() || static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height()) * 4 != frame.size()) {
      throw std::runtime_error("frame size does not match the display");
    }
    // A view of the core's bytes; painting copies what it needs.
    image_.emplace(frame.data(), size.width(), size.height(), size.width() * 4, QImage::Format_ARGB32);
    if (frameConsumer) frameConsumer(display, frame);
  } catch (const std::exception& e) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("onRgba error: ") + QString::fromUtf8(e.what());
  }
  if (hub) hub->nextRgba(display);
  return bridge::readyTask();
}

Task<void> ImageModel::update(std::optional<QImage> image) {
  image_ = std::move(image);
  return bridge::readyTask();
}

void ImageModel::updateUserTextureRender() {
  if (FFI* hub = hubOf(hub_)) useTextureRender_ = hub->bind().mainGetUseTextureRender();
}

// ---- CanvasModel ----------------------------------------------------------------

// Each reads one session value; the session may close while the core answers.

Task<void> CanvasModel::updateViewStyle() {
  FFI* hub = hubOf(hub_);
  if (!hub) co_return;
  const QPointer<CanvasModel> self(this);
  Task<std::optional<QString>> reply = hub->bind().sessionGetViewStyle(hub->sessionId());
  const auto style = co_await std::move(reply);
  if (!self) co_return;
  if (style) viewStyle = *style;
}

Task<void> CanvasModel::updateScrollStyle() {
  FFI* hub = hubOf(hub_);
  if (!hub) co_return;
  const QPointer<CanvasModel> self(this);
  Task<std::optional<QString>> reply = hub->bind().sessionGetScrollStyle(hub->sessionId());
  const auto style = co_await std::move(reply);
  if (!self) co_return;
  scrollStyle = style.value_or(QStringLiteral("scrollauto"));
}

Task<void> CanvasModel::initializeEdgeScrollEdgeThickness() {
  FFI* hub = hubOf(hub_);
  if (!hub) co_return;
  const QPointer<CanvasModel> self(this);
  Task<std::optional<qint32>> reply = hub->bind().sessionGetEdgeScrollEdgeThickness(hub->sessionId());
  const auto thickness = co_await std::move(reply);
  if (!self) co_return;
  if (thickness) edgeThickness = *thickness;
}

// ---- InputModel, TextureModel, ChatModel -----------------------------------------------

void InputModel::updateTrackpadSpeed() { bridge::spawn(readTrackpadSpeed(), "trackpad speed"); }

Task<void> InputModel::readTrackpadSpeed() {
  FFI* hub = hubOf(hub_);
  if (!hub) co_return;
  const QPointer<InputModel> self(this);
  Task<std::optional<qint32>> reply = hub->bind().sessionGetTrackpadSpeed(hub->sessionId());
  const auto value = co_await std::move(reply);
  if (!self) co_return;
  trackpadSpeed = (value && *value >= 10 && *value <= 1000) ? *value / 100.0 : 1.0;
}

void TextureModel::setTextureType(int display, bool gpu) {
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("setTextureType: display=%1, isGpuTexture=%2")
                                            .arg(display)
                                            .arg(gpu ? QStringLiteral("true") : QStringLiteral("false"));
  textureTypes[display] = gpu;
}

ChatModel::ChatModel(HubRef hub) : hub_(std::move(hub)) {
  if (FFI* h = hubOf(hub_)) sessionId = h->sessionId();
}

}  // namespace tellmora::models
