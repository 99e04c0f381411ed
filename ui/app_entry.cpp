/*
 * Lets a C caller open and close a window: the arguments become a QStringList, the opaque host
 * pointer is cast back to its C++ type, and the window travels in a heap struct that the close
 * call deletes.
 */
#include "app_entry.h"

#include "bridge/host_channel.h"
#include "main.h"

#include <QStringList>

#include <memory>

struct TellmoraAppWindow {
  std::unique_ptr<tellmora::AppWindow> window;
};

extern "C" TellmoraAppWindow* tellmora_app_open_window(int argc, const char* const* argv,
                                                       TellmoraHost* host) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromUtf8(argv[i]);
  tellmora::StartOptions options;
  options.host = reinterpret_cast<tellmora::bridge::HostConnection*>(host);
  auto window = tellmora::startWindow(args, std::move(options));
  // An idle instance shows nothing; the host stays idle.
  if (!window->hasView()) return nullptr;
  // Ownership passes to the caller here; on the null return above, the unique_ptr destroys the
  // window.
  return new TellmoraAppWindow{std::move(window)};
}

extern "C" void tellmora_app_close_window(TellmoraAppWindow* window) { delete window; }
