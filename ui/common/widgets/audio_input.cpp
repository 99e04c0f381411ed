/*
 * Reads and stores the chosen sound input, for a voice call or for the general option, and fills a
 * widget with a control for it. The widget's constructor starts load(), which fetches the devices
 * and the current name and hands both to the builder with a setter. Choices made in the control go
 * back through setDevice, which stores them in the same place getAudioInput reads.
 */
#include "common/widgets/audio_input.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/translate.h"

#include <QVBoxLayout>

namespace tellmora::common {

using bridge::Task;

namespace {

const QString kAudioInputOption = QStringLiteral("audio-input");

}  // namespace

QString getDefault(bridge::WindowContext& ctx) {
  return ctx.bind().mainAudioSupportLoopback() ? translate(ctx, QStringLiteral("System Sound"))
                                               : QString();
}

Task<QString> getAudioInput(bridge::WindowContext& ctx, bool isCm, bool isVoiceCall) {
  if (isVoiceCall) return ctx.bind().getVoiceCallInputDevice(isCm);
  return ctx.bind().mainGetOption(kAudioInputOption);
}

Task<QString> getValue(bridge::WindowContext& ctx, bool isCm, bool isVoiceCall) {
  Task<QString> stored = getAudioInput(ctx, isCm, isVoiceCall);
  const QString value = co_await std::move(stored);
  if (!value.isEmpty()) co_return value;
  co_return getDefault(ctx);
}

Task<AudioDevicesInfo> getDevicesInfo(bridge::WindowContext& ctx, bool isCm, bool isVoiceCall) {
  Task<QStringList> inputs = ctx.bind().mainGetSoundInputs();
  QStringList devices = co_await std::move(inputs);
  if (ctx.bind().mainAudioSupportLoopback())
    devices.prepend(translate(ctx, QStringLiteral("System Sound")));
  // The current name can be empty, namely when nothing is stored and the system's sound can't be
  // captured.
  Task<QString> value = getValue(ctx, isCm, isVoiceCall);
  QString current = co_await std::move(value);
  co_return AudioDevicesInfo{std::move(devices), std::move(current)};
}

Task<void> setDevice(bridge::WindowContext& ctx, QString name, bool isCm, bool isVoiceCall) {
  // Compares with the translated text, the same one getDevicesInfo puts first in the list. Where
  // there is no such entry the default is itself empty, and an empty name stays empty.
  if (name == getDefault(ctx)) name.clear();
  if (isVoiceCall) {
    Task<void> set = ctx.bind().setVoiceCallInputDevice(isCm, name);
    co_await std::move(set);
  } else {
    Task<void> set = ctx.bind().mainSetOption(kAudioInputOption, name);
    co_await std::move(set);
  }
}

AudioInput::AudioInput(bridge::WindowContext& ctx, Builder builder, bool isCm, bool isVoiceCall,
                       QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      builder_(std::move(builder)),
      isCm_(isCm),
      isVoiceCall_(isVoiceCall) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout has to exist before load() starts, since load() adds the control to it.
  bridge::spawn(load(), "audio input");
}

Task<void> AudioInput::load() {
  AudioDevicesInfo info;
  try {
    Task<AudioDevicesInfo> query = bridge::alive(this, getDevicesInfo(ctx_, isCm_, isVoiceCall_));
    info = co_await std::move(query);
  } catch (const std::exception& error) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("[AudioInput] ") + QString::fromUtf8(error.what());
    // A failed query also counts as loaded, so loaded() with a null control() can mean a failure
    // or an empty list.
    loaded_ = true;
    co_return;
  }
  loaded_ = true;
  if (info.devices.isEmpty()) co_return;
  // The setter takes copies of the flags and a reference to the window context, not `this`, so it
  // doesn't depend on the widget still existing; the context must outlive it.
  const bool isCm = isCm_;
  const bool isVoiceCall = isVoiceCall_;
  auto& ctx = ctx_;
  Setter set = [&ctx, isCm, isVoiceCall](const QString& name) {
    bridge::spawn(setDevice(ctx, name, isCm, isVoiceCall), "set audio input");
  };
  control_ = builder_(info.devices, info.current, std::move(set));
  if (control_) layout()->addWidget(control_);
}

}  // namespace tellmora::common
