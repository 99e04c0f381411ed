/*
 * Brings each frame from the core to the shown image: onRgba runs decodeAndUpdate, which decodes
 * the bytes and hands the picture to update for installing. Only when that chain has ended, well
 * or badly, does onRgba ask the core for the next frame. The steps are coroutines that share
 * image_ and the weak hub_, and hub and peer may change at a wait, so hub_ is read again after the
 * decode.
 */
#include "models/image_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "models/canvas_model.h"
#include "models/model.h"
#include "utils/image.h"

#include <cmath>
#include <utility>

namespace tellmora::models {

using bridge::Task;

ImageModel::ImageModel(QPointer<FFI> hub) : hub_(std::move(hub)) {
  if (FFI* h = hub_.data()) sessionId_ = h->sessionId();
  // Decodes at once, on this thread, into the shown image's pixels when
  // nothing else holds them: the image is replaced right after anyway, and
  // one buffer stays mapped and warm.
  decoder = [this](std::span<const uint8_t> frame, int width, int height) {
    // The exchange leaves a null QImage inside a filled optional, so image_ still counts as
    // present and update does not repeat the first-image setup.
    QImage reuse = image_ ? std::exchange(*image_, QImage()) : QImage();
    return bridge::readyTask(utils::decodeImageFromPixels(
        frame, width, height, utils::PixelFormat::bgra8888, std::move(reuse)));
  };
}

Task<void> ImageModel::onRgba(int display, std::span<const uint8_t> frame) {
  try {
    Task<void> decoded = bridge::alive(this, decodeAndUpdate(display, frame));
    co_await std::move(decoded);
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("onRgba error: ") + bridge::describe_error(std::current_exception());
  }
  // Stands after the catch so that a failed decode also gets here.
  if (FFI* hub = hub_.data()) hub->nextRgba(display);
}

Task<void> ImageModel::decodeAndUpdate(int display, std::span<const uint8_t> frame) {
  FFI* hub = hub_.data();
  const std::optional<QString> peerBefore = hub ? std::optional<QString>(hub->id()) : std::nullopt;
  const auto rect = hub ? hub->ffiModel->peerInfo().getDisplayRect(display) : std::nullopt;
  // Without a hub or a display rect the size is 0 by 0, which the default decoder refuses, so no
  // image results.
  const int width = rect ? static_cast<int>(std::trunc(rect->width())) : 0;
  const int height = rect ? static_cast<int>(std::trunc(rect->height())) : 0;
  if (frameConsumer) frameConsumer(display, frame);
  Task<std::optional<QImage>> decoding = bridge::alive(this, decoder(frame, width, height));
  std::optional<QImage> image = co_await std::move(decoding);
  hub = hub_.data();
  const std::optional<QString> peerAfter = hub ? std::optional<QString>(hub->id()) : std::nullopt;
  if (peerAfter != peerBefore) co_return;
  Task<void> installed = update(std::move(image));
  co_await std::move(installed);
}

Task<void> ImageModel::update(std::optional<QImage> image) {
  FFI* hub = hub_.data();
  // Runs while image_ is still empty, so hasImage() stays false until canvas and cursor are ready.
  if (!image_ && image && hub) {
    Task<void> viewStyle = bridge::alive({this, hub}, hub->canvasModel->updateViewStyle());
    co_await std::move(viewStyle);
    Task<void> scrollStyle = bridge::alive({this, hub}, hub->canvasModel->updateScrollStyle());
    co_await std::move(scrollStyle);
    Task<void> thickness =
        bridge::alive({this, hub}, hub->canvasModel->initializeEdgeScrollEdgeThickness());
    co_await std::move(thickness);
    initializeCursorAndCanvas(*hub);
  }
  const bool shown = image.has_value();
  image_ = std::move(image);
  if (shown) Q_EMIT changed();
}

void ImageModel::updateUserTextureRender() {
  FFI* hub = hub_.data();
  if (!hub) return;
  const bool value = hub->bind().mainGetUseTextureRender();
  if (value == useTextureRender_) return;
  useTextureRender_ = value;
  Q_EMIT changed();
}

// Unlike updateUserTextureRender, this notifies even when the value stays the same.
void ImageModel::setUseTextureRender(bool value) {
  useTextureRender_ = value;
  Q_EMIT changed();
}

}  // namespace tellmora::models
