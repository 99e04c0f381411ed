// Real windows of one process on the stand-in core and host, as the X
// server shows them (screenshot tests) or offscreen: a launch opens the main
// window and the session windows it starts, each found by its window id.
#pragma once

#include "bridge/testing/event_loop.h"
#include "main.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "testing/user_input.h"
#include "utils/multi_window_manager.h"
#include "window_host.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <map>
#include <memory>

namespace tellmora::testing {

class ShellWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guiApp();
    standin::reset();
    standin::enableJournal(true);
    windows = std::make_unique<standin::host::WindowHost>(standin::host::WindowOpener{
        [this](const QStringList& args) -> void* {
          StartOptions options;
          options.host = &host;
          auto window = startWindow(args, std::move(options));
          if (!window->hasView()) return nullptr;
          AppWindow* raw = window.get();
          open[raw] = std::move(window);
          return raw;
        },
        [this](void* window) { open.erase(static_cast<AppWindow*>(window)); }});
    host.setWindowHost(windows.get());
    host.setTerminateAction([] {});
  }
  void TearDown() override {
    windows->closeAll();
    main.reset();
    open.clear();
    windows.reset();
    bridge::testing::pumpPending();
    standin::reset();
  }

  // Starts the process's first window with `args`.
  void launch(const QStringList& args) {
    StartOptions options;
    options.host = &host;
    main = startWindow(args, std::move(options));
  }
  AppWindow* session(int windowId) {
    for (auto& [raw, window] : open) {
      if (window->context().windowId() == windowId) return raw;
    }
    return nullptr;
  }
  // The root of session window `windowId` once it shows.
  QWidget* shownSession(int windowId) {
    if (!bridge::testing::pumpUntil(
            [&] { return session(windowId) && session(windowId)->root().isVisible(); })) {
      return nullptr;
    }
    QWidget* root = &session(windowId)->root();
    return QTest::qWaitForWindowExposed(root) ? root : nullptr;
  }

  standin::host::RecordingHost host;
  std::unique_ptr<standin::host::WindowHost> windows;
  std::map<AppWindow*, std::unique_ptr<AppWindow>> open;
  std::unique_ptr<AppWindow> main;
};

}  // namespace tellmora::testing
