/*
 * Reads a session's scale option through the bridge and turns its text into a bounded percentage
 * or a factor.
 */
#include "utils/scale.h"

#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"

#include <algorithm>

namespace tellmora::utils {

int clampCustomScalePercent(int percent) {
  return std::clamp(percent, kMinCustomScalePercent, kMaxCustomScalePercent);
}

double percentToScale(int percent) { return clampCustomScalePercent(percent) / 100.0; }

int parseCustomScalePercent(const std::optional<QString>& text) {
  bool ok = false;
  const int percent = text.value_or(QString()).trimmed().toInt(&ok);
  // toInt fails on missing, empty or fractional text, so "12.5" gives 100, while "3" parses and is
  // raised to 5.
  return clampCustomScalePercent(ok ? percent : 100);
}

bridge::Task<int> getSessionCustomScalePercent(bridge::WindowContext& window, QUuid sessionId) {
  bridge::Task<std::optional<QString>> asked =
      window.bind().sessionGetUiOption(sessionId, QLatin1String(kCustomScaleOption));
  const std::optional<QString> text = co_await std::move(asked);
  co_return parseCustomScalePercent(text);
}

}  // namespace tellmora::utils
