// The main window's home page: the left pane with what another user needs
// to reach this machine (its ID, the one-time password, a tip, permission
// and error cards, plugin entries) and, unless the build is incoming-only,
// the connection page on the right.
//
// HomePageState holds the page's logic without a widget: the 1 s status
// poll (own ID, core error, "stop-service", permissions being watched), the
// card the page shows and the password rules. DesktopHomePage draws it.
// Loop thread of the window only.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/observable.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace tellmora::models {
class ServerModel;
}

namespace tellmora::desktop {

class ConnectionPage;

inline constexpr int kHomePollMs = 1000;
inline constexpr int kLeftPaneWidth = 200;
inline constexpr int kIncomingOnlyLeftPaneWidth = 280;
inline constexpr QSize kIncomingOnlyHomeSize{280, 300};

// One card of the help-card area. Texts are translation keys.
struct HomeCard {
  enum class Action { none, screenRecording, processTrust, inputMonitoring, installDaemon };
  QString title;
  QString content;
  QString button;
  Action action = Action::none;
  // False: "hide-help-cards" replaces the card by an empty box.
  bool visible = true;

  bool operator==(const HomeCard&) const = default;
};

class HomePageState : public QObject {
  Q_OBJECT
 public:
  static constexpr char kStopServiceTag[] = "stop-service";

  // Registers svcStopped under "stop-service" and starts the poll (its
  // first run at once).
  explicit HomePageState(bridge::WindowContext& ctx);
  ~HomePageState() override;

  bridge::WindowContext& context() { return ctx_; }
  // The global hub's model of the own ID and password (none before the hub).
  models::ServerModel* serverModel();

  // The build variants, asked of the core each time.
  bool isIncomingOnly();
  bool isOutgoingOnly();
  bool isCustomClient();
  bool isDisableSettings();

  // The one-time password is usable: approve mode not "click" and method
  // not "use-permanent-password".
  bool passwordShown();
  int leftPaneWidth() { return isIncomingOnly() ? kIncomingOnlyLeftPaneWidth : kLeftPaneWidth; }
  // "outgoing_only_desk_tip" or "desk_tip".
  QString tipKey() {
    return isOutgoingOnly() ? QStringLiteral("outgoing_only_desk_tip") : QStringLiteral("desk_tip");
  }

  // The card of the help-card area: the core's error, else the first
  // permission card; none when nothing is missing.
  std::optional<HomeCard> helpCard();
  // The first permission card; `isDialog` leaves out the install-daemon card.
  std::optional<HomeCard> macOSCard(bool isDialog);
  // The card's button: asks the core with the prompt, then watches the
  // permission until the poll sees it granted.
  void runCardAction(HomeCard::Action action);

  // One run of the poll; checks after each wait that the page still lives.
  bridge::Task<void> poll();

  // Incoming-only builds: the window size for a laid-out left column (its
  // size plus the frame), none when the column was not laid out or has the
  // size stored before.
  std::optional<QSize> incomingOnlyWindowSize(std::optional<QSize> column);

  Observable<bool>& svcStopped() { return *svcStopped_; }
  // The page takes no local input while the machine is driven remotely.
  Observable<bool> block{false};
  const QString& systemError() const { return systemError_; }
  bool watchScreenRecording = false;
  bool watchProcessTrust = false;
  bool watchInputMonitoring = false;

  // The page is to be built again (a poll saw a change).
  Q_SIGNAL void rebuildRequested();

 private:
  bool hideHelpCards();
  HomeCard card(QString title, QString content, QString button, HomeCard::Action action);
  bool ask(HomeCard::Action action, bool prompt);

  bridge::WindowContext& ctx_;
  std::shared_ptr<Observable<bool>> svcStopped_;
  QString systemError_;
  common::PeriodicTimer updateTimer_;
};

// The password board's refresh button: the glyph drawn turned by 180
// degrees; a click adds a full turn (animated over 200 ms) and runs
// onPressed. Title colour under the pointer, light grey otherwise.
class AnimatedRotationWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTurnMs = 200;

  AnimatedRotationWidget(QString glyph, std::function<void()> onPressed, QWidget* parent = nullptr);
  int turns() const { return turns_; }
  // Where the animation ends: 180 + 360 per turn.
  double targetAngle() const { return 180.0 + 360.0 * turns_; }
  double angle() const { return angle_; }
  QSize sizeHint() const override { return {22, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QString glyph_;
  std::function<void()> onPressed_;
  int turns_ = 0;
  double angle_ = 180.0;
  QVariantAnimation* animation_ = nullptr;
};

// The page of the "Home" tab. `openSettings` opens the settings tab on a
// page ("general", "safety", ...); it belongs to the tab page.
class DesktopHomePage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopHomePage(bridge::WindowContext& ctx,
                           std::function<void(const QString& page)> openSettings = {},
                           QWidget* parent = nullptr);
  ~DesktopHomePage() override;

  HomePageState& state() { return *state_; }
  // None in incoming-only builds.
  ConnectionPage* connectionPage() const { return connectionPage_; }
  // The main window's first size; an incoming-only build's is its column's.
  QSize sizeHint() const override;
  // The wrapped tip must not make the window as short as its text.
  bool hasHeightForWidth() const override { return false; }

 private:
  void build();
  QWidget* buildLeftPane();
  // Outgoing-only builds: the gear at the pane's bottom start, opening the
  // settings tab on its first page.
  QWidget* buildOutgoingSettingsButton(QWidget* parent);
  QWidget* buildIDBoard(QWidget* parent);
  QWidget* buildPasswordBoard(QWidget* parent);
  QWidget* buildHelpCard(QWidget* parent);
  // None for a card "hide-help-cards" hides.
  QWidget* buildCard(const HomeCard& card, QWidget* parent, std::function<void()> afterAction);
  void showStartupCard();
  // Incoming-only: the window takes the column's size plus its frame.
  void updateWindowSize();
  // updateWindowSize 300 ms from now (a later call replaces the earlier).
  void scheduleWindowSize();

  bridge::WindowContext& ctx_;
  std::function<void(const QString&)> openSettings_;
  std::unique_ptr<HomePageState> state_;
  QWidget* content_ = nullptr;
  ConnectionPage* connectionPage_ = nullptr;
  QWidget* leftColumn_ = nullptr;
  bool startupCardShown_ = false;
  bridge::TimerHandle startupTimer_;
  bridge::TimerHandle sizeTimer_;
};

}  // namespace tellmora::desktop
