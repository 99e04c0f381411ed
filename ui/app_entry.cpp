#include "app_entry.h"

#include "bridge/host_channel.h"
#include "window_launch.h"

#include <QStringList>

#include <memory>

using tellmora::WindowLaunch;

struct TellmoraAppWindow {
  std::unique_ptr<tellmora::LaunchedWindow> window;
};

extern "C" TellmoraAppWindow* tellmora_app_open_window(int argc, const char* const* argv, TellmoraHost* host) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromUtf8(argv[i]);
  auto launch = WindowLaunch::fromArguments(args);
  if (!launch) return nullptr;
  auto window = tellmora::openWindow(*launch, reinterpret_cast<tellmora::bridge::HostConnection*>(host));
  if (!window) return nullptr;
  return new TellmoraAppWindow{std::move(window)};
}

extern "C" void tellmora_app_close_window(TellmoraAppWindow* window) { delete window; }
