// The About tab (version, build date, fingerprint, the privacy statement and
// the web site) and the Wayland card of the General tab, which forgets the
// screen-cast selection the core keeps.
//
// Loop thread of the window only.
#pragma once

#include "bridge/task.h"
#include "desktop/pages/settings_controls.h"

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace tellmora::desktop {

struct AboutInfo {
  QString version;
  QString buildDate;
  QString fingerprint;
};
// The package version, then the build date, then the fingerprint.
bridge::Task<AboutInfo> aboutInfo(bridge::WindowContext& ctx);

// The build's addresses of the privacy statement and of the web site.
QString privacyStatementUrl();
QString webSiteUrl();

class AboutTab : public SettingsTabView {
  Q_OBJECT
 public:
  explicit AboutTab(bridge::WindowContext& ctx, QWidget* parent = nullptr);

 protected:
  void build(QVBoxLayout* column) override;
};

// Asks the core for the stored token at each refresh: none shows nothing
// and takes no room; one shows the card with its clearing button.
class WaylandCard : public QWidget {
  Q_OBJECT
 public:
  explicit WaylandCard(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  void refresh();
  // The confirmation dialog, as the button opens it.
  void showConfirmMsgBox();
  bridge::Task<void> onConfirm();

 private:
  bridge::WindowContext& ctx_;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
};

}  // namespace tellmora::desktop
