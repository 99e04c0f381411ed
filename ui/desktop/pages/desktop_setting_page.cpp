#include "desktop/pages/desktop_setting_page.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/shared_objects.h"
#include "common/theme_style.h"
#include "common/translate.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/set_password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <optional>

namespace tellmora::desktop {

namespace {

const QString kControllerTag = QStringLiteral("settingPageController");
const QString kTabKeyTag = QStringLiteral("settingPageTabKey");

// The keys, computed at the window's first ask.
struct SettingsTabKeys {
  std::optional<std::vector<SettingsTabKey>> keys;
};

template <typename Call>
bool ask(Call call, const char* what) {
  try {
    return call();
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QString::fromUtf8(what) + QStringLiteral(" failed: ") +
                                                 bridge::describe_error(std::current_exception());
    return false;
  }
}

}  // namespace

QString settingsTabLabel(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general:
      return QStringLiteral("General");
    case SettingsTabKey::safety:
      return QStringLiteral("Security");
    case SettingsTabKey::network:
      return QStringLiteral("Network");
    case SettingsTabKey::display:
      return QStringLiteral("Display");
    case SettingsTabKey::about:
      return QStringLiteral("About");
  }
  return {};
}

const std::vector<SettingsTabKey>& DesktopSettingPage::tabKeys(bridge::WindowContext& ctx) {
  auto& cached = ctx.slot<SettingsTabKeys>();
  if (cached.keys) return *cached.keys;
  auto& bind = ctx.bind();
  const bool outgoingOnly = ask([&] { return bind.isOutgoingOnly(); }, "is_outgoing_only");
  const bool incomingOnly = ask([&] { return bind.isIncomingOnly(); }, "is_incoming_only");
  const bool disabled = ask([&] { return bind.isDisableSettings(); }, "is_disable_settings");
  auto hidden = [&](const char* option) {
    return ask([&] { return bind.mainGetBuildinOption(QString::fromLatin1(option)) == QLatin1String("Y"); },
               "main_get_buildin_option");
  };
  std::vector<SettingsTabKey> keys{SettingsTabKey::general};
  if (!outgoingOnly && !disabled && !hidden("hide-security-settings")) keys.push_back(SettingsTabKey::safety);
  if (!disabled && !hidden("hide-network-settings")) keys.push_back(SettingsTabKey::network);
  if (!incomingOnly) keys.push_back(SettingsTabKey::display);
  keys.push_back(SettingsTabKey::about);
  cached.keys = std::move(keys);
  return *cached.keys;
}

void DesktopSettingPage::switch2page(bridge::WindowContext& ctx, SettingsTabKey key) {
  try {
    const auto& keys = tabKeys(ctx);
    const auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) return;
    const int index = static_cast<int>(found - keys.begin());
    auto& shared = sharedObjects(ctx);
    auto controller = shared.find<SettingPageController>(kControllerTag);
    DesktopTabPage::onAddSetting(ctx, key);
    if (controller) {
      if (auto selected = shared.find<SettingPageTabKey>(kTabKeyTag)) selected->set(key);
      controller->page.set(index);
    }
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("switch2page failed: ") +
                                                 bridge::describe_error(std::current_exception());
  }
}

DesktopSettingPage::DesktopSettingPage(bridge::WindowContext& ctx, SettingsTabKey initialPage, QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(std::make_shared<SettingPageController>()) {
  setObjectName(QStringLiteral("settings-page"));
  setProperty(kThemeRoleProperty, QStringLiteral("page"));
  const auto& keys = tabKeys(ctx_);
  const auto found = std::find(keys.begin(), keys.end(), initialPage);
  const int initial = found == keys.end() ? 0 : static_cast<int>(found - keys.begin());
  selected_ = std::make_shared<SettingPageTabKey>(keys[initial]);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* list = new QWidget(this);
  list->setFixedWidth(200);
  auto* entries = new QVBoxLayout(list);
  entries->setContentsMargins(0, 10, 0, 0);
  stack_ = new QStackedWidget(this);
  for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
    auto* entry = new QPushButton(common::translate(ctx_, settingsTabLabel(keys[i])), list);
    entry->setObjectName(QStringLiteral("settings-tab-") + settingsTabLabel(keys[i]));
    entry->setProperty(kButtonStyleProperty, QStringLiteral("text"));
    entry->setFixedHeight(42);
    connect(entry, &QPushButton::clicked, this, [this, i, key = keys[i]] {
      if (key == selected_->value()) return;
      controller_->page.set(i);
      selected_->set(key);
    });
    entries->addWidget(entry);
    stack_->addWidget(buildPage(keys[i]));
  }
  entries->addStretch(1);
  row->addWidget(list);
  row->addWidget(stack_, 1);
  controller_->page.set(initial);
  select(initial);
  connect(&controller_->page, &ObservableNotifier::changed, this, [this] { select(controller_->page.value()); });

  auto& shared = sharedObjects(ctx_);
  shared.registerObject<SettingPageController>(kControllerTag, controller_);
  shared.registerObject<SettingPageTabKey>(kTabKeyTag, selected_);
}

DesktopSettingPage::~DesktopSettingPage() {
  auto& shared = sharedObjects(ctx_);
  if (shared.find<SettingPageController>(kControllerTag) == controller_) shared.remove<SettingPageController>(kControllerTag);
  if (shared.find<SettingPageTabKey>(kTabKeyTag) == selected_) shared.remove<SettingPageTabKey>(kTabKeyTag);
}

void DesktopSettingPage::select(int index) {
  const auto& keys = tabKeys(ctx_);
  if (index < 0 || index >= static_cast<int>(keys.size())) return;
  stack_->setCurrentIndex(index);
  selected_->set(keys[index]);
}

QWidget* DesktopSettingPage::buildPage(SettingsTabKey key) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("settings-page-") + settingsTabLabel(key));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 20, 20, 20);
  auto* title = new QLabel(common::translate(ctx_, settingsTabLabel(key)), page);
  title->setProperty(kTextStyleProperty, QStringLiteral("titleLarge"));
  column->addWidget(title);
  if (key == SettingsTabKey::safety) {
    auto* button = new QPushButton(common::translate(ctx_, QStringLiteral("Set permanent password")), page);
    button->setObjectName(QStringLiteral("settings-set-permanent-password"));
    auto& ctx = ctx_;
    connect(button, &QPushButton::clicked, page,
            [&ctx] { bridge::spawn(setPasswordDialog(ctx), "set password dialog"); });
    column->addWidget(button, 0, Qt::AlignLeft);
  }
  column->addStretch(1);
  return page;
}

}  // namespace tellmora::desktop
