/*
 * Shows the network options behind a lock and edits the proxy in a dialog of its own. The list of
 * rows is computed apart from the widgets: it is asked once before the core has said whether the
 * server is public and, for a private server, once more, and only the added rows are appended. The
 * lock is the state the rows share, read when they are built, so unlocking has to rebuild the tab.
 * The switches write at once, while the proxy is tested first and stored only if the test has no
 * objection.
 */
#include "desktop/pages/settings_network.h"

#include "bridge/alive.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/option_rules.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_parts.h"
#include "common/widgets/future_builder.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/icons.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

#include <limits>

namespace tellmora::desktop {

using bridge::Task;

namespace {
Q_LOGGING_CATEGORY(lcNetwork, "tellmora.settings.network", QtInfoMsg)

const QString kProxyUrl = QStringLiteral("proxy-url");
// Reading, fixed check, write and failure report share this key, so they cannot drift apart.
const QString kDisableUdp = QStringLiteral("disable-udp");

// A failed query counts as not fixed and leaves the control editable.
bool fixedOption(bridge::WindowContext& ctx, const QString& key) {
  return bridge::orLog("[Settings] main_is_option_fixed", false,
                       [&] { return common::isOptionFixed(ctx, key); });
}

// Only an exact "Y" counts as set. A missing value or a failed read is false, which for the hide
// options means the rows are shown.
bool buildin(bridge::WindowContext& ctx, const char* key) {
  return bridge::orLog("[Settings] main_get_buildin_option", false, [&] {
    return ctx.bind().mainGetBuildinOption(QString::fromLatin1(key)) == QLatin1String("Y");
  });
}

// Gives 0 for a failed read and for a length beyond int, such as 2147483648, which a plain cast
// could turn negative. The dialog takes 0 as no limit on the password field.
int maxEncryptLength(bridge::WindowContext& ctx) {
  const auto length = bridge::orLog("[Settings] main_max_encrypt_len", std::uint64_t{0}, [&] {
    return static_cast<std::uint64_t>(ctx.bind().mainMaxEncryptLen());
  });
  return length > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
             ? 0
             : static_cast<int>(length);
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setObjectName(QStringLiteral("network-divider"));
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setStyleSheet(
      QStringLiteral("QFrame { background-color: rgba(128, 128, 128, 60); border: none; }"));
  return line;
}

// A row that acts like a button when it has an action. Without one it keeps the normal cursor and
// ignores clicks, as the switch rows do, whose checkbox takes them.
class TileRow : public QWidget {
 public:
  explicit TileRow(std::function<void()> onTap) : onTap_(std::move(onTap)) {
    if (onTap_) setCursor(Qt::PointingHandCursor);
  }

 protected:
  // The press must be accepted, or Qt would pass it on to the parent and the release would not
  // arrive here.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  // Acts on release, and only inside the row, so a press can be called off by dragging away before
  // letting go.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (onTap_ && isEnabled() && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
      onTap_();
    }
  }

 private:
  std::function<void()> onTap_;
};

// One open proxy dialog: its fields, the server's error and the busy flag.
class ProxyDialogState : public common::ShellDialogState {
 public:
  using ShellDialogState::ShellDialogState;

  // Tests the proxy, stores it and closes the dialog. An error at either step stays in the server
  // field and keeps the dialog open for another try.
  Task<void> submit() {
    // A second OK or Enter during a running submit is dropped, so two writes cannot overlap.
    if (busy() || !server) co_return;
    bridge::WindowContext& ctx = window();
    // The error of the previous try is cleared first, so a message seen later belongs to this one.
    server->setErrorText(std::nullopt);
    setBusy(true);
    const QString proxy = server->text().trimmed();
    const QString user = username->text().trimmed();
    const QString secret = password->text().trimmed();
    // An empty server is not tested: it goes straight to the write, which is how a stored proxy is
    // removed.
    if (!proxy.isEmpty()) {
      QString answer;
      try {
        // The test gets the address without its scheme, while the write below stores the text as
        // entered, scheme included.
        Task<QString> tested =
            bridge::alive(this, ctx.bind().mainTestIfValidServer(proxyServerToTest(proxy), false));
        answer = co_await std::move(tested);
      } catch (...) {
        qCWarning(lcNetwork) << "[Settings] testing the proxy server failed";
        // A test that could not run is treated like a rejected server and stops the submit before
        // the write.
        answer = QStringLiteral("Failed");
      }
      // An empty answer means no objection. Any other answer is a translation key whose text is
      // shown at the field.
      const QString message = answer.isEmpty() ? QString() : common::translate(ctx, answer);
      if (!message.isEmpty()) {
        server->setErrorText(message);
        setBusy(false);
        co_return;
      }
    }
    bool stored = true;
    try {
      Task<void> write = bridge::alive(this, ctx.bind().mainSetSocks(proxy, user, secret));
      co_await std::move(write);
    } catch (...) {
      // Only the operation is named: the arguments hold the password.
      stored = false;
    }
    // Cleared before the result is looked at, so the dialog can be used again after a failed
    // write.
    setBusy(false);
    if (!stored) {
      qCWarning(lcNetwork) << "[Settings] storing the proxy failed";
      server->setErrorText(common::translate(ctx, QStringLiteral("Failed")));
      co_return;
    }
    close();
  }

