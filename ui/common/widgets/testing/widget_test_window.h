// Test helpers for widget tests: the process's QApplication, and a window
// over the stand-in core with a manual clock and a page that has its own
// overlay layer under a root layer.
#pragma once

#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/widgets/dialog.h"
#include "testing/screenshot.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <memory>

namespace tellmora::common::testing {

// The process's QApplication (widgets need one), made before anything else.
inline QApplication& widgetApp() { return tellmora::testing::guiApp(); }

struct WidgetWindow {
  explicit WidgetWindow(bridge::DesktopType type = bridge::DesktopType::remote,
                        QSize size = {900, 640}) {
    widgetApp();
    clock = std::make_shared<bridge::testing::ManualClock>();
    context = bridge::testing::startWindow(type, {.clock = clock});
    root = std::make_unique<QWidget>();
    root->resize(size);
    root->setObjectName(QStringLiteral("TestRoot"));
    rootLayer = OverlayLayer::installAtRoot(*context, root.get());
    page = new QWidget(root.get());
    page->setObjectName(QStringLiteral("TestPage"));
    page->setGeometry(root->rect());
    pageLayer = new OverlayLayer(*context, page);
    pageKey = std::make_shared<OverlayKeyState>();
    pageKey->attach(pageLayer);
  }
  ~WidgetWindow() {
    root.reset();
    bridge::testing::pumpPending();
    context.reset();
  }
  // Shown and active, so keys and shortcuts reach it as a user's would.
  bool showActive() {
    root->show();
    root->activateWindow();
    QApplication::setActiveWindow(root.get());
    return QTest::qWaitForWindowActive(root.get());
  }

  std::shared_ptr<bridge::testing::ManualClock> clock;
  std::unique_ptr<bridge::WindowContext> context;
  std::unique_ptr<QWidget> root;
  OverlayLayer* rootLayer = nullptr;
  QWidget* page = nullptr;
  OverlayLayer* pageLayer = nullptr;
  std::shared_ptr<OverlayKeyState> pageKey;
};

}  // namespace tellmora::common::testing
