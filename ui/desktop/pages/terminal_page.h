// TerminalPage: the page of one terminal tab: one terminal view bound to one
// TerminalModel over the peer's shared hub. On first show it takes the hub
// and makes and registers the model; one frame later it tells the tab page
// it is selected and opens the shell at once when the peer's hub is already
// in use by another page, else shows "Connecting..." until the session is
// ready. Going away it unregisters and disposes the model and releases its
// share of the hub.
#pragma once

#include "bridge/clock.h"
#include "bridge/window_context.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tellmora::models {
class FFI;
class TerminalModel;
}  // namespace tellmora::models

namespace tellmora::terminal {
class TerminalView;
}

namespace tellmora::desktop {

struct TerminalPageArgs {
  QString id;
  int terminalId = 1;
  std::optional<QString> password = std::nullopt;
  std::optional<bool> isSharedPassword = std::nullopt;
  std::optional<bool> forceRelay = std::nullopt;
  std::optional<QString> connToken = std::nullopt;
};

class TerminalPage : public QWidget {
  Q_OBJECT
 public:
  TerminalPage(bridge::WindowContext& ctx, TerminalPageArgs args,
               std::function<void(const QString& peerId)> onSelected,
               std::function<void()> onConnectCancelled, QWidget* parent = nullptr);
  ~TerminalPage() override;

  // Lets the terminal model and the page's share of the peer's hub go (the
  // page itself may go later); the page starts no more.
  void release();

  const TerminalPageArgs& args() const { return args_; }
  // The peer's hub (the close-audit dialog finds the session through it).
  std::shared_ptr<models::FFI> ffi;
  models::TerminalModel* model() const { return model_.get(); }
  terminal::TerminalView* view() const { return view_; }
  std::optional<int> cellHeight() const { return cellHeight_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void start();
  void afterFirstFrame();
  void applyPadding();

  bridge::WindowContext& ctx_;
  TerminalPageArgs args_;
  std::function<void(const QString&)> onSelected_;
  std::function<void()> onConnectCancelled_;
  std::shared_ptr<models::TerminalModel> model_;
  terminal::TerminalView* view_ = nullptr;
  std::optional<int> cellHeight_;
  bridge::TimerHandle firstFrame_;
  bridge::TimerHandle relayout_;
  bool released_ = false;
};

}  // namespace tellmora::desktop
