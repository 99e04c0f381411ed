/*
 * Answers the calls that windows make on their host and logs them. attachWindow hands out a Window
 * that is method channel, texture registry and window services in one; it passes calls on to
 * invoke or texture, which log the call, fail it if it is set to be refused, and otherwise reply.
 * The pointer's owner, the link handler and the texture tables lie in the host and the windows
 * refer to them, so the host must outlive its windows. Frames take another path: the core writes
 * them into a process-wide locked map, where a window looks them up by texture key.
 */
#include "recording_host.h"

#include "window_host.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <QWindow>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

namespace standin::host {

namespace {

// The frames the core writes into pixel-buffer textures, by the pointer it
// was given. The core writes on its own threads; windows read on theirs.
struct PixelFrames {
  std::mutex mutex;
  std::map<quintptr, QImage> frames;
};
PixelFrames& pixelFrames() {
  // Never freed, so a core thread that still writes while the process exits finds a valid mutex
  // and map.
  static auto* frames = new PixelFrames();
  return *frames;
}

// The pointer value is only a key here and is not written through, so a late frame for a closed
// texture finds no entry and is dropped. The source rows must be packed, width * 4 bytes each.
void writePixelbuffer(uint64_t ptr, const uint8_t* bgra, int width, int height) {
  if (!bgra || width <= 0 || height <= 0) return;
  auto& all = pixelFrames();
  std::lock_guard lock(all.mutex);
  const auto found = all.frames.find(static_cast<quintptr>(ptr));
  if (found == all.frames.end()) return;
  // In place unless a window still holds the last frame (it keeps its copy).
  QImage& image = found->second;
  // A copy held by a window shares its pixels with this image, which is then not detached. A new
  // image leaves that copy untouched and spares bits() from duplicating old pixels that are
  // overwritten at once.
  if (image.width() != width || image.height() != height || !image.isDetached()) {
    image = QImage(width, height, QImage::Format_RGB32);
  }
  // The image is null when its memory could not be allocated; the frame is then skipped.
  if (image.isNull()) return;
  // Rows of this format have no padding, so one copy moves the whole frame: 1920 x 1080 is 8294400
  // bytes. The casts come before the product so that it is not computed in int.
  std::memcpy(image.bits(), bgra,
              static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
}

// The core is loaded with global symbols before any texture exists.
void installPixelbufferWriter() {
  using Writer = void (*)(uint64_t, const uint8_t*, int, int);
  using SetWriter = void (*)(Writer);
  // A core without this symbol leaves the writer uninstalled: creating textures still succeeds,
  // but no frame arrives. Setting it again for each texture is harmless, as it is the same
  // function.
  if (auto set =
          reinterpret_cast<SetWriter>(dlsym(RTLD_DEFAULT, "standin_set_pixelbuffer_writer"))) {
    set(&writePixelbuffer);
  }
}

}  // namespace

using tellmora::bridge::HostCallError;
using tellmora::bridge::HostMethodChannel;
using tellmora::bridge::HostTextureRegistry;
using tellmora::bridge::Task;

class RecordingHost::Window : public tellmora::bridge::HostWindowServices,
                              public HostMethodChannel,
                              public HostTextureRegistry {
 public:
  Window(RecordingHost& host, QString name, std::unique_ptr<tellmora::bridge::WindowCalls> calls)
      : host_(host), name_(std::move(name)), calls_(std::move(calls)) {
    host_.windows_.push_back(this);
  }
  // The host keeps raw pointers to its windows, so each place that may hold this one is cleared
  // here.
  ~Window() override {
    std::erase(host_.windows_, this);
    // Without this the cursor would stay hidden and later motion would be sent to a destroyed
    // window.
    if (host_.pointerOwner_ == this) {
      host_.pointerOwner_ = nullptr;
      host_.releaseCapture();
    }
    if (host_.linkWindow_ == this) {
      host_.linkWindow_ = nullptr;
      host_.linkHandler_ = {};
    }
  }

  HostMethodChannel& channel() override { return *this; }
  HostTextureRegistry& textures() override { return *this; }
  tellmora::bridge::WindowCalls* windowCalls() override { return calls_.get(); }
  QString openingLink() const override { return host_.openingLink_; }
  void setLinkHandler(std::function<void(const QString&)> handler) override {
    // Only the window that holds the link handler may clear it. If A sets one and B then sets its
    // own, B holds it, and A clearing its handler on the way out changes nothing.
    if (!handler && host_.linkWindow_ != this) return;
    host_.linkWindow_ = handler ? this : nullptr;
    host_.linkHandler_ = std::move(handler);
  }

  Task<QVariant> invokeMethod(const QString& method, const QVariant& arguments) override {
    return host_.invoke(*this, method, arguments);
  }
  void setMethodCallHandler(MethodHandler handler) override { handler_ = std::move(handler); }

  Task<qint64> registerTexture() override {
    const qint64 id = host_.nextTextureId_++;
    auto task = host_.texture(QStringLiteral("registerTexture"), id);
    // A refused registration gets no buffer, though its id is used up; the next one takes the
    // following id.
    if (!task.hasFailed()) host_.gpuTextures_[id] = host_.newBuffer();
    return task;
  }
  Task<quintptr> output(qint64 textureId) override {
    const auto found = host_.gpuTextures_.find(textureId);
    // An unknown id fails before texture() is reached, so this call leaves no entry in the log.
    if (found == host_.gpuTextures_.end())
      return failed<quintptr>("output", QStringLiteral("no such texture"));
    return host_.texture(QStringLiteral("output"), found->second);
  }
  Task<void> unregisterTexture(qint64 textureId) override {
    auto task = host_.texture(QStringLiteral("unregisterTexture"), true);
    if (!task.hasFailed()) host_.gpuTextures_.erase(textureId);
    return done(std::move(task));
  }
  Task<qint64> createPixelbufferTexture(qint32 key) override {
    // The key goes back as the texture id, which is why pixelbufferImage can cast an id to a key.
    auto task = host_.texture(QStringLiteral("createPixelbufferTexture"), qint64{key});
    if (!task.hasFailed()) {
      const quintptr buffer = host_.newBuffer();
      host_.pixelbuffers_[key] = buffer;
      installPixelbufferWriter();
      std::lock_guard lock(pixelFrames().mutex);
      // The writer drops frames without an entry, so the entry must be there before the pointer is
      // given out through pixelbufferPointer. It starts as a null image, which is what a window
      // reads until the first frame.
      pixelFrames().frames[buffer] = QImage();
    }
    return task;
  }
  // A pixel-buffer texture's id is its key here.
  QImage pixelbufferImage(qint64 textureId) override {
    const auto found = host_.pixelbuffers_.find(static_cast<qint32>(textureId));
    if (found == host_.pixelbuffers_.end()) return {};
    std::lock_guard lock(pixelFrames().mutex);
    const auto frame = pixelFrames().frames.find(found->second);
    // The copy made under the lock shares the pixels and stays valid afterwards, because the next
    // write sees it and takes a new image.
    return frame == pixelFrames().frames.end() ? QImage() : frame->second;
  }
  Task<quintptr> pixelbufferPointer(qint32 key) override {
    const auto found = host_.pixelbuffers_.find(key);
    if (found == host_.pixelbuffers_.end())
      return failed<quintptr>("pixelbufferPointer", QStringLiteral("no such texture"));
    return host_.texture(QStringLiteral("pixelbufferPointer"), found->second);
  }
  Task<void> closePixelbufferTexture(qint32 key) override {
    auto task = host_.texture(QStringLiteral("closePixelbufferTexture"), true);
    if (!task.hasFailed()) {
      if (const auto found = host_.pixelbuffers_.find(key); found != host_.pixelbuffers_.end()) {
        std::lock_guard lock(pixelFrames().mutex);
        pixelFrames().frames.erase(found->second);
      }
      host_.pixelbuffers_.erase(key);
    }
    return done(std::move(task));
  }

  const QString& name() const { return name_; }
  const MethodHandler& handler() const { return handler_; }

 private:
  template <typename T>
  static Task<T> failed(const char* operation, const QString& message) {
    return Task<T>::failed(
        std::make_exception_ptr(HostCallError(QString::fromLatin1(operation), message)));
  }
  // Turns the bool task of texture() into one without a value. result() rethrows the stored error,
  // which is the way to carry it over.
  static Task<void> done(Task<bool> task) {
    if (task.hasFailed()) {
      try {
        task.result();
      } catch (...) {
        return Task<void>::failed(std::current_exception());
      }
    }
    return tellmora::bridge::readyTask();
  }

  RecordingHost& host_;
  QString name_;
  MethodHandler handler_;
  std::unique_ptr<tellmora::bridge::WindowCalls> calls_;
};

// The pointer held over one top-level window: hidden there, each motion sent
// as a delta and the pointer put back at the window's centre.
class RecordingHost::Capture : public QObject {
 public:
  Capture(RecordingHost& host, QWindow* window) : host_(host), window_(window) {
    window_->setCursor(Qt::BlankCursor);
    QCursor::setPos(centre());
    // The filter sits on the application, so it sees the events of all objects and has to pick out
    // those of the held window.
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~Capture() override {
    QCoreApplication::instance()->removeEventFilter(this);
    if (window_) window_->unsetCursor();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseMove || watched != window_.data()) return false;
    const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    // With the window at 100,100 and 800 x 600 large the centre is 499,399; a move to 506,396
    // gives the delta 7,-3.
    const QPoint delta = at - centre();
    if (delta.isNull()) return false;  // the echo of putting it back
    QCursor::setPos(centre());
    // Must stay the last use of this object: the window's handler can turn the mode off, which
    // destroys the capture during the call.
    host_.sendMouseDelta(delta.x(), delta.y());
    return false;
  }

