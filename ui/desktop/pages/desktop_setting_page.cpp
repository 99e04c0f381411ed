/*
 * Builds the settings page: a column of tab entries beside a stack of holders, where a tab's page
 * is made only when it is first shown. The tab list is worked out once per window, and an index
 * into it also addresses the entries, the holders and the stack. A click or an outside request
 * writes the shared index, whose listener calls select, which swaps pages and then updates the
 * selected key. Separately, a one-second check and the video connection count decide whether the
 * page is covered and dimmed. Work that can run late first tests that the page or its window still
 * lives.
 */
#include "desktop/pages/desktop_setting_page.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/or_log.h"
#include "bridge/platform_ffi.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/input_block.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/settings_about.h"
#include "desktop/pages/settings_controls.h"
#include "desktop/pages/settings_display.h"
#include "desktop/pages/settings_general.h"
#include "desktop/pages/settings_network.h"
#include "desktop/pages/settings_safety.h"
#include "desktop/widgets/icons.h"
#include "models/state_model.h"
#include "plugin/plugin_manager_page.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <optional>

namespace tellmora::desktop {

using bridge::Task;

namespace {

// The constructor registers the index and the selected key under these tags, switch2page finds
// them there and the destructor removes them, so all three must use the same strings.
const QString kControllerTag = QStringLiteral("settingPageController");
const QString kTabKeyTag = QStringLiteral("settingPageTabKey");

// The keys, computed at the window's first ask.
struct SettingsTabKeys {
  // Empty until tabKeys first fills it, then left unchanged, so indexes and references taken from
  // the list stay good for the window's life.
  std::optional<std::vector<SettingsTabKey>> keys;
};

// Gives the base name, used as it stands for the selected tab. Paint appends "_outline" for the
// others, so a new icon needs both forms, for example "lock" and "lock_outline".
QString iconName(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general:
      return QStringLiteral("settings");
    case SettingsTabKey::safety:
      return QStringLiteral("lock");
    case SettingsTabKey::network:
      return QStringLiteral("link");
    case SettingsTabKey::display:
      return QStringLiteral("desktop");
    case SettingsTabKey::plugin:
      return QStringLiteral("extension");
    case SettingsTabKey::about:
      return QStringLiteral("info");
  }
  return {};
}

// Tabs named here keep their widget, and what it holds, while another tab shows. showPage retires
// the rest and builds them anew on the next visit.
bool keptWhileHidden(SettingsTabKey key) {
  return key == SettingsTabKey::safety || key == SettingsTabKey::network;
}

// flag and checking point into the page's own members, so they may be touched after the wait only
// while the QPointer still holds the page.
Task<void> refreshMayBeBlocked(bridge::WindowContext& ctx, QPointer<DesktopSettingPage> page,
                               Observable<bool>* flag, bool* checking) {
  // Stays false when the check throws, so a failure counts as not blocked and also clears an
  // earlier true.
  bool answer = false;
  try {
    Task<bool> asked = common::canBeBlocked(ctx);
    answer = co_await std::move(asked);
  } catch (...) {
    logCoreFailure("canBeBlocked", std::current_exception());
  }
  // The page may have been destroyed during the wait, and both pointers would then dangle. Past
  // this point the in-progress mark is cleared on success and on failure alike, else no later
  // check could start.
  if (!page) co_return;
  *checking = false;
  flag->set(answer);
}

}  // namespace

// One entry of the tab column: the bar, the icon and the label.
class SettingsTabEntry : public QWidget {
 public:
  SettingsTabEntry(bridge::WindowContext& ctx, SettingsTabKey key, std::function<void()> onTap,
                   QWidget* parent)
      : QWidget(parent), ctx_(ctx), key_(key), onTap_(std::move(onTap)) {
    // The untranslated label goes into the object name, which therefore stays the same in every
    // language. The shown text is translated once, here.
    setObjectName(QStringLiteral("settings-tab-") + settingsTabLabel(key));
    setFixedSize(200, 42);
    setCursor(Qt::PointingHandCursor);
    label_ = common::translate(ctx, settingsTabLabel(key));
  }
  // select and the selected-key listener both call this for each entry. The early return limits
  // repaints to the entries that really change.
  void setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
  }
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = QColor::fromRgba(kAccentColor);
    const QColor normal = MyTheme::of(ctx_).theme().colorScheme.onSurface;
    const double barHeight = 29.4;
    // Centres the bar vertically: with the height of 42 it starts at (42 - 29.4) / 2 = 6.3 and
    // ends at 35.7.
    if (selected_) p.fillRect(QRectF(0, (height() - barHeight) / 2, 4, barHeight), accent);
    const QString name = selected_ ? iconName(key_) : iconName(key_) + QStringLiteral("_outline");
    const QPixmap pix = iconPixmap(name, selected_ ? accent : normal, 20, devicePixelRatioF());
    // The whole pixmap is the source, so one rendered with more pixels for a high-density screen
    // is still fitted into 20 by 20 logical units.
    p.drawPixmap(QRectF(13, (height() - 20) / 2.0, 20, 20), pix, QRectF(pix.rect()));
    QFont font = p.font();
    font.setPixelSize(15);
    font.setWeight(QFont::Normal);
    p.setFont(font);
    p.setPen(selected_ ? accent : normal);
    p.drawText(QRect(43, 0, width() - 43, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  }
  // An ignored press would pass on to the parent widget.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  // The tap counts on release and only inside the entry, so dragging off before letting go cancels
  // it.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_)
      onTap_();
  }

 private:
  bridge::WindowContext& ctx_;
  SettingsTabKey key_;
  std::function<void()> onTap_;
  QString label_;
  bool selected_ = false;
};

