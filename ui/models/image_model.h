// ImageModel: the session's decoded frame. A frame of the core is copied once
// (the decoder's copy) and installed before the core hears that its buffer is
// free (session_next_rgba), so the image never reads bytes the core reuses.
//
// Contract:
//  - Loop thread of the hub's window. Built by the hub, which must exist
//    then; held weakly afterwards.
//  - onRgba always ends with session_next_rgba for the display, whatever the
//    decode gave; the next frame is asked for only after this one is installed.
//  - A frame decoded while the hub's peer id changed is dropped.
//  - changed() fires for every installed image, never for none.
#pragma once

#include "bridge/task.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tellmora::models {

class FFI;

class ImageModel : public QObject {
  Q_OBJECT
 public:
  // Sees a frame in place, before the decode; valid only until the release.
  using FrameConsumer = std::function<void(int display, std::span<const uint8_t> frame)>;
  // Takes its copy of the BGRA bytes before its first wait.
  using Decoder = std::function<bridge::Task<std::optional<QImage>>(std::span<const uint8_t> frame,
                                                                    int width, int height)>;

  explicit ImageModel(QPointer<FFI> hub);

  bridge::Task<void> onRgba(int display, std::span<const uint8_t> frame);
  bridge::Task<void> decodeAndUpdate(int display, std::span<const uint8_t> frame);
  // The first image after none first sets up canvas and cursor.
  bridge::Task<void> update(std::optional<QImage> image);
  void updateUserTextureRender();
  void setUseTextureRender(bool value);
  // Drops the image without a notification.
  void disposeImage() { image_.reset(); }

  const std::optional<QImage>& image() const { return image_; }
  bool hasImage() const { return image_.has_value(); }
  bool useTextureRender() const { return useTextureRender_; }
  const QUuid& sessionId() const { return sessionId_; }

  std::vector<std::function<void(const QString& peerId)>> firstImageListeners;
  FrameConsumer frameConsumer;
  Decoder decoder;

  Q_SIGNAL void changed();

 private:
  QPointer<FFI> hub_;
  QUuid sessionId_;
  std::optional<QImage> image_;
  bool useTextureRender_ = false;
};

}  // namespace tellmora::models
