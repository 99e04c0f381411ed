// Test helper: a widget window with a session hub connected over the
// stand-in core, its dialog manager on the page's overlay and the session
// dialogs' views installed; closed connections are counted. The stand-in's
// peer "p1" is the given one (else the default peer), the session of the
// kind the start arguments give.
#pragma once

#include "bridge/testing/event_loop.h"
#include "common/connect.h"
#include "common/widgets/session_dialog_view.h"
#include "common/widgets/testing/widget_test_window.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <QPushButton>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace tellmora::common::testing {

// Construction connects and then clears away what connecting left behind, so a test starts without
// dialogs and with an empty journal. Check `connected` before relying on the session.
struct SessionHubWindow {
  explicit SessionHubWindow(QSize size = {900, 640},
                            std::optional<standin::SimulatedPeer> peer = std::nullopt,
                            models::StartArgs args = {}) {
    standin::reset();
    if (peer) standin::setPeer("p1", std::move(*peer));
    standin::enableJournal(true);
    // A constant time keeps whatever this clock measures independent of the real one.
    standin::setQualityClock([] { return int64_t{0}; });
    window = std::make_unique<WidgetWindow>(bridge::DesktopType::remote, size);
    bridge::WindowContext& ctx = *window->context;
    models::testing::initSharedStates(ctx, QStringLiteral("p1"));
    // Replaces the close action with a counter, so a test can see that a close was asked for while
    // the window stays up.
    windowActions(ctx).closeConnection = [this](std::optional<QString>) { ++closed; };
    installSessionDialogs(ctx);
    hub = std::make_unique<models::FFI>(ctx);
    // Set before `start()`, so dialogs raised while connecting already have the page's overlay to
    // go to.
    hub->dialogManager().setOverlayState(window->pageKey);
    hub->start(QStringLiteral("p1"), std::move(args));
    // Stays false if the wait ends without peer info; the cleanup below runs either way.
    connected =
        bridge::testing::pumpUntil([&] { return hub->ffiModel->peerInfo().infoReceived(); });
    bridge::testing::pumpPending();
    hub->dialogManager().dismissAll();
    bridge::testing::pumpPending();
    standin::clearJournal();
  }
  // The hub goes before the window because it was built on the window's context.
  ~SessionHubWindow() {
    bridge::testing::pumpPending();
    hub.reset();
    window.reset();
    standin::reset();
  }

  // The last entry counts as the top one; null when the layer is empty.
  QWidget* top() const {
    const auto widgets = window->pageLayer->entryWidgets();
    return widgets.empty() ? nullptr : widgets.back();
  }
  // The top dialog's buttons, left to right.
  std::vector<QPushButton*> buttons() const {
    QWidget* dialog = top();
    if (!dialog) return {};
    std::vector<QPushButton*> list;
    for (auto* b : dialog->findChildren<QPushButton*>()) {
      if (b->objectName().startsWith(QLatin1String("DialogButton:"))) list.push_back(b);
    }
    // `findChildren()` follows the object tree, not the screen. Mapping each button's origin into
    // the dialog makes positions comparable even between different parents.
    std::sort(list.begin(), list.end(), [dialog](QPushButton* a, QPushButton* b) {
      return a->mapTo(dialog, QPoint()).x() < b->mapTo(dialog, QPoint()).x();
    });
    return list;
  }
  // Looks up the exact object name, such as "DialogButton:OK" for the label "OK"; null without a
  // dialog or a match.
  QPushButton* button(const QString& label) const {
    QWidget* dialog = top();
    return dialog ? dialog->findChild<QPushButton*>(QStringLiteral("DialogButton:") + label)
                  : nullptr;
  }
  // Takes the same path as a message event for this session, then runs the event loop so the
  // resulting dialog can be inspected on return.
  void msgbox(const QString& type, const QString& title, const QString& text) {
    hub->ffiModel->handleMsgBox(bridge::EventMap::fromTexts({{QStringLiteral("type"), type},
                                                             {QStringLiteral("title"), title},
                                                             {QStringLiteral("text"), text},
                                                             {QStringLiteral("link"), QString()}}),
                                hub->sessionId());
    bridge::testing::pumpPending();
  }
  QString sid() const { return hub->sessionId().toString(QUuid::WithoutBraces); }

  std::unique_ptr<WidgetWindow> window;
  std::unique_ptr<models::FFI> hub;
  bool connected = false;
  int closed = 0;
};

}  // namespace tellmora::common::testing
