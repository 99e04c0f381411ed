#include "desktop/pages/main_window_call_handler.h"

#include "bridge/spawn.h"
#include "common/log_masking.h"
#include "common/shell_log.h"
#include "json/value.h"
#include "json/writer.h"
#include "utils/multi_window_manager.h"
#include "utils/window_shell.h"
#include "window_hooks.h"

namespace tellmora::desktop {

using bridge::Task;

namespace {

void writeRect(zel::json::Writer& out, const QRectF& rect) {
  out.begin_object();
  const std::pair<const char*, double> sides[] = {
      {"l", rect.x()}, {"t", rect.y()}, {"r", rect.x() + rect.width()}, {"b", rect.y() + rect.height()}};
  for (const auto& [key, value] : sides) {
    out.key(key);
    out.value(zel::json::Value::real(value));
  }
  out.end_object();
}

void writeScreen(zel::json::Writer& out, const platform::ScreenInfo& screen) {
  out.begin_object();
  out.key("frame");
  writeRect(out, screen.frame);
  out.key("visibleFrame");
  writeRect(out, screen.visibleFrame);
  out.key("scaleFactor");
  out.value(zel::json::Value::real(screen.scaleFactor));
  out.end_object();
}

}  // namespace

QString MainWindowCallHandler::screenToMap(const platform::ScreenInfo& screen) {
  std::string text;
  zel::json::Writer out(text);
  writeScreen(out, screen);
  return QString::fromStdString(text);
}

void MainWindowCallHandler::install(std::unique_ptr<platform::ScreenGeometry> geometry) {
  geometry_ = std::move(geometry);
  auto& ctx = ctx_;
  quorvexWinManager(ctx_).setMethodHandler([&ctx](const QString& method, const QString& argument, int from) {
    return mainWindowCallHandler(ctx).handle(method, argument, from);
  });
}

Task<MainWindowCallHandler::Answer> MainWindowCallHandler::handle(QString method, QString argument, int fromWindowId) {
  const bool screenCall = method == QLatin1String("get_window_info") || method == QLatin1String("get_screen_list");
  if (!screenCall && method != QLatin1String("refresh_current_user")) {
    // The shell's handler logs these itself.
    Task<Answer> answered = handleMainWindowCall(ctx_, method, argument, fromWindowId);
    const Answer answer = co_await std::move(answered);
    co_return answer;
  }
  qCInfo(lcShell).noquote() << QStringLiteral("[Main] call %1 with args %2 from window %3")
                                   .arg(method, maskSecrets(argument))
                                   .arg(fromWindowId);
  if (method == QLatin1String("refresh_current_user")) {
    bridge::spawn(windowHooks(ctx_).refreshCurrentUser(), "refresh current user");
    co_return Answer();
  }
  if (!geometry_) co_return method == QLatin1String("get_window_info") ? Answer(QString()) : Answer();
  if (method == QLatin1String("get_window_info")) {
    const auto screen = geometry_->windowScreen();
    co_return screen ? screenToMap(*screen) : QString();
  }
  std::string text;
  zel::json::Writer out(text);
  out.begin_array();
  for (const auto& screen : geometry_->screens()) writeScreen(out, screen);
  out.end_array();
  co_return QString::fromStdString(text);
}

}  // namespace tellmora::desktop
