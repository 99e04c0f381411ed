// Three small per-session models the hub makes with the others: the video
// quality figures the core reports (and whether their overlay shows), the
// session's recording state, and whether the peer can be asked to elevate.
//
// Loop thread of the hub's window only. Each holds its hub weakly; a step
// that needs the hub does nothing once it is gone.
#pragma once

#include "bridge/event_map.h"
#include "bridge/task.h"
#include "models/session_models.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tellmora::models {

class PeerInfo;

// The last reported figures, texts as the core sent them; none until reported.
struct QualityMonitorData {
  std::optional<QString> speed;
  std::optional<QString> fps;
  std::optional<QString> delay;
  std::optional<QString> targetBitrate;
  std::optional<QString> codecFormat;
  std::optional<QString> chroma;
};

class QualityMonitorModel : public QObject {
  Q_OBJECT
 public:
  explicit QualityMonitorModel(HubRef hub) : hub_(std::move(hub)) {}

  bool show() const { return show_; }
  const QualityMonitorData& data() const { return data_; }

  // Takes each figure present and not empty, then notifies. A malformed
  // event (bad "fps" JSON, a figure that is not text) ends the update
  // silently: figures taken before stay, nobody is told.
  void updateQualityStatus(const bridge::EventMap& event);
  // show follows the session toggle "show-quality-monitor"; notifies only on
  // a change.
  bridge::Task<void> checkShowQualityMonitor(QUuid sessionId);

  Q_SIGNAL void changed();

 private:
  HubRef hub_;
  bool show_ = false;
  QualityMonitorData data_;
};

// The rows the overlay shows, in order: label and value.
struct QualityRow {
  QString label;
  QString value;
  bool highlighted = false;  // the delay row
};
std::vector<QualityRow> qualityRows(const QualityMonitorData& data);

class RecordingModel : public QObject {
  Q_OBJECT
 public:
  explicit RecordingModel(HubRef hub) : hub_(std::move(hub)) {}

  bool start() const { return start_; }
  // Sets the flag and always notifies.
  void updateStatus(bool status);
  // Asks the core to start (after refreshing the video) or stop recording;
  // the flag changes only with the core's "record_status".
  bridge::Task<void> toggle();

  Q_SIGNAL void changed();

 private:
  HubRef hub_;
  bool start_ = false;
};

class ElevationModel : public QObject {
  Q_OBJECT
 public:
  ElevationModel() = default;

  bool canElevate() const { return canElevate_; }
  bool running() const { return running_; }
  // A "Windows" peer without the secure attention sequence can elevate; the
  // portable service is not running. Nobody is told.
  void onPeerInfo(const PeerInfo& peerInfo);
  void setRunning(bool running) { running_ = running; }

  Q_SIGNAL void changed();

 private:
  bool canElevate_ = false;
  bool running_ = false;
};

}  // namespace tellmora::models
