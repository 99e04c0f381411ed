/*
 * Turns a window kind string into the widget shown in that window. homeViewOf builds the page for
 * each kind it knows and hands the rest to placeholderHomeView, which centres the text from
 * windowKindTitle in an otherwise empty page. applyPlaceholderTheme stands apart from that path
 * and only recolours the palette of the widget it is given.
 */
#include "home_views.h"

#include "common/theme_style.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/install_page.h"
#include "desktop/pages/server_page/server_page.h"
#include "desktop/screen/desktop_file_transfer_screen.h"
#include "desktop/screen/desktop_port_forward_screen.h"
#include "desktop/screen/desktop_remote_screen.h"
#include "desktop/screen/desktop_terminal_screen.h"
#include "desktop/screen/desktop_view_camera_screen.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

namespace tellmora {

QString windowKindTitle(const QString& kind) {
  if (kind == QLatin1String("main")) return QStringLiteral("main window");
  if (kind == QLatin1String("cm")) return QStringLiteral("connection manager");
  if (kind == QLatin1String("install")) return QStringLiteral("installer");
  // A kind without its own wording is shown as it stands: "terminal" gives the title "terminal".
  return kind;
}

QWidget* homeViewOf(bridge::WindowContext& window, platform::WindowManager& windowManager,
                    const QString& kind, const zel::json::Value& args) {
  if (kind == QLatin1String("main")) return new desktop::DesktopTabPage(window);
  if (kind == QLatin1String("install")) return new desktop::InstallPage(window, windowManager);
  if (kind == QLatin1String("remote")) return new desktop::DesktopRemoteScreen(window, args);
  if (kind == QLatin1String("cm")) return new desktop::DesktopServerPage(window, &windowManager);
  if (kind == QLatin1String("terminal"))
    return new desktop::DesktopTerminalScreen(window, args, &windowManager);
  if (kind == QLatin1String("file transfer"))
    return new desktop::DesktopFileTransferScreen(window, args);
  if (kind == QLatin1String("port forward"))
    return new desktop::DesktopPortForwardScreen(window, args);
  if (kind == QLatin1String("view camera"))
    return new desktop::DesktopViewCameraScreen(window, args);
  // The comparisons above are exact, case included, so "Remote" ends up here and not on the remote
  // screen.
  return placeholderHomeView(kind, args);
}

QWidget* placeholderHomeView(const QString& kind, const zel::json::Value&) {
  // Made without a parent, so the caller must take ownership. The layout and the label are
  // children of the page and are deleted with it.
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("home-") + kind);
  page->setProperty(kThemeRoleProperty, QStringLiteral("page"));
  auto* layout = new QVBoxLayout(page);
  auto* title = new QLabel(windowKindTitle(kind), page);
  title->setObjectName(QStringLiteral("home-title"));
  title->setAlignment(Qt::AlignCenter);
  title->setProperty(kTextStyleProperty, QStringLiteral("titleLarge"));
  // This stretch and the equal one below the title share the spare height, which keeps the title
  // in the vertical middle.
  layout->addStretch();
  layout->addWidget(title);
  layout->addStretch();
  return page;
}

void applyPlaceholderTheme(QWidget* topLevel) {
  if (!topLevel) return;
  // Starting from the widget's current palette keeps the colours of the roles that are not set
  // below.
  QPalette palette = topLevel->palette();
  palette.setColor(QPalette::Window, QColor(0xF2, 0xF3, 0xF5));
  palette.setColor(QPalette::WindowText, QColor(0x1F, 0x23, 0x29));
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, QColor(0x1F, 0x23, 0x29));
  topLevel->setPalette(palette);
}

}  // namespace tellmora
