// The session's custom scale as a percentage: stored as the session UI
// option "custom_scale_percent" (a whole number), 100 when missing or not a
// number, always within 5..1000.
#pragma once

#include "bridge/task.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::utils {

inline constexpr int kMinCustomScalePercent = 5;
inline constexpr int kMaxCustomScalePercent = 1000;
inline constexpr char kCustomScaleOption[] = "custom_scale_percent";

int clampCustomScalePercent(int percent);
double percentToScale(int percent);
int parseCustomScalePercent(const std::optional<QString>& text);

bridge::Task<int> getSessionCustomScalePercent(bridge::WindowContext& window, QUuid sessionId);

}  // namespace tellmora::utils
