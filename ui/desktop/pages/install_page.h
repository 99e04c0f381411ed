// The installer window's page: the installation directory, the three install
// options, the agreement link, and Install or Run without install. The core
// does the installing.
//
// InstallPageModel holds the page's state and runs without a widget; the
// directory chooser, the URL opener (through the window's web-link opener)
// and the window's close are injectable. InstallPage puts the body into a
// main-kind tab shell with its one tab "install" (the strip stays hidden).
//
// Loop thread of the window only; the window's context outlives the page.
#pragma once

#include "common/observable.h"
#include "desktop/widgets/tabbar_widget.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::platform {
class WindowManager;
}

namespace tellmora::desktop {

class DesktopTab;

struct InstallOptions {
  bool startMenu = true;
  bool desktopIcon = true;
  bool printer = true;
  bool operator==(const InstallOptions&) const = default;
};

// The core's options text (a JSON object of texts): an option is off only
// when its key holds the text "0". Text that is no JSON object: all on, and
// one log line.
InstallOptions readInstallOptions(const QString& text);
// " startmenu", " desktopicon", " printer" for the options on, in this order.
QString installOptionsText(const InstallOptions& options);

// The product's web site (a build setting) and its privacy page.
QString productWebSite();
QString privacyPageUrl();

class InstallPageModel : public QObject {
  Q_OBJECT
 public:
  // Opens the system's directory chooser at a start directory; none: cancelled.
  using ChooseDirectory = std::function<std::optional<QString>(const QString& start)>;

  explicit InstallPageModel(bridge::WindowContext& window);

  Observable<QString> path{QString()};
  Observable<bool> startMenu{true};
  Observable<bool> desktopIcon{true};
  Observable<bool> printer{true};
  Observable<bool> installing{false};
  Observable<bool> enabled{true};
  bool showRunWithoutInstall() const;

  // Flips an option while enabled.
  void toggle(Observable<bool>& option);
  void install();
  void runWithoutInstall();
  void chooseDirectory();
  void openAgreement();
  // "Install {" + the application name + "} Printer" (translated as written).
  QString printerLabel() const;

  ChooseDirectory chooser;
  // The window's close of Cancel and of the window's close request.
  std::function<void()> closeWindow;

 private:
  bridge::WindowContext& window_;
};

// The body of the one tab: the scrollable column of the page.
class InstallPageBody : public QWidget {
  Q_OBJECT
 public:
  InstallPageBody(bridge::WindowContext& window, InstallPageModel& model,
                  QWidget* parent = nullptr);

 private:
  void render();
  bridge::WindowContext& window_;
  InstallPageModel& model_;
};

// The installer window's view. Registers its tab controller as the window's
// shared tab controller (tag "") while it lives.
class InstallPage : public QWidget {
  Q_OBJECT
 public:
  InstallPage(bridge::WindowContext& window, platform::WindowManager& windowManager,
              QWidget* parent = nullptr);
  ~InstallPage() override;

  InstallPageModel& model() { return *model_; }
  DesktopTabController& controller() { return *controller_; }
  DesktopTab& tab() { return *tab_; }

 private:
  bridge::WindowContext& window_;
  std::unique_ptr<InstallPageModel> model_;
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* tab_ = nullptr;
};

}  // namespace tellmora::desktop
