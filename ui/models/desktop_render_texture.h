// TextureModel: host textures the core paints a session's displays into: one
// pixel-buffer texture and, where the core renders through the GPU, one GPU
// texture per shown display, and per display the texture id the page shows.
//
// Contract:
//  - Loop thread of the hub's window. Built by the hub with a weak reference;
//    a step that needs the hub does nothing once it is gone.
//  - Textures live in the host's registries (WindowContext::textures(); none
//    without a host). A pointer 0 tells the core to stop using a display's
//    texture; the host closes it 100 ms later (the window's clock).
//  - Removing a display's textures does not wait for their destroy to end.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"

#include <QPointer>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>

namespace tellmora::models {

class FFI;

// What the page shows for one display; the shown id follows the GPU flag.
class TextureControl {
 public:
  Observable<int> textureId{-1};
  // Bumped by each frame the core put into the display's texture.
  Observable<quint64> frames{0};
  int rgbaTextureId = -1;
  int gpuTextureId = -1;
  bool isGpuTexture = false;
  void setRgbaTextureId(int id);
  void setGpuTextureId(int id);
  void setTextureType(bool gpu);
};

class PixelbufferTexture {
 public:
  // Each runs on its own copy of the texture: an entry may leave its map meanwhile.
  static bridge::Task<void> create(std::shared_ptr<PixelbufferTexture> self, int display,
                                   QUuid sessionId, QPointer<FFI> hub);
  static bridge::Task<void> destroy(std::shared_ptr<PixelbufferTexture> self, bool unregister,
                                    QPointer<FFI> hub);
  int textureKey = -1;
  int display = 0;
  std::optional<QUuid> sessionId;
  bool destroying = false;
  std::optional<qint64> id;
};

class GpuTexture {
 public:
  explicit GpuTexture(bool gpuRender) : supported(gpuRender) {}
  static bridge::Task<void> create(std::shared_ptr<GpuTexture> self, int display, QUuid sessionId,
                                   QPointer<FFI> hub);
  static bridge::Task<void> destroy(std::shared_ptr<GpuTexture> self, bool unregister,
                                    QPointer<FFI> hub);
  qint64 textureId = -1;
  std::optional<QUuid> sessionId;
  bool supported;
  bool destroying = false;
  int display = 0;
  std::optional<qint64> registeredId;
  std::optional<quintptr> output;
};

class TextureModel {
 public:
  explicit TextureModel(QPointer<FFI> hub) : hub_(std::move(hub)) {}
  void updateCurrentDisplay(int display);
  TextureControl& ensureControl(int display);
  Observable<int>& getTextureId(int display) { return ensureControl(display).textureId; }
  void setRgbaTextureId(int display, int id) { ensureControl(display).setRgbaTextureId(id); }
  void setGpuTextureId(int display, int id) { ensureControl(display).setGpuTextureId(id); }
  void setTextureType(int display, bool gpu);
  // A new frame is in the display's texture.
  void onTextureFrame(int display);
  bridge::Task<void> onRemotePageDispose(bool closeSession);
  bridge::Task<void> onViewCameraPageDispose(bool closeSession) {
    return onRemotePageDispose(closeSession);
  }

  const std::map<int, std::unique_ptr<TextureControl>>& controls() const { return controls_; }
  const std::map<int, std::shared_ptr<PixelbufferTexture>>& pixelbufferTextures() const {
    return pixelbuffers_;
  }
  const std::map<int, std::shared_ptr<GpuTexture>>& gpuTextures() const { return gpus_; }

 private:
  void createDisplayTextures(int display);
  void removeDisplayTextures(int display);

  QPointer<FFI> hub_;
  std::map<int, std::unique_ptr<TextureControl>> controls_;
  std::map<int, std::shared_ptr<PixelbufferTexture>> pixelbuffers_;
  std::map<int, std::shared_ptr<GpuTexture>> gpus_;
};

}  // namespace tellmora::models