// These strings serve both as translation keys and as parts of object names, so changing one
// affects both uses. Note that safety reads "Security".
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
    case SettingsTabKey::plugin:
      return QStringLiteral("Plugin");
    case SettingsTabKey::about:
      return QStringLiteral("About");
  }
  return {};
}

// The push order is the order of the tabs. General and About are added unconditionally, so the
// list is never empty. With only disableSettings set the result is General, Display, About; with
// only outgoingOnly set, just Security is left out.
std::vector<SettingsTabKey> settingsTabKeys(const SettingsBuild& build) {
  std::vector<SettingsTabKey> keys{SettingsTabKey::general};
  if (!build.outgoingOnly && !build.disableSettings && !build.hideSecurity)
    keys.push_back(SettingsTabKey::safety);
  if (!build.disableSettings && !build.hideNetwork) keys.push_back(SettingsTabKey::network);
  if (!build.incomingOnly) keys.push_back(SettingsTabKey::display);
  // Plugins are configuration too: gone with the other settings of such a build.
  if (!build.disableSettings) keys.push_back(SettingsTabKey::plugin);
  keys.push_back(SettingsTabKey::about);
  return keys;
}

// A page this build does not offer falls back to index 0, which is General. In an outgoing-only
// build network gives 1, as safety is not in the list, while asking for safety gives 0.
int initialTabIndex(const std::vector<SettingsTabKey>& keys, SettingsTabKey initialPage) {
  const auto found = std::find(keys.begin(), keys.end(), initialPage);
  return found == keys.end() ? 0 : static_cast<int>(found - keys.begin());
}

// The core is asked on the first call only, and whatever came out then, fallbacks included, holds
// for the window. Options changed later do not alter the tabs.
const std::vector<SettingsTabKey>& DesktopSettingPage::tabKeys(bridge::WindowContext& ctx) {
  auto& cached = ctx.slot<SettingsTabKeys>();
  if (cached.keys) return *cached.keys;
  auto& bind = ctx.bind();
  // Only the exact value "Y" hides a tab; an empty or different value leaves it in place.
  auto hidden = [&](const char* option) {
    return bridge::orLog("[Settings] main_get_buildin_option", false, [&] {
      return bind.mainGetBuildinOption(QString::fromLatin1(option)) == QLatin1String("Y");
    });
  };
  SettingsBuild build;
  build.outgoingOnly =
      bridge::orLog("[Settings] is_outgoing_only", false, [&] { return bind.isOutgoingOnly(); });
  build.incomingOnly =
      bridge::orLog("[Settings] is_incoming_only", false, [&] { return bind.isIncomingOnly(); });
  build.disableSettings = bridge::orLog("[Settings] is_disable_settings", false,
                                        [&] { return bind.isDisableSettings(); });
  build.hideSecurity = hidden("hide-security-settings");
  build.hideNetwork = hidden("hide-network-settings");
  cached.keys = settingsTabKeys(build);
  return *cached.keys;
}

// Nothing happens, and no settings tab is opened, when the build lacks the asked page. Exceptions
// are logged here and do not reach the caller.
void DesktopSettingPage::switch2page(bridge::WindowContext& ctx, SettingsTabKey key) {
  try {
    const auto& keys = tabKeys(ctx);
    const auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) return;
    const int index = static_cast<int>(found - keys.begin());
    auto& shared = sharedObjects(ctx);
    // Looked up before onAddSetting, so only a page that was already open is steered below. A page
    // created by that call is not found here and has to start from the key passed along.
    auto controller = shared.find<SettingPageController>(kControllerTag);
    DesktopTabPage::onAddSetting(ctx, key);
    if (controller) {
      // The key moves the highlight through its listener, then the index makes select bring up the
      // page itself.
      if (auto selected = shared.find<SettingPageTabKey>(kTabKeyTag)) selected->set(key);
      controller->page.set(index);
    }
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("switch2page failed: ") +
                                                 bridge::describe_error(std::current_exception());
  }
}

