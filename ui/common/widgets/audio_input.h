// AudioInput: the sound input the controlled side sends, either the
// machine's input for incoming sessions (the option "audio-input") or the
// input of a voice call (the core's voice-call device, for the connection
// manager when isCm). The operations stand on their own; the control lists
// the devices through its builder and stores the choice.
//
// The stored empty text means the default device: "System Sound" where the
// core can capture the system's sound, else the first device.
#pragma once

#include "bridge/task.h"
#include "bridge/window_context.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace tellmora::common {

struct AudioDevicesInfo {
  QStringList devices;
  QString current;
};

// The core's inputs, "System Sound" first where it can be captured; the
// current name as getValue gives it.
bridge::Task<AudioDevicesInfo> getDevicesInfo(bridge::WindowContext& ctx, bool isCm,
                                              bool isVoiceCall);
// The stored device, or getDefault when none is stored.
bridge::Task<QString> getValue(bridge::WindowContext& ctx, bool isCm, bool isVoiceCall);
// The translated "System Sound" where it can be captured, else empty.
QString getDefault(bridge::WindowContext& ctx);
bridge::Task<QString> getAudioInput(bridge::WindowContext& ctx, bool isCm, bool isVoiceCall);
// The default's name is stored as the empty text.
bridge::Task<void> setDevice(bridge::WindowContext& ctx, QString name, bool isCm, bool isVoiceCall);

class AudioInput : public QWidget {
  Q_OBJECT
 public:
  using Setter = std::function<void(const QString& name)>;
  using Builder =
      std::function<QWidget*(const QStringList& devices, const QString& current, Setter set)>;

  // Asks for the devices at once; shows the builder's control once they are
  // known, nothing while the list is empty or the query failed (logged).
  AudioInput(bridge::WindowContext& ctx, Builder builder, bool isCm, bool isVoiceCall,
             QWidget* parent = nullptr);

  // The builder's control, or null.
  QWidget* control() const { return control_; }
  bool loaded() const { return loaded_; }

 private:
  bridge::Task<void> load();

  bridge::WindowContext& ctx_;
  Builder builder_;
  bool isCm_;
  bool isVoiceCall_;
  QPointer<QWidget> control_;
  bool loaded_ = false;
};

}  // namespace tellmora::common