 private:
  // Computed anew each time, so the centre follows a window that is moved or resized.
  QPoint centre() const { return window_ ? window_->geometry().center() : QPoint(); }
  RecordingHost& host_;
  QPointer<QWindow> window_;
};

RecordingHost::RecordingHost() = default;

RecordingHost::~RecordingHost() {
  std::lock_guard lock(pixelFrames().mutex);
  for (const auto& [key, buffer] : pixelbuffers_) pixelFrames().frames.erase(buffer);
}

// Window's destructor goes through this function because Capture is not yet a complete type at
// that point, and resetting its pointer needs one.
void RecordingHost::releaseCapture() { capture_.reset(); }

void RecordingHost::setCapturing(bool on) {
  capturing_ = on;
  if (!on) capture_.reset();
}

bool RecordingHost::startCapture() {
  // Each refusal here leaves the cursor alone, and invoke then answers false without naming an
  // owner.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
      platform.startsWith(QLatin1String("wayland"))) {
    return false;
  }
  // Turned on from a menu, the focus is still on the menu's popup, which
  // closes at once: the pointer is held over the window that opened it.
  QWindow* window = QGuiApplication::focusWindow();
  while (window && window->transientParent() &&
         (window->type() == Qt::Popup || window->type() == Qt::ToolTip)) {
    window = window->transientParent();
  }
  if (!window) return false;
  capture_ = std::make_unique<Capture>(*this, window);
  return true;
}

std::unique_ptr<tellmora::bridge::HostWindowServices> RecordingHost::attachWindow(
    const QString& kind, int windowId) {
  QString name = kind;
  if (windowId != 0) name += QLatin1Char(',') + QString::number(windowId);
  // The endpoint is fixed here, so the window host must be set before a window attaches; without
  // one the window gets no window calls. Window 3 of kind "k" is logged as "k,3", window 0 as "k".
  auto calls = windowHost_ ? windowHost_->endpoint(windowId) : nullptr;
  return std::make_unique<Window>(*this, name, std::move(calls));
}

bool RecordingHost::deliverLink(const QString& link) {
  if (!linkHandler_) return false;
  // Called through a copy, since the handler may replace or clear linkHandler_ while it runs.
  const auto handler = linkHandler_;
  handler(link);
  return true;
}

std::vector<QString> RecordingHost::methods() const {
  std::vector<QString> names;
  for (const auto& call : calls_) names.push_back(call.method);
  return names;
}

void RecordingHost::replyWith(const QString& method, QVariant value) {
  // Refusals are looked up before replies, so an old one would hide the new reply.
  refusals_.erase(method);
  replies_[method] = std::move(value);
}

void RecordingHost::refuse(const QString& method, QString message) {
  refusals_[method] = std::move(message);
}

void RecordingHost::refuseTexture(const QString& operation, QString message) {
  textureRefusals_[operation] = std::move(message);
}

namespace {

// Moves the pointer by {"dx", "dy"}; false where the platform cannot move it
// (no GUI application, offscreen, Wayland).
bool bumpPointer(const QVariant& arguments) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
      platform.startsWith(QLatin1String("wayland"))) {
    return false;
  }
  const QVariantMap delta = arguments.toMap();
  QCursor::setPos(QCursor::pos() + QPoint(delta.value(QStringLiteral("dx")).toInt(),
                                          delta.value(QStringLiteral("dy")).toInt()));
  return true;
}

}  // namespace