DesktopSettingPage::DesktopSettingPage(bridge::WindowContext& ctx, SettingsTabKey initialPage,
                                       QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      windowLife_(&ctx.platformFfi()),
      controller_(std::make_shared<SettingPageController>()) {
  setObjectName(QStringLiteral("settings-page"));
  setProperty(kThemeRoleProperty, QStringLiteral("page"));
  const auto& keys = tabKeys(ctx_);
  const int initial = initialTabIndex(keys, initialPage);
  // Indexing needs no check, since the list is never empty and the fallback index is 0.
  selected_ = std::make_shared<SettingPageTabKey>(keys[initial]);

  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* list = new QWidget(body);
  list->setObjectName(QStringLiteral("settings-tab-column"));
  list->setFixedWidth(200);
  auto* entries = new QVBoxLayout(list);
  entries->setContentsMargins(0, 0, 0, 0);
  entries->setSpacing(0);
  auto* header = new QLabel(common::translate(ctx_, QStringLiteral("Settings")), list);
  header->setObjectName(QStringLiteral("settings-header"));
  header->setFixedHeight(62);
  header->setContentsMargins(20, 10, 0, 0);
  header->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 20px; font-weight: 400; }")
                            .arg(QColor::fromRgba(kAccentColor).name()));
  entries->addWidget(header);
  stack_ = new QStackedWidget(body);
  // Each key gets one entry and one empty holder in the same pass. This keeps position i the same
  // tab in the keys, entries_, slots_ and stack_; adding to one without the others would show the
  // wrong page.
  for (const SettingsTabKey key : keys) {
    auto* entry = new SettingsTabEntry(
        ctx_, key, [this, key] { tapEntry(key); }, list);
    entries_.push_back(entry);
    entries->addWidget(entry);
    auto* holder = new QWidget(stack_);
    holder->setObjectName(QStringLiteral("settings-page-") + settingsTabLabel(key));
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    slots_.push_back(holder);
    stack_->addWidget(holder);
  }
  entries->addStretch(1);
  auto* divider = new QFrame(body);
  divider->setObjectName(QStringLiteral("settings-divider"));
  divider->setFixedWidth(1);
  divider->setAutoFillBackground(true);
  divider->setStyleSheet(QStringLiteral("QFrame { background-color: %1; }")
                             .arg(cssColor(MyTheme::of(ctx_).color().border)));
  row->addWidget(list);
  row->addWidget(divider);
  row->addWidget(stack_, 1);

  // The body is wrapped twice: the inner guard follows blocked_, the outer one is switched by
  // updateCover.
  auto* guarded = common::buildRemoteBlock(ctx_, blocked_, body, false, true);
  cover_ = new common::PreventMouseKey(guarded, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(cover_);
  // Not part of the layout, so that it can lie over the content. Its geometry must be set by hand,
  // in updateCover and resizeEvent.
  dim_ = new QWidget(this);
  dim_->setObjectName(QStringLiteral("settings-dim"));
  dim_->setAttribute(Qt::WA_StyledBackground);
  dim_->setStyleSheet(QStringLiteral("#settings-dim { background: rgba(0, 0, 0, 128); }"));
  dim_->hide();

  // Set before the listener is connected, so the first page comes from the direct select call,
  // which also works when the initial index equals the value already held.
  controller_->page.set(initial);
  select(initial);
  connect(&controller_->page, &ObservableNotifier::changed, this,
          [this] { select(controller_->page.value()); });
  // Matches by key rather than index, because switch2page writes the key from outside before it
  // writes the index.
  connect(selected_.get(), &ObservableNotifier::changed, this, [this] {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      entries_[i]->setSelected(tabKeys(ctx_)[i] == selected_->value());
  });

  // Published only once the page is built and its listeners are connected, so whoever finds these
  // objects can drive the page.
  auto& shared = sharedObjects(ctx_);
  shared.registerObject<SettingPageController>(kControllerTag, controller_);
  shared.registerObject<SettingPageTabKey>(kTabKeyTag, selected_);

  connect(&mayBeBlocked_, &ObservableNotifier::changed, this, [this] { updateCover(); });
  // The cover depends on both the block answer and the connection count, so a change of either
  // recomputes it.
  connect(&models::stateGlobal(ctx_).videoConnectionCount, &ObservableNotifier::changed, this,
          [this] { updateCover(); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { onApplicationState(state); });
  blockTimer_ = ctx_.clock().periodic(1000, this, [this] { checkMayBeBlocked(); });
  // Asks right away as well; a timer tick that comes while this check is running is dropped.
  checkMayBeBlocked();
}

// Once the window is gone ctx_ must not be used. Otherwise an object is removed only if it is this
// page's own, since a newer page may have registered under the same tags.
DesktopSettingPage::~DesktopSettingPage() {
  if (!windowLife_) return;
  auto& shared = sharedObjects(ctx_);
  if (shared.find<SettingPageController>(kControllerTag) == controller_)
    shared.remove<SettingPageController>(kControllerTag);
  if (shared.find<SettingPageTabKey>(kTabKeyTag) == selected_)
    shared.remove<SettingPageTabKey>(kTabKeyTag);
}

// Null while the selected tab has no page yet, or when its widget has been destroyed.
QWidget* DesktopSettingPage::currentPage() const {
  const auto found = pages_.find(selected_->value());
  return found == pages_.end() ? nullptr : found->second.data();
}

void DesktopSettingPage::tapEntry(SettingsTabKey key) {
  if (key == selected_->value()) return;
  const auto& keys = tabKeys(ctx_);
  const auto found = std::find(keys.begin(), keys.end(), key);
  if (found == keys.end()) return;
  // The index goes first, so that its listener can bring up the page before the key is written.
  controller_->page.set(static_cast<int>(found - keys.begin()));
  selected_->set(key);
}

// The index is shared with outside code, so a value such as -1, or 6 with six tabs, is ignored.
// The page is put in place before the key changes, so listeners of the key find it through
// currentPage.
void DesktopSettingPage::select(int index) {
  const auto& keys = tabKeys(ctx_);
  if (index < 0 || index >= static_cast<int>(keys.size())) return;
  showPage(index);
  selected_->set(keys[index]);
  // Needed besides the key's listener, which is not yet connected when the constructor selects the
  // first tab.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    entries_[i]->setSelected(static_cast<int>(i) == index);
}

// The caller must have checked the range. Going from General to Network retires General; going on
// to Security keeps Network for later.
void DesktopSettingPage::showPage(int index) {
  const auto& keys = tabKeys(ctx_);
  // Pages that are not kept go when another one shows.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (static_cast<int>(i) == index || keptWhileHidden(keys[i])) continue;
    auto found = pages_.find(keys[i]);
    if (found == pages_.end()) continue;
    // The widget may already have been destroyed elsewhere; its map entry is dropped either way.
    if (found->second) retire(found->second);
    pages_.erase(found);
  }
  const SettingsTabKey key = keys[index];
  // The lookup inserts an empty pointer for a new key, so this one test covers a page never built
  // and one destroyed since.
  if (!pages_[key]) {
    QWidget* page = makePage(key);
    slots_[index]->layout()->addWidget(page);
    pages_[key] = page;
  }
  // Switched last, so the holder already has its page when it comes into view.
  stack_->setCurrentIndex(index);
}

