/*
 * Creates and closes the host textures for a session's displays and tells the core where to paint.
 * For each new display the model stores a pixel-buffer and a GPU entry and spawns their create
 * coroutines, which obtain an id from the host, publish it in the display's control and then
 * register the address with the core. Destroying runs the other way: address 0 to the core, a
 * wait, then the close at the host. The hub may vanish at any suspension, so it is tested again
 * after a wait before it is used.
 */
#include "models/desktop_render_texture.h"

#include "bridge/bridge_log.h"
#include "bridge/host_channel.h"
#include "bridge/platform_ffi.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/shared_state.h"
#include "models/model.h"

namespace tellmora::models {

using bridge::Task;

namespace {

// Time for the core to stop painting through the old address before the host closes the texture
// behind it.
constexpr int kUnregisterWaitMs = 100;

// For log lines written after a wait, when the hub may already be gone; the id is then empty.
QString peerOf(const QPointer<FFI>& hub) { return hub ? hub->id() : QString(); }

}  // namespace

// The two kinds of id arrive in no fixed order, so each is stored on its own and the shown id is
// worked out again from the flag. With the flag off, a GPU id of 7 is kept but the page goes on
// showing the pixel-buffer id.
void TextureControl::setRgbaTextureId(int id) {
  rgbaTextureId = id;
  textureId.set(isGpuTexture ? gpuTextureId : id);
}

void TextureControl::setGpuTextureId(int id) {
  gpuTextureId = id;
  textureId.set(isGpuTexture ? id : rgbaTextureId);
}

// Switches to the id already stored for that kind, which is -1 while that texture has not been
// created.
void TextureControl::setTextureType(bool gpu) {
  isGpuTexture = gpu;
  textureId.set(gpu ? gpuTextureId : rgbaTextureId);
}

// ---- PixelbufferTexture -----------------------------------------------------------------

Task<void> PixelbufferTexture::create(std::shared_ptr<PixelbufferTexture> self, int display,
                                      QUuid sessionId, QPointer<FFI> hub) {
  if (!hub) co_return;
  bridge::HostTextureRegistry* registry = hub->window().textures();
  self->display = display;
  // The key is set before the first wait; a destroy that finds -1 here takes the texture as never
  // created and returns.
  self->textureKey = hub->bind().getNextTextureKey();
  self->sessionId = sessionId;
  if (!registry) co_return;
  Task<qint64> created = registry->createPixelbufferTexture(self->textureKey);
  const qint64 id = co_await std::move(created);
  self->id = id;
  // An id of -1 means the host made no texture, so neither the page nor the core hears of it.
  if (id == -1 || !hub) co_return;
  hub->textureModel->setRgbaTextureId(display, static_cast<int>(id));
  Task<quintptr> pointer = registry->pixelbufferPointer(self->textureKey);
  const quintptr ptr = co_await std::move(pointer);
  // The second wait may also have outlived the hub, through which the core is reached.
  if (!hub) co_return;
  hub->window().platformFfi().registerPixelbufferTexture(sessionId, display, ptr);
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral(
             "create pixelbuffer texture: peerId: %1 display:%2, textureId:%3, texturePtr:%4")
             .arg(hub->id())
             .arg(display)
             .arg(id)
             .arg(ptr);
}

Task<void> PixelbufferTexture::destroy(std::shared_ptr<PixelbufferTexture> self, bool unregister,
                                       QPointer<FFI> hub) {
  // Returns at once for a texture that was never created, is already closed or is being closed, so
  // repeated calls do no harm to each other.
  if (self->destroying || self->textureKey == -1 || !self->sessionId || !hub) co_return;
  // Set before the first wait, so that a second destroy arriving during it does not close the same
  // key again.
  self->destroying = true;
  bridge::HostTextureRegistry* registry = hub->window().textures();
  // Without unregister the core is not told and there is no wait; the texture is closed directly.
  if (unregister) {
    hub->window().platformFfi().registerPixelbufferTexture(*self->sessionId, self->display, 0);
    Task<void> waited = hub->window().clock().delay(kUnregisterWaitMs);
    co_await std::move(waited);
    // The registry was taken from the hub's window, so it is not used once the hub has gone.
    if (!hub) co_return;
  }
  if (registry) {
    Task<void> closed = registry->closePixelbufferTexture(self->textureKey);
    co_await std::move(closed);
  }
  // Marks the texture as closed for later destroy calls.
  self->textureKey = -1;
  self->destroying = false;
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("destroy pixelbuffer texture: peerId: %1 display:%2, textureId:%3")
             .arg(peerOf(hub))
             .arg(self->display)
             .arg(self->id ? QString::number(*self->id) : QStringLiteral("null"));
}

// ---- GpuTexture --------------------------------------------------------------------------

Task<void> GpuTexture::create(std::shared_ptr<GpuTexture> self, int display, QUuid sessionId,
                              QPointer<FFI> hub) {
  // Where the core does not render through the GPU nothing is set, and destroy returns early for
  // the same reason.
  if (!self->supported || !hub) co_return;
  bridge::HostTextureRegistry* registry = hub->window().textures();
  self->sessionId = sessionId;
  self->display = display;
  if (!registry) co_return;
  std::optional<qint64> registered;
  try {
    Task<qint64> asked = registry->registerTexture();
    registered = co_await std::move(asked);
  } catch (...) {
    // A failed registration ends here with the texture id still -1, so a later destroy has nothing
    // to close.
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("Failed to register gpu texture:") +
                                                 bridge::describe_error(std::current_exception());
    co_return;
  }
  // Kept apart from textureId, which destroy sets back to -1: the closing log line can still name
  // the id.
  self->registeredId = registered;
  if (!registered || !hub) co_return;
  self->textureId = *registered;
  hub->textureModel->setGpuTextureId(display, static_cast<int>(*registered));
  // The output address belongs to the registered id, so it can be asked for only now; the core
  // receives it last.
  Task<quintptr> asked = registry->output(*registered);
  const quintptr output = co_await std::move(asked);
  self->output = output;
  if (!hub) co_return;
  hub->window().platformFfi().registerGpuTexture(sessionId, display, output);
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("create gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
             .arg(hub->id())
             .arg(display)
             .arg(*registered)
             .arg(output);
}

Task<void> GpuTexture::destroy(std::shared_ptr<GpuTexture> self, bool unregister,
                               QPointer<FFI> hub) {
  // Same guards as for the pixel buffer, but keyed on the texture id, which stays -1 until the
  // host has registered the texture.
  if (self->destroying || !self->supported || !self->sessionId || self->textureId == -1 || !hub)
    co_return;
  self->destroying = true;
  bridge::HostTextureRegistry* registry = hub->window().textures();
  if (unregister) {
    hub->window().platformFfi().registerGpuTexture(*self->sessionId, self->display, 0);
    Task<void> waited = hub->window().clock().delay(kUnregisterWaitMs);
    co_await std::move(waited);
    if (!hub) co_return;
  }
  if (registry) {
    Task<void> closed = registry->unregisterTexture(self->textureId);
    co_await std::move(closed);
  }
  self->textureId = -1;
  self->destroying = false;
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("destroy gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
             .arg(peerOf(hub))
             .arg(self->display)
             .arg(self->registeredId ? QString::number(*self->registeredId)
                                     : QStringLiteral("null"))
             .arg(self->output ? QString::number(*self->output) : QStringLiteral("null"));
}

// ---- TextureModel --------------------------------------------------------------------------

TextureControl& TextureModel::ensureControl(int display) {
  auto& control = controls_[display];
  if (!control) control = std::make_unique<TextureControl>();
  return *control;
}

// Does nothing for a kind the display already has. The caller must have checked the hub, which is
// used here without a test.
void TextureModel::createDisplayTextures(int display) {
  FFI* hub = hub_.data();
  if (!pixelbuffers_.count(display)) {
    auto texture = std::make_shared<PixelbufferTexture>();
    // Stored before the coroutine starts, so a repeated call finds the entry and does not create a
    // second texture.
    pixelbuffers_[display] = texture;
    bridge::spawn(PixelbufferTexture::create(texture, display, hub->sessionId(), hub_),
                  "create pixelbuffer texture");
  }
  if (!gpus_.count(display)) {
    // An entry is made even without GPU rendering; its create and destroy then return immediately.
    auto texture = std::make_shared<GpuTexture>(hub->bind().mainHasGpuTextureRender());
    gpus_[display] = texture;
    bridge::spawn(GpuTexture::create(texture, display, hub->sessionId(), hub_),
                  "create gpu texture");
  }
}

void TextureModel::removeDisplayTextures(int display) {
  controls_.erase(display);
  if (const auto found = pixelbuffers_.find(display); found != pixelbuffers_.end()) {
    // The coroutine gets its own shared pointer, so erasing the entry right after leaves the
    // texture object alive until the destroy ends.
    bridge::spawn(PixelbufferTexture::destroy(found->second, true, hub_),
                  "destroy pixelbuffer texture");
    pixelbuffers_.erase(found);
  }
  if (const auto found = gpus_.find(display); found != gpus_.end()) {
    bridge::spawn(GpuTexture::destroy(found->second, true, hub_), "destroy gpu texture");
    gpus_.erase(found);
  }
}

// Showing all displays creates textures for the indexes 0 to count − 1 and removes none. Showing
// one keeps only that one: with three displays and display 1 chosen, 1 is created if needed, and 0
// and 2 are removed.
void TextureModel::updateCurrentDisplay(int display) {
  FFI* hub = hub_.data();
  if (!hub) return;
  const PeerInfo& info = hub->ffiModel->peerInfo();
  if (display == kAllDisplayValue) {
    const int count = static_cast<int>(info.getCurDisplays().size());
    for (int i = 0; i < count; ++i) createDisplayTextures(i);
    return;
  }
  createDisplayTextures(display);
  const int count = static_cast<int>(info.displayList().size());
  for (int i = 0; i < count; ++i) {
    if (i != display) removeDisplayTextures(i);
  }
}

// Sets the kind for the given display and, for a peer without multi-session support, also for the
// display currently selected. With frames reported for display 0 while 2 is selected, both
// controls switch.
void TextureModel::setTextureType(int display, bool gpu) {
  const QString flag = gpu ? QStringLiteral("true") : QStringLiteral("false");
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("setTextureType: display=%1, isGpuTexture=%2").arg(display).arg(flag);
  ensureControl(display).setTextureType(gpu);
  FFI* hub = hub_.data();
  if (!hub || hub->ffiModel->peerInfo().isSupportMultiUiSession) return;
  bridge::WindowContext& window = hub->window();
  const QString& peer = hub->id();
  // The state is looked up only after this check, since a peer may have no current display
  // registered.
  if (!common::CurrentDisplayState::isRegistered(window, peer)) return;
  const int current = common::CurrentDisplayState::find(window, peer)();
  if (current == display) return;
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("setTextureType: currentDisplay=%1, isGpuTexture=%2")
             .arg(current)
             .arg(flag);
  ensureControl(current).setTextureType(gpu);
}

void TextureModel::onTextureFrame(int display) {
  auto& control = ensureControl(display);
  // The texture id stays the same from frame to frame, so the growing count is what signals new
  // content.
  control.frames.set(control.frames() + 1);
}

// Destroys the textures one after another and leaves the entries in the maps. When the session
// closes, each live texture adds its own wait: two displays with both kinds take at least 4 × 100
// ms.
Task<void> TextureModel::onRemotePageDispose(bool closeSession) {
  // With this copy and those of the maps, the loops below touch no member of the model after a
  // wait.
  const QPointer<FFI> hub = hub_;
  if (!hub) co_return;
  // Copies: the maps may change while a destroy waits.
  const auto pixelbuffers = pixelbuffers_;
  const auto gpus = gpus_;
  for (const auto& [display, texture] : pixelbuffers) {
    Task<void> destroyed = PixelbufferTexture::destroy(texture, closeSession, hub);
    co_await std::move(destroyed);
  }
  for (const auto& [display, texture] : gpus) {
    Task<void> destroyed = GpuTexture::destroy(texture, closeSession, hub);
    co_await std::move(destroyed);
  }
}

}  // namespace tellmora::models