  // The fields belong to the dialog's content; these pointers turn null if the widgets are
  // destroyed first.
  QPointer<common::DialogTextField> server;
  QPointer<QLineEdit> username;
  QPointer<QLineEdit> password;
};

// The minimum width equals that of the grid's first column, which keeps the labels and fields
// aligned.
QLabel* rowLabel(bridge::WindowContext& ctx, const QString& key, bool colon) {
  auto* label = new QLabel(common::translate(ctx, key) + (colon ? QStringLiteral(":") : QString()));
  label->setMinimumWidth(140);
  return label;
}

// Fills the dialog from the stored settings. For a fixed proxy it serves as a display: the fields
// are disabled and Cancel is the only button.
void showProxyDialog(bridge::WindowContext& window, ProxySettings stored, bool fixed,
                     int maxLength) {
  common::showShellDialog(
      window,
      [&window, stored, fixed, maxLength](const common::ShellDialogScope& scope) -> QWidget* {
        // Created before the dialog because the fields and buttons below need it; it gets its
        // parent at the end.
        auto* state = new ProxyDialogState(window, scope);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("proxy-dialog"));
        content->setMinimumWidth(500);
        auto* grid = new QGridLayout(content);
        grid->setContentsMargins(0, 0, 0, 12);
        grid->setHorizontalSpacing(8);
        grid->setColumnMinimumWidth(0, 140);
        grid->setColumnStretch(1, 1);

        auto* serverLabel = new QWidget;
        auto* serverLine = new QHBoxLayout(serverLabel);
        serverLine->setContentsMargins(0, 0, 0, 0);
        serverLine->addWidget(new QLabel(common::translate(window, QStringLiteral("Server"))));
        auto* help = new QLabel(QStringLiteral("?"));
        help->setObjectName(QStringLiteral("proxy-server-help"));
        help->setToolTip(common::translate(window, QStringLiteral("default_proxy_tip")));
        serverLine->addWidget(help);
        serverLine->addStretch(1);
        serverLabel->setMinimumWidth(140);
        auto* server = new common::DialogTextField(window, {.autoFocus = true});
        server->setObjectName(QStringLiteral("proxy-server"));
        server->lineEdit()->setText(stored.server);
        state->server = server;
        grid->addWidget(serverLabel, 0, 0, Qt::AlignTop);
        grid->addWidget(server, 0, 1);

        auto* username = new QLineEdit(stored.username);
        username->setObjectName(QStringLiteral("proxy-username"));
        state->username = username;
        grid->addWidget(rowLabel(window, QStringLiteral("Username"), true), 1, 0);
        grid->addWidget(username, 1, 1);

        auto* password = new QLineEdit(stored.password);
        password->setObjectName(QStringLiteral("proxy-password"));
        password->setEchoMode(QLineEdit::Password);
        // The limit is set only when one is known. A maximum of 0 would let nothing be typed.
        if (maxLength > 0) password->setMaxLength(maxLength);
        const QColor iconColour = common::look::theme(window).colorScheme.onSurface;
        auto* eye = password->addAction(icon(QStringLiteral("visibility_off"), iconColour, 18),
                                        QLineEdit::TrailingPosition);
        eye->setObjectName(QStringLiteral("proxy-password-eye"));
        // The password field is the receiver, so the connection goes with it and the captured
        // pointers are not used afterwards.
        QObject::connect(eye, &QAction::triggered, password, [password, eye, iconColour] {
          // The state before the click: if the text was hidden, it is now shown and the icon
          // becomes "visibility"; the next click reverses both.
          const bool hidden = password->echoMode() == QLineEdit::Password;
          password->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
          eye->setIcon(
              icon(hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                   iconColour, 18));
        });
        state->password = password;
        grid->addWidget(rowLabel(window, QStringLiteral("Password"), true), 2, 0);
        grid->addWidget(password, 2, 1);
        grid->addWidget(state->progress(), 3, 0, 1, 2);

        server->lineEdit()->setReadOnly(fixed);
        server->setEnabled(!fixed);
        username->setEnabled(!fixed);
        password->setEnabled(!fixed);

        // Shared by the OK button and onSubmit, so both ways take the same path and the same busy
        // check.
        auto submit = [state] { bridge::spawn(state->submit(), "proxy dialog"); };
        common::AlertDialogFields fields;
        fields.title = common::dialogTitleText(
            window, common::translate(window, QStringLiteral("Socks5/Http(s) Proxy")));
        fields.content = content;
        auto* cancel = common::dialogButton(window, QStringLiteral("Cancel"),
                                            [state] { state->close(); }, {.isOutline = true});
        cancel->setObjectName(QStringLiteral("proxy-cancel"));
        fields.actions = {cancel};
        // For a fixed proxy both OK and onSubmit stay unset, so nothing in the dialog can start a
        // write.
        if (!fixed) {
          auto* ok = common::dialogButton(window, QStringLiteral("OK"), submit);
          ok->setObjectName(QStringLiteral("proxy-ok"));
          fields.actions.push_back(ok);
          fields.onSubmit = submit;
        }
        fields.contentMaxWidth = 500;
        auto* dialog = new common::CustomAlertDialog(window, std::move(fields));
        // Makes the dialog the owner, so the state lives as long as the buttons whose handlers
        // point to it.
        state->setParent(dialog);
        return dialog;
      });
}

