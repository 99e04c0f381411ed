// The connection page (right pane of the home page): the box with the title,
// the remote ID field and "Connect", the peer tabs' area, and the online
// status line at the bottom.
//
// OnlineStatusState is the status line's logic without a widget: its 1 s
// poll of the core's connection status (into StateGlobal's service status
// and video-connection count) and what the line shows for the status and
// the stopped flag. Loop thread of the window only.
#pragma once

#include "bridge/host_channel.h"
#include "bridge/window_context.h"
#include "common/formatter/id_formatter.h"
#include "common/helpers.h"
#include "common/observable.h"
#include "models/state_model.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;

namespace tellmora::models {
class AllPeersLoader;
struct Peer;
}  // namespace tellmora::models
namespace tellmora::common {
class IdCompletionList;
}

namespace tellmora::desktop {

inline constexpr int kStatusPollMs = 1000;

// What the status line shows.
struct OnlineStatusLook {
  QColor dot;
  QString textKey;  // a translation key
  bool startServiceLink = false;

  bool operator==(const OnlineStatusLook&) const = default;
};

// "status_num": 0 connecting, 1 ready, anything else not ready.
models::SvcStatus svcStatusFromNum(qint64 statusNum);
// The stopped service outranks the status.
OnlineStatusLook onlineStatusLook(bool serviceStopped, models::SvcStatus status);

class OnlineStatusState : public QObject {
  Q_OBJECT
 public:
  // Starts the poll, its first run at once. The stopped flag is the home
  // page's ("stop-service"), looked up once; none: never stopped.
  explicit OnlineStatusState(bridge::WindowContext& ctx);

  // One run: the status into StateGlobal; "video_conn_count" when present
  // and an integer. A text without an integer "status_num" changes nothing.
  bridge::Task<void> updateStatus();
  OnlineStatusLook look() const;
  bool serviceStopped() const { return stopped_ && stopped_->value(); }
  // The "Start service" link: asks for super-user rights on an installed
  // product, then clears "stop-service".
  bridge::Task<void> startService();

  // The look may differ: the status or the stopped flag changed.
  Q_SIGNAL void changed();

 private:
  bridge::WindowContext& ctx_;
  std::shared_ptr<Observable<bool>> stopped_;
  common::PeriodicTimer timer_;
};

class OnlineStatusWidget : public QWidget {
  Q_OBJECT
 public:
  // `onSvcStatusChanged` runs each time the line draws its status text.
  OnlineStatusWidget(bridge::WindowContext& ctx, std::function<void()> onSvcStatusChanged,
                     QWidget* parent = nullptr);
  OnlineStatusState& state() { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  bridge::WindowContext& ctx_;
  std::function<void()> onSvcStatusChanged_;
  OnlineStatusState state_;
  QColor dot_;
  QLabel* text_ = nullptr;
  QLabel* link_ = nullptr;
};

class ConnectionPage : public QWidget {
  Q_OBJECT
 public:
  // Builds the lower area (the peer tabs); none: the recent peers' list.
  using LowerAreaFactory = std::function<QWidget*(bridge::WindowContext& ctx, QWidget* parent)>;
  explicit ConnectionPage(bridge::WindowContext& ctx, QWidget* parent = nullptr,
                          LowerAreaFactory lowerArea = {});
  ~ConnectionPage() override;

  // The ID as shown; what onConnect reads.
  common::IDTextEditingController& idController() { return idController_; }
  QLineEdit* field() const { return field_; }
  common::IdCompletionList* completions() const { return completions_; }
  models::AllPeersLoader& allPeers() { return *allPeers_; }
  // The lower area under the ID box (one widget; the peer tabs go there).
  QWidget* lowerArea() const { return lower_; }
  void setLowerArea(QWidget* area);

  // Connects to the field's ID (spaces removed); an empty ID starts nothing.
  void onConnect(bool isFileTransfer = false, bool isTerminal = false, bool isViewCamera = false);
  // The main window's events: its close is reported to the core; in full
  // screen (and maximised) the window has no resize edge.
  void onWindowEvent(bridge::WindowEvent event);

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  void onTextEdited(const QString& text);
  void onFocusChange(bool focused, Qt::FocusReason reason);
  void updateCompletions();
  // The text was set for the user (the last ID, a chosen suggestion, a
  // session started): selected while the field has the keyboard, selected
  // again by the next press, and without suggestions until the user types.
  void setForUser();
  void selectCompletion(const models::Peer& peer);
  bridge::Task<void> loadLastRemoteId();

  bridge::WindowContext& ctx_;
  common::IDTextEditingController idController_;
  QLineEdit* field_ = nullptr;
  QWidget* upper_ = nullptr;
  QWidget* lower_ = nullptr;
  common::IdCompletionList* completions_ = nullptr;
  std::unique_ptr<models::AllPeersLoader> allPeers_;
  QString hint_;
  QString lastText_;
  // The text is the user's own edit (not one set for the user).
  bool edited_ = false;
  // The suggestions may show: the user typed, or came back to an edit.
  bool suggest_ = false;
  bridge::TimerHandle lastIdTimer_;
};

}  // namespace tellmora::desktop