// The order of the checks decides the answer: a refusal beats everything, a real capture beats
// scripted replies, and those beat the built-in answers.
Task<QVariant> RecordingHost::invoke(Window& window, const QString& method,
                                     const QVariant& arguments) {
  calls_.push_back(HostCall{window.name(), method, arguments});
  if (const auto refused = refusals_.find(method); refused != refusals_.end()) {
    return Task<QVariant>::failed(std::make_exception_ptr(HostCallError(method, refused->second)));
  }
  // Runs once, and only after control is back in the event loop, because the action may close the
  // very window that is calling. Further calls are just logged and answered.
  if (method == QLatin1String("terminate") && terminate_ && !terminated_) {
    terminated_ = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [action = terminate_] { action(); });
  }
  const bool pointerCall = method == QLatin1String("enableNativeRelativeMouseMode") ||
                           method == QLatin1String("disableNativeRelativeMouseMode");
  if (capturing_ && pointerCall) {
    if (method == QLatin1String("disableNativeRelativeMouseMode")) {
      // Any window gets true for turning the mode off, but only the owner's call frees the
      // pointer.
      if (pointerOwner_ == &window) {
        capture_.reset();
        pointerOwner_ = nullptr;
      }
      return tellmora::bridge::readyTask(QVariant(true));
    }
    // The first window keeps the pointer and others are told false until it lets go. The owner
    // asking again gets true without a second capture.
    if (pointerOwner_ && pointerOwner_ != &window)
      return tellmora::bridge::readyTask(QVariant(false));
    if (!pointerOwner_ && !startCapture()) return tellmora::bridge::readyTask(QVariant(false));
    pointerOwner_ = &window;
    return tellmora::bridge::readyTask(QVariant(true));
  }
  // With capturing off no pointer is held and the latest window to ask becomes the owner, whatever
  // reply is scripted for the call.
  if (method == QLatin1String("enableNativeRelativeMouseMode")) pointerOwner_ = &window;
  if (method == QLatin1String("disableNativeRelativeMouseMode") && pointerOwner_ == &window)
    pointerOwner_ = nullptr;
  if (const auto scripted = replies_.find(method); scripted != replies_.end()) {
    return tellmora::bridge::readyTask(scripted->second);
  }
  if (method == QLatin1String("bumpMouse"))
    return tellmora::bridge::readyTask(QVariant(bumpPointer(arguments)));
  if (pointerCall) return tellmora::bridge::readyTask(QVariant(true));
  return tellmora::bridge::readyTask(QVariant());
}