// Handles its own failure, because switchWidget() spawns it and does not wait for a result. Key
// and value are copies that last across the await.
Task<void> setBool(bridge::WindowContext& ctx, QString key, bool on) {
  try {
    Task<void> write = common::mainSetBoolOption(ctx, key, on);
    co_await std::move(write);
  } catch (...) {
    reportOptionWriteFailure(ctx, key, std::current_exception());
  }
}

}  // namespace

// Decides rows and dividers without touching a widget. With nothing hidden and the server unknown
// it gives divider, proxy, divider, websocket; for a private server tlsFallback and disableUdp
// follow, each after a divider, making 8 rows. The first part must not depend on publicServer,
// since build() skips it by count.
std::vector<NetworkRow> networkRows(const NetworkBuild& build, std::optional<bool> publicServer) {
  std::vector<NetworkRow> rows;
  if (build.hideServer && build.hideProxy && build.hideWebsocket) return rows;
  if (!build.hideServer && !build.hideProxy) rows.push_back(NetworkRow::divider);
  if (!build.hideProxy) rows.push_back(NetworkRow::proxy);
  if (!build.hideWebsocket) {
    // A divider is needed only if something may stand above: with server and proxy both hidden,
    // websocket opens the list without one.
    if (!build.hideServer || !build.hideProxy) rows.push_back(NetworkRow::divider);
    rows.push_back(NetworkRow::websocket);
  }
  // No value means not known yet and adds nothing, the same as a public server.
  if (publicServer && !*publicServer) {
    rows.push_back(NetworkRow::divider);
    rows.push_back(NetworkRow::tlsFallback);
    if (!build.outgoingOnly) {
      rows.push_back(NetworkRow::divider);
      rows.push_back(NetworkRow::disableUdp);
    }
  }
  return rows;
}

// An answer that does not have exactly three parts gives empty settings, so the dialog opens
// blank. The order is server, username, password.
ProxySettings proxySettingsOf(const QStringList& answer) {
  if (answer.size() != 3) return {};
  return {answer[0], answer[1], answer[2]};
}

QString proxyServerToTest(const QString& server) {
  if (!server.contains(QLatin1String("://"))) return server;
  return server.split(QStringLiteral("://")).value(1);
}

// Reads the stored proxy before the dialog is built, so the fields are filled from the start. A
// failed read ends the task and no dialog opens.
Task<void> changeSocks5Proxy(bridge::WindowContext& ctx) {
  Task<QStringList> read = ctx.bind().mainGetSocks();
  const QStringList answer = co_await std::move(read);
  // A reply comes only while the window's binding lives.
  showProxyDialog(ctx, proxySettingsOf(answer), fixedOption(ctx, kProxyUrl), maxEncryptLength(ctx));
}