// Pages are made without a parent; adding them to the holder's layout gives them one.
QWidget* DesktopSettingPage::makePage(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general:
      return new GeneralTab(ctx_);
    case SettingsTabKey::display:
      return new DisplayTab(ctx_);
    case SettingsTabKey::about:
      return new AboutTab(ctx_);
    case SettingsTabKey::safety:
      return new SafetyTab(ctx_);
    case SettingsTabKey::network:
      return new NetworkTab(ctx_);
    case SettingsTabKey::plugin:
      return new plugin::PluginManagerPage(ctx_);
  }
  return nullptr;
}

// One check runs at a time. If an answer takes 3.5 seconds, the ticks in between return here and
// the next one after it asks again.
void DesktopSettingPage::checkMayBeBlocked() {
  if (checking_ || !windowLife_) return;
  checking_ = true;
  bridge::spawn(
      refreshMayBeBlocked(ctx_, QPointer<DesktopSettingPage>(this), &mayBeBlocked_, &checking_),
      "settings block check");
}

void DesktopSettingPage::updateCover() {
  covered_ = settingsCovered(mayBeBlocked_.value(),
                             models::stateGlobal(ctx_).videoConnectionCount.value());
  cover_->setBlocked(covered_);
  dim_->setGeometry(rect());
  dim_->setVisible(covered_);
  // Siblings stack in order of creation unless raised, and the dimming has to lie above the rest
  // of the page.
  dim_->raise();
}

// Coming back to the foreground checks the block at once; other state changes are ignored. The
// window test comes first because ctx_ is used below.
void DesktopSettingPage::onApplicationState(Qt::ApplicationState state) {
  if (!windowLife_) return;
  if (state == Qt::ApplicationActive)
    bridge::spawn(common::shouldBeBlocked(ctx_, blocked_, true), "settings resume check");
}

void DesktopSettingPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  dim_->setGeometry(rect());
}

}  // namespace tellmora::desktop