template <typename T>
Task<T> RecordingHost::texture(const QString& operation, T value) {
  calls_.push_back(HostCall{QString(), operation, QVariant()});
  if (const auto refused = textureRefusals_.find(operation); refused != textureRefusals_.end()) {
    return Task<T>::failed(std::make_exception_ptr(HostCallError(operation, refused->second)));
  }
  return tellmora::bridge::readyTask(std::move(value));
}

quintptr RecordingHost::newBuffer() {
  // Each buffer is a separate heap block, so its address stays the same when buffers_ grows and
  // can serve as a unique key while the host lives.
  auto& buffer = buffers_.emplace_back(std::make_unique<std::vector<uint8_t>>(16));
  return reinterpret_cast<quintptr>(buffer->data());
}

bool RecordingHost::sendMouseDelta(int dx, int dy) {
  const auto reply =
      callPointerWindow(QStringLiteral("onMouseDelta"),
                        QVariantMap{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}});
  // True means that the handler answered at once, even with an empty value.
  return reply.has_value();
}

std::optional<QVariant> RecordingHost::callPointerWindow(const QString& method,
                                                         const QVariant& arguments) {
  if (!pointerOwner_ || !pointerOwner_->handler()) return std::nullopt;
  auto reply = pointerOwner_->handler()(method, arguments);
  // The caller does not wait: a reply that is still pending counts as none, just like a failed
  // one.
  if (!reply.isReady() || reply.hasFailed()) return std::nullopt;
  return reply.result();
}

QString RecordingHost::pointerWindow() const {
  return pointerOwner_ ? pointerOwner_->name() : QString();
}

}  // namespace standin::host
