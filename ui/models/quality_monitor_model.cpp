/*
 * Keeps three pieces of session state in step with the core and the peer: quality figures,
 * recording and elevation. Quality reports are merged into the stored figures, and qualityRows
 * turns those into display text without changing them. The overlay switch and the recording toggle
 * ask the core through the hub, which is looked up at each call because it may have gone.
 * Recording state changes only through updateStatus, not when toggle() asks for it.
 */
#include "models/quality_monitor_model.h"

#include "bridge/alive.h"
#include "bridge/quorvex_impl.h"
#include "models/event_fields.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "models/session_hooks.h"

#include <QPointer>
#include <QStringList>

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

namespace {

// A JSON string is taken without its quotes, other values as their JSON text: "12" and 12 both
// give 12.
QString figureText(const zel::json::Value& value) {
  return value.is_string() ? QString::fromStdString(value.as_string()) : writeJson(value);
}

// A figure present with a non-empty text replaces the stored one.
void take(const EventMap& event, const char* key, std::optional<QString>& figure) {
  const auto text = optionalText(event, key);
  if (text && !text->isEmpty()) figure = *text;
}

}  // namespace

void QualityMonitorModel::updateQualityStatus(const EventMap& event) {
  try {
    take(event, "speed", data_.speed);
    take(event, "delay", data_.delay);
    take(event, "target_bitrate", data_.targetBitrate);
    take(event, "codec_format", data_.codecFormat);
    take(event, "chroma", data_.chroma);
    const auto fpsText = optionalText(event, "fps");
    if (fpsText && !fpsText->isEmpty()) {
      // The fps figure is itself JSON text: an object from display index to frame rate, such as
      // {"0":30,"1":25}.
      const zel::json::Value fps = parseJsonText(*fpsText, "fps");
      if (!fps.is_object()) throw EventFieldError("fps is not an object");
      FFI* hub = hubOf(hub_);
      if (!hub) {
        // Without the hub the shown display is unknown, so the old figure can't be matched to one.
        data_.fps.reset();
      } else {
        const PeerInfo& pi = hub->ffiModel->peerInfo();
        if (pi.currentDisplay != kAllDisplayValue) {
          // For display 1 the example above gives "25". A display with no entry keeps the former
          // figure.
          if (const auto* shown = fps.find(std::to_string(pi.currentDisplay)))
            data_.fps = figureText(*shown);
        } else if (!fps.as_object().empty()) {
          // With three displays the example gives "30 25 0", so each position stays tied to its
          // display. An empty object doesn't get here and leaves the figure as it was.
          QStringList all;
          for (std::size_t d = 0; d < pi.displayList().size(); ++d) {
            const auto* one = fps.find(std::to_string(d));
            all << (one ? figureText(*one) : QStringLiteral("0"));
          }
          data_.fps = all.join(QLatin1Char(' '));
        }
      }
    }
  } catch (const std::exception&) {
    return;  // a malformed report is dropped without a word
  }
  Q_EMIT changed();
}

Task<void> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId) {
  FFI* hub = hubOf(hub_);
  if (!hub) co_return;
  Task<std::optional<bool>> asked = bridge::alive(
      this, hub->bind().sessionGetToggleOption(sessionId, QStringLiteral("show-quality-monitor")));
  const std::optional<bool> on = co_await std::move(asked);
  // No answer counts as off.
  const bool show = on.value_or(false);
  if (show == show_) co_return;
  show_ = show;
  Q_EMIT changed();
}

std::vector<QualityRow> qualityRows(const QualityMonitorData& data) {
  const QString none = QStringLiteral("-");
  QString delay = none;
  if (data.delay) {
    QString fps = data.fps.value_or(QString());
    // Only a figure with a digit other than 0 leaves text here: "30 25 0" becomes "325" and the
    // delay is shown, "0 0 0" becomes empty and the delay reads 0. A missing fps does the same.
    fps.remove(QLatin1Char(' ')).remove(QLatin1Char('0'));
    delay = fps.isEmpty() ? QStringLiteral("0") : *data.delay;
  }
  return {
      {QStringLiteral("Speed"), data.speed.value_or(none), false},
      {QStringLiteral("FPS"), data.fps.value_or(none), false},
      {QStringLiteral("Delay"), delay + QStringLiteral("ms"), true},
      {QStringLiteral("Target Bitrate"), data.targetBitrate.value_or(none) + QStringLiteral("kb"),
       false},
      {QStringLiteral("Codec"), data.codecFormat.value_or(none), false},
      {QStringLiteral("Chroma"), data.chroma.value_or(none), false},
  };
}

void RecordingModel::updateStatus(bool status) {
  start_ = status;
  Q_EMIT changed();
}

Task<void> RecordingModel::toggle() {
  FFI* hub = hubOf(hub_);
  if (!hub) co_return;
  const HubRef ref = hub_;
  const QUuid sessionId = hub->sessionId();
  // Fixed before the first wait, so a status arriving during the refresh can't turn this start
  // into a stop.
  const bool starting = !start_;
  if (starting) {
    // The recording begins with a full frame.
    Task<void> refreshed = bridge::alive(
        this,
        sessionHooks(hub->window()).callSessionRefreshVideo(sessionId, hub->ffiModel->peerInfo()));
    co_await std::move(refreshed);
    // The hub may have gone during the wait, so the earlier pointer must not be used again.
    hub = hubOf(ref);
    if (!hub) co_return;
  }
  Task<void> asked = hub->bind().sessionRecordScreen(sessionId, starting);
  co_await std::move(asked);
}

void ElevationModel::onPeerInfo(const PeerInfo& peerInfo) {
  canElevate_ = peerInfo.platform == QLatin1String("Windows") && !peerInfo.sasEnabled;
  running_ = false;
}

}  // namespace tellmora::models