// The lock is set before the first rebuild() because the rows read it while they are being built.
// An installed copy starts locked.
NetworkTab::NetworkTab(bridge::WindowContext& ctx, QWidget* parent) : SettingsTabView(ctx, parent) {
  setObjectName(QStringLiteral("settings-network"));
  locked_.set(bridge::orLog("[Settings] main_is_installed", false,
                            [&] { return ctx_.bind().mainIsInstalled(); }));
  rebuild();
}

// The rows and the guard took the lock's value when they were built, so clearing it has an effect
// only through the rebuild.
void NetworkTab::unlock() {
  locked_.set(false);
  rebuild();
}

// Lays out the lock and then one card. The rows known at once are added directly; those for a
// private server come in a group that fills when the core has answered.
void NetworkTab::build(QVBoxLayout* column) {
  bridge::WindowContext& ctx = ctx_;
  column->addWidget(new LockCard(ctx, locked_, QStringLiteral("Unlock Network Settings"),
                                 bridge::whileAlive(this, [this] { unlock(); })));
  NetworkBuild build;
  build.hideServer = buildin(ctx, "hide-server-settings");
  build.hideProxy = buildin(ctx, "hide-proxy-settings");
  build.hideWebsocket = buildin(ctx, "hide-websocket-settings");
  build.outgoingOnly = bridge::orLog("[Settings] is_outgoing_only", false,
                                     [&] { return ctx.bind().isOutgoingOnly(); });
  const auto fixedRows = networkRows(build, std::nullopt);
  // Without rows there is no card, and the core is not asked about its server.
  if (fixedRows.empty()) return;
  std::vector<QWidget*> rows;
  for (const NetworkRow r : fixedRows) rows.push_back(row(r));
  // The private server's rows wait for the core's answer.
  const std::size_t already = fixedRows.size();
  // The callback is bound to the tab's life because it calls row(), and the tab may be closed
  // before the answer comes.
  rows.push_back(
      common::futureBuilder<bool>(ctx.bind().mainIsUsingPublicServer(),
                                  bridge::whileAlive(
                                      this,
                                      [this, build, already](bool publicServer) -> QWidget* {
                                        if (publicServer) return nullptr;
                                        // The list is computed again from the same build flags, so
                                        // its first rows are those already shown. With nothing
                                        // hidden, 4 are shown and the loop adds those at 4 to 7,
                                        // or 4 and 5 in an outgoing-only build.
                                        const auto all = networkRows(build, false);
                                        auto* group = new QWidget;
                                        auto* lines = new QVBoxLayout(group);
                                        lines->setContentsMargins(0, 0, 0, 0);
                                        for (std::size_t i = already; i < all.size(); ++i) {
                                          lines->addWidget(row(all[i]));
                                        }
                                        return group;
                                      },
                                      []() -> QWidget* { return nullptr; })));
  auto* card = settingsCard(ctx, QStringLiteral("Network"), rows);
  // The guard covers the whole card, rows that arrive later included, while each row also disables
  // itself under the lock.
  auto* guard = new common::PreventMouseKey(card);
  guard->setObjectName(QStringLiteral("settings-network-card"));
  guard->setBlocked(locked_.value());
  column->addWidget(guard);
}

// Makes a new widget on each call; the caller puts it into a layout, which gives it its parent.
QWidget* NetworkTab::row(NetworkRow kind) {
  bridge::WindowContext& ctx = ctx_;
  switch (kind) {
    case NetworkRow::divider:
      return divider();
    case NetworkRow::proxy: {
      auto* ctxp = &ctx;
      return listTile(
          QStringLiteral("network-proxy"), QStringLiteral("link"),
          QStringLiteral("Socks5/Http(s) Proxy"), QString(),
          [ctxp] { bridge::spawn(changeSocks5Proxy(*ctxp), "proxy dialog"); }, nullptr);
    }
    case NetworkRow::websocket:
      return switchWidget(QStringLiteral("Use WebSocket"),
                          common::translate(ctx, QStringLiteral("websocket_tip")) +
                              QStringLiteral("\n\n") +
                              common::translate(ctx, QStringLiteral("server-oss-not-support-tip")),
                          QStringLiteral("allow-websocket"));
    case NetworkRow::tlsFallback:
      return switchWidget(QStringLiteral("Allow insecure TLS fallback"),
                          common::translate(ctx, QStringLiteral("allow-insecure-tls-fallback-tip")),
                          QStringLiteral("allow-insecure-tls-fallback"));
    case NetworkRow::disableUdp:
      return disableUdp();
  }
  // Each case above returns, so this is reached only by a value outside them.
  return nullptr;
}

