/*
 * Fills the About tab and the Wayland card from answers that arrive asynchronously: a
 * futureBuilder takes a task and builds the widgets from its result. The card stays hidden until a
 * stored token comes back. Its button opens a confirmation whose OK clears the token through the
 * core and then refreshes the card, which stays hidden if no token is left. Callbacks that reach
 * into the card are bound to its lifetime, since it can go while an answer or a dialog is pending.
 */
#include "desktop/pages/settings_about.h"

#include "bridge/alive.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/translate.h"
#include "common/web_link.h"
#include "common/widgets/future_builder.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/widget_look.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef TELLMORA_PRIVACY_URL
// A build can define either address itself; the defaults here apply only if it does not.
#define TELLMORA_PRIVACY_URL "https://tellmora.example/privacy.html"
#endif
#ifndef TELLMORA_WEB_SITE_URL
#define TELLMORA_WEB_SITE_URL "https://tellmora.example"
#endif

namespace tellmora::desktop {

using bridge::Task;

namespace {

// Shared by the read in refresh() and by the clearing, which have to name the same entry.
const QString kWaylandKey = QStringLiteral("wayland-restore-token");

QLabel* selectable(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // QLabel guesses the format by default; plain text shows a value that contains markup literally.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setContentsMargins(0, 4, 0, 4);
  label->setWordWrap(true);
  return label;
}

QWidget* link(bridge::WindowContext& ctx, const QString& label, const QString& url,
              QWidget* parent) {
  // The handler runs after this function has returned, so it keeps the address of the context,
  // which has to outlive the label.
  auto* ctxp = &ctx;
  auto* text = new LinkLabel(
      common::translate(ctx, label), [ctxp, url] { common::openWebLink(*ctxp, url); }, parent);
  // Built from the untranslated label, so the name is the same in each language.
  text->setObjectName(QStringLiteral("about-link-") + label);
  text->setToolTip(url);
  text->setContentsMargins(0, 4, 0, 4);
  text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  return text;
}

// The window's dialogs live on its global hub; none without one.
models::OverlayDialogManager* dialogs(bridge::WindowContext& ctx) {
  // The pointer returned does not keep the hub alive. Use it at once and look it up again after a
  // wait.
  const auto hub = models::globalFFI(ctx);
  return hub ? &hub->dialogManager() : nullptr;
}

// Clears the stored selection; the window's dialogs go, a refusal shows
// in an error box. True when the card should read the token again. Runs on
// when the card went meanwhile (the dialogs are the window's).
Task<bool> clearWaylandSelection(bridge::WindowContext& ctx) {
  Task<QString> cleared =
      ctx.bind().mainHandleWaylandScreencastRestoreToken(kWaylandKey, QStringLiteral("clear"));
  const QString result = co_await std::move(cleared);
  // Looked up only after the wait, because the hub may have gone in the meantime.
  if (auto* manager = dialogs(ctx)) {
    // Closes the confirmation. It has to come before the error box, which would otherwise be
    // dismissed along with it.
    manager->dismissAll();
    if (!result.isEmpty()) {
      common::msgBox(QString(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"), result,
                     QString(), *manager);
      co_return false;
    }
  }
  co_return true;
}

}  // namespace

QString privacyStatementUrl() { return QString::fromUtf8(TELLMORA_PRIVACY_URL); }
QString webSiteUrl() { return QString::fromUtf8(TELLMORA_WEB_SITE_URL); }

// The calls run one after the other: the fingerprint is requested only once the build date has
// arrived.
Task<AboutInfo> aboutInfo(bridge::WindowContext& ctx) {
  AboutInfo info;
  info.version = ctx.deviceInfo().packageVersion();
  Task<QString> date = ctx.bind().mainGetBuildDate();
  info.buildDate = co_await std::move(date);
  Task<QString> fingerprint = ctx.bind().mainGetFingerprint();
  info.fingerprint = co_await std::move(fingerprint);
  co_return info;
}

AboutTab::AboutTab(bridge::WindowContext& ctx, QWidget* parent) : SettingsTabView(ctx, parent) {
  setObjectName(QStringLiteral("settings-about"));
  // rebuild() calls the virtual build(), so it belongs in this constructor; during the base
  // class's constructor the override is not in effect yet.
  rebuild();
}

void AboutTab::build(QVBoxLayout* column) {
  // The builder captures the context through this reference and not the tab, so it does not need
  // the tab when the answer arrives.
  bridge::WindowContext& ctx = ctx_;
  column->addWidget(
      common::futureBuilder<AboutInfo>(aboutInfo(ctx), [&ctx](const AboutInfo& info) -> QWidget* {
        auto* box = new QWidget;
        auto* lines = new QVBoxLayout(box);
        lines->setContentsMargins(15, 0, 0, 0);
        lines->setSpacing(0);
        auto line = [&](const char* key, const QString& value, const char* name) {
          auto* label = selectable(
              common::translate(ctx, QString::fromLatin1(key)) + QStringLiteral(": ") + value, box);
          label->setObjectName(QString::fromLatin1(name));
          lines->addWidget(label);
        };
        line("Version", info.version, "about-version");
        line("Build Date", info.buildDate, "about-build-date");
        line("Fingerprint", info.fingerprint, "about-fingerprint");
        lines->addWidget(
            link(ctx, QStringLiteral("Privacy Statement"), privacyStatementUrl(), box));
        lines->addWidget(link(ctx, QStringLiteral("Website"), webSiteUrl(), box));
        auto* slogan = selectable(common::translate(ctx, QStringLiteral("Slogan_tip")), box);
        slogan->setObjectName(QStringLiteral("about-slogan"));
        common::look::setText(slogan, 16);
        lines->addWidget(slogan);
        return settingsCard(ctx, QStringLiteral("About Tellmora"), {box});
      }));
}

WaylandCard::WaylandCard(bridge::WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("settings-wayland"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  refresh();
}

// Starts over: the old view is retired, the card hidden and the core asked again. Only a token
// that is not empty makes it visible, so after a successful clearing it takes no room.
void WaylandCard::refresh() {
  // content_ is a QPointer: null on the first run, and null again if the view was destroyed in
  // another way.
  if (content_) retire(content_);
  bridge::WindowContext& ctx = ctx_;
  setVisible(false);
  auto* view = common::futureBuilder<QString>(
      ctx.bind().mainHandleWaylandScreencastRestoreToken(kWaylandKey, QStringLiteral("get")),
      [&ctx, shown = bridge::whileAlive(this, [this] { setVisible(true); }),
       confirm = bridge::whileAlive(this, [this] { showConfirmMsgBox(); })](
          const QString& token) -> QWidget* {
        // Returning before shown() leaves the card hidden, and null stands for no content.
        if (token.isEmpty()) return nullptr;
        auto& theme = common::look::theme(ctx);
        auto* button = settingsButton(
            ctx, QStringLiteral("Clear Wayland screen selection"), confirm,
            {.styleSheet =
                 QStringLiteral(
                     "QPushButton { background-color: %1; color: white; padding: 4px 15px; }")
                     .arg(common::look::css(withOpacity(theme.colorScheme.error, 75))),
             .tip = QStringLiteral("clear_Wayland_screen_selection_tip")});
        button->setObjectName(QStringLiteral("settings-wayland-clear"));
        shown();
        return settingsCard(ctx, QStringLiteral("Wayland"), {indented(button)});
      },
      this);
  content_ = view;
  layout_->addWidget(view);
}

void WaylandCard::showConfirmMsgBox() {
  bridge::WindowContext& ctx = ctx_;
  auto* found = dialogs(ctx);
  if (!found) return;
  auto& manager = *found;
  auto* text = common::createDialogContent(
      ctx, common::translate(ctx, QStringLiteral("confirm_clear_Wayland_screen_selection_tip")));
  // The button lives in the window's dialog, which can outlast the card, so the handler is bound
  // to the card's lifetime. Cancel needs only the dialog manager.
  auto* ok = common::dialogButton(ctx, QStringLiteral("OK"), bridge::whileAlive(this, [this] {
                                    bridge::spawn(onConfirm(), "clear Wayland screen selection");
                                  }));
  ok->setObjectName(QStringLiteral("wayland-confirm-ok"));
  auto* managerp = &manager;
  auto* cancel = common::dialogButton(ctx, QStringLiteral("Cancel"),
                                      [managerp] { managerp->dismissAll(); }, {.isOutline = true});
  cancel->setObjectName(QStringLiteral("wayland-confirm-cancel"));
  common::msgBoxCommon(manager, QStringLiteral("Confirmation"), text, {ok, cancel});
}

Task<void> WaylandCard::onConfirm() {
  // Bound to the card because refresh() uses its members after the wait. The result is false once
  // an error box was shown; the card and its button then stay as they are.
  Task<bool> cleared = bridge::alive(this, clearWaylandSelection(ctx_));
  if (co_await std::move(cleared)) refresh();
}

}  // namespace tellmora::desktop
