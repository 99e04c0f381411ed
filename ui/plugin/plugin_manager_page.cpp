/*
 * Builds a fixed header over a scrolling list once, in the constructor, and refills that list from
 * the window's plugin manager whenever something changes. The constructor connects to the manager
 * and then calls rebuild() itself, so plugins already known show at once. Each rebuild also
 * listens to the plugins it lists, so a change to one of them redraws all the cards. The refresh
 * button only sends a request to the core; new cards appear when the manager reports a change.
 */
#include "plugin/plugin_manager_page.h"

#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/theme_style.h"
#include "common/translate.h"
#include "common/widgets/outside_text.h"
#include "plugin/plugin_manager.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tellmora::plugin {

namespace {

// The parent owns the label, and the object name is what the tests find it by.
QLabel* plain(const QString& text, QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  common::setOutsideLine(label, text);  // names and versions come from the plugins
  return label;
}

}  // namespace

PluginManagerPage::PluginManagerPage(bridge::WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("plugin-manager-page"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(common::translate(ctx_, QStringLiteral("Plugins")), this);
  title->setProperty(kTextStyleProperty, QStringLiteral("titleLarge"));
  header->addWidget(title, 1);
  auto* reload = new QPushButton(common::translate(ctx_, QStringLiteral("Refresh")), this);
  reload->setObjectName(QStringLiteral("plugin-list-reload"));
  connect(reload, &QPushButton::clicked, this,
          [this] { bridge::spawn(ctx_.bind().pluginListReload(), "plugin list reload"); });
  header->addWidget(reload);
  column->addLayout(header);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* holder = new QWidget;
  // On the page's ground: the scroll area's own is the toolkit's light grey.
  holder->setProperty(kThemeRoleProperty, QStringLiteral("page"));
  holder->setAttribute(Qt::WA_StyledBackground);
  list_ = new QVBoxLayout(holder);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(8);
  scroll->setWidget(holder);
  column->addWidget(scroll, 1);
  connect(&pluginManager(ctx_), &PluginManager::changed, this, [this] { rebuild(); });
  rebuild();
}

void PluginManagerPage::rebuild() {
  // Connections of the previous pass go first. Otherwise each rebuild would add one more per
  // plugin, and a single change would run rebuild() several times.
  for (const auto& connection : watched_) disconnect(connection);
  watched_.clear();
  // takeAt() gives up the layout item but not its widget, so the two are released separately. The
  // widget goes by deleteLater(), so an old card stays a child of the holder until the event loop
  // runs. The closing stretch has no widget.
  while (auto* old = list_->takeAt(0)) {
    if (auto* widget = old->widget()) widget->deleteLater();
    delete old;
  }
  auto* holder = list_->parentWidget();
  const auto& plugins = pluginManager(ctx_).plugins();
  if (plugins.empty()) {
    list_->addWidget(
        plain(common::translate(ctx_, QStringLiteral("No plugins")), holder, "plugin-list-empty"));
  }
  for (const auto& plugin : plugins) {
    watched_.push_back(connect(plugin.get(), &PluginInfo::changed, this, [this] { rebuild(); }));
    auto* card = new QFrame(holder);
    card->setObjectName(QStringLiteral("plugin-card"));
    card->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 8, 12, 8);
    auto* names = new QVBoxLayout;
    auto* name = plain(plugin->meta().name, card, "plugin-name");
    name->setProperty(kTextStyleProperty, QStringLiteral("titleSmall"));
    names->addWidget(name);
    names->addWidget(plain(plugin->meta().id + QStringLiteral(" \u00B7 ") + plugin->meta().version,
                           card, "plugin-version"));
    row->addLayout(names, 1);
    // An installed version of "1.0" gives "Installed 1.0"; the version is joined on after
    // translation.
    const QString state = plugin->installed()
                              ? common::translate(ctx_, QStringLiteral("Installed")) +
                                    QStringLiteral(" ") + plugin->installedVersion()
                              : common::translate(ctx_, QStringLiteral("Not installed"));
    row->addWidget(plain(state, card, "plugin-installed"));
    list_->addWidget(card);
  }
  // Takes the spare height, so a few cards stay at the top instead of spreading over the page. It
  // must come last.
  list_->addStretch(1);
}

}  // namespace tellmora::plugin