// The common shape of the rows: icon, title, an optional help mark and an optional control at the
// right edge. The text in title is a translation key, while tooltip must already be translated.
QWidget* NetworkTab::listTile(const QString& name, const QString& iconName, const QString& title,
                              const QString& tooltip, std::function<void()> onTap,
                              QWidget* trailing) {
  bridge::WindowContext& ctx = ctx_;
  auto* tile = new TileRow(std::move(onTap));
  tile->setObjectName(name);
  // Disabling the tile also disables the control inside it, and its click handler checks the same
  // state.
  tile->setEnabled(!locked_.value());
  auto* line = new QHBoxLayout(tile);
  line->setContentsMargins(15, 6, 0, 6);
  auto* leading = new QLabel(tile);
  leading->setPixmap(iconPixmap(iconName, common::look::theme(ctx).colorScheme.onSurface, 20));
  line->addWidget(leading);
  auto* text = new QLabel(common::translate(ctx, title), tile);
  common::look::setText(text, 15);
  line->addWidget(text);
  // The tooltip is put on both title and mark, so that either one shows it.
  if (!tooltip.isEmpty()) {
    auto* help = new QLabel(QStringLiteral("?"), tile);
    text->setToolTip(tooltip);
    help->setToolTip(tooltip);
    line->addWidget(help);
  }
  line->addStretch(1);
  if (trailing) {
    // The control comes without a parent; from here the tile owns it.
    trailing->setParent(tile);
    line->addWidget(trailing);
  }
  return tile;
}

// A row for an on/off option under the given key. It can be changed only when the tab is unlocked
// and the option is not fixed.
QWidget* NetworkTab::switchWidget(const QString& title, const QString& tooltip,
                                  const QString& key) {
  bridge::WindowContext& ctx = ctx_;
  auto* toggle = new QCheckBox;
  toggle->setObjectName(QStringLiteral("switch-") + key);
  toggle->setChecked(bridge::orLog("[Settings] main_get_option_sync", false,
                                   [&] { return common::mainGetBoolOptionSync(ctx, key); }));
  toggle->setEnabled(!locked_.value() && !fixedOption(ctx, key));
  auto* ctxp = &ctx;
  // The clicked signal comes from the user only, so setChecked() above cannot start a write.
  connect(toggle, &QCheckBox::clicked, this, [this, ctxp, key](bool on) {
    bridge::spawn(setBool(*ctxp, key, on), "network switch");
    // Queued so that the rows are not replaced while the checkbox is still emitting its signal.
    QMetaObject::invokeMethod(
        this, [this] { rebuild(); }, Qt::QueuedConnection);
  });
  return listTile(QStringLiteral("network-") + key, QStringLiteral("link_outline"), title, tooltip,
                  nullptr, toggle);
}

// Like switchWidget(), but it reads the raw text, where only "Y" is on, and its handler waits for
// the write before the tab is rebuilt.
QWidget* NetworkTab::disableUdp() {
  bridge::WindowContext& ctx = ctx_;
  auto* toggle = new QCheckBox;
  toggle->setObjectName(QStringLiteral("switch-disable-udp"));
  toggle->setChecked(bridge::orLog("[Settings] main_get_option_sync", QString(), [&] {
                       return ctx.bind().mainGetOptionSync(kDisableUdp);
                     }) == QLatin1String("Y"));
  toggle->setEnabled(!locked_.value() && !fixedOption(ctx, kDisableUdp));
  connect(toggle, &QCheckBox::clicked, this,
          [this](bool on) { bridge::spawn(setDisableUdp(on), "disable udp"); });
  const QString tip = common::translate(ctx, QStringLiteral("disable-udp-tip")) +
                      QStringLiteral("\n\n") +
                      common::translate(ctx, QStringLiteral("server-oss-not-support-tip"));
  return listTile(QStringLiteral("network-disable-udp"), QStringLiteral("info_outline"),
                  QStringLiteral("Disable UDP"), tip, nullptr, toggle);
}

// Stores "Y" or "N", the form disableUdp() compares with.
Task<void> NetworkTab::setDisableUdp(bool on) {
  bridge::WindowContext& ctx = ctx_;
  std::exception_ptr failure;
  try {
    Task<void> write = bridge::alive(
        this,
        ctx.bind().mainSetOption(kDisableUdp, on ? QStringLiteral("Y") : QStringLiteral("N")));
    co_await std::move(write);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reportOptionWriteFailure(ctx, kDisableUdp, failure);
  // Comes after the write, whether it failed or not: the new checkbox reads the stored value, so a
  // failed change springs back.
  rebuild();
}

}  // namespace tellmora::desktop
