/*
 * Builds the card that shows one client of the connection manager: a header, a board of permission
 * toggles and a panel of buttons, stacked in that order and sharing one Client object. The header
 * lives as long as the card and keeps the elapsed count, while the board and the panel are deleted
 * and built anew when the ServerModel reports a change. Header, toggle and panel clicks pass
 * through checkClickTime, which runs the action at once or only after comparing click times.
 * Actions then send their commands through the context's bind() or the models, mostly as spawned
 * tasks, so the owner of a click may be gone before its action is due.
 */
#include "desktop/pages/server_page/connection_card.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/helpers.h"
#include "common/input_block.h"
#include "common/option_rules.h"
#include "common/plain_text.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/cm_window_hooks.h"
#include "models/model.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace tellmora::desktop {

using bridge::Task;
using models::Client;
using models::ClientType;

namespace {

// Awaits the task and drops its bool, for toggles that are started for their effect alone. An
// exception from the task still passes through.
Task<void> dropResult(Task<bool> task) {
  Task<bool> running = std::move(task);
  (void)co_await std::move(running);
}

void log(const QString& line) {
  qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[ConnectionManager] ") + line;
}

// Null while there is no hub. The pointer is borrowed, and callers test it before use.
models::ServerModel* serverOf(bridge::WindowContext& ctx) {
  auto hub = models::globalFFI(ctx);
  return hub ? hub->serverModel.get() : nullptr;
}

// The text format is set before the text, so a peer's name containing tags such as <b> is shown
// letter by letter and not rendered. The alpha runs from 0 to 255; the 178 used for the kind line
// is about 70 % white.
QLabel* plainLabel(const QString& text, QWidget* parent, int pixelSize, bool bold = false,
                   int alpha = 255) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  common::look::setOwnFont(
      label, font,
      QStringLiteral("color: rgba(255,255,255,%1); background: transparent;").arg(alpha));
  return label;
}

// One line of outside text cut with "…" to the width it is given (the
// header's name: any length, markup, line breaks).
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(QString raw, QWidget* parent) : QLabel(parent), raw_(std::move(raw)) {
    setTextFormat(Qt::PlainText);
    // Ignored keeps the text's own width out of the layout. Otherwise a long name would widen the
    // header, and the setText in resizeEvent would feed back into the width it was cut for.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(10);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // The cut starts from raw_ and not from the text on show, so characters lost in a narrow
    // window come back when it widens.
    setText(common::displayLine(raw_, fontMetrics(), width()));
  }

 private:
  QString raw_;
};

// The first whole character of a name (never half a surrogate pair).
QString firstCharacter(const QString& name) {
  if (name.isEmpty()) return {};
  // "Anna" gives "A", one code unit; a name that starts with an emoji outside the basic plane
  // gives two. The size test covers a name that is a single lone high surrogate.
  return name.left(name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1);
}

class Avatar : public QWidget {
 public:
  Avatar(const QString& name, QWidget* parent) : QWidget(parent), name_(common::displayLine(name)) {
    setFixedSize(70, 70);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Colour and letter both come from the one-line form of the name. An empty name leaves a
    // coloured square without a letter.
    p.setBrush(common::str2color(name_));
    p.drawRoundedRect(rect(), 15, 15);
    QFont font = p.font();
    font.setPixelSize(55);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, firstCharacter(name_));
  }

 private:
  QString name_;
};

// The gradient box of the header.
class HeaderBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(0xFF1D3557));
    gradient.setColorAt(1, QColor(0xFF457B9D));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(rect(), 10, 10);
  }
};

// Tap-down buttons report where they were pressed.
class TapButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  // Empty for an ordinary button, which then reports through clicked. When set, it gets the
  // pressed point in global coordinates.
  std::function<void(QPoint)> onTapDown;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (onTapDown && event->button() == Qt::LeftButton) {
      // The base class never sees this press, so the button does not go down and the release emits
      // no clicked. A button therefore acts on the press or on the click, not on both.
      onTapDown(event->globalPosition().toPoint());
      event->accept();
      return;
    }
    QPushButton::mousePressEvent(event);
  }
};

// Decides whether a click may act. If remote modification is allowed, the action runs without
// waiting. Otherwise the backend is asked to check the click time, the time window passes, and the
// returned click time is compared with the start. The action runs only if that time lies more than
// the window before the start: with a start of 10000 and a window W, 10000 - W - 1 lets it run,
// and 10000 - W or anything later drops it.
Task<void> guarded(bridge::WindowContext* ctx, int connId, std::function<void()> action,
                   QPointer<QObject> owner) {
  // Watches the owner without keeping it alive. A null owner means the action never runs.
  const QPointer<QObject> guard = owner;
  if (allowRemoteCMModification(*ctx)) {
    if (guard) action();
    co_return;
  }
  // Taken before the first await; read any later, it would include the time spent waiting for the
  // backend.
  const qint64 start = ctx->slot<CmWallClock>().nowMs();
  Task<void> asked = ctx->bind().cmCheckClickTime(connId);
  co_await std::move(asked);
  // The owner can be destroyed during any suspension, so the guard is tested again after each
  // await and the click is dropped without a message.
  if (!guard) co_return;
  Task<void> wait = ctx->clock().delay(common::kMouseTimeWindowMs);
  co_await std::move(wait);
  if (!guard) co_return;
  Task<double> clicked = ctx->bind().cmGetClickTime();
  const double clickTime = co_await std::move(clicked);
  if (!guard) co_return;
  if (static_cast<double>(start) - clickTime > common::kMouseTimeWindowMs) action();
}

// Puts a catch around guarded: a failing backend call, or an action that throws, ends in the log
// and the click has no further effect. Tasks that the action spawns run on their own and are not
// covered by this catch.
Task<void> guardedLogged(bridge::WindowContext* ctx, int connId, std::function<void()> action,
                         QPointer<QObject> owner) {
  try {
    Task<void> run = guarded(ctx, connId, std::move(action), std::move(owner));
    co_await std::move(run);
  } catch (const std::exception& error) {
    log(QStringLiteral("click dropped: ") + QString::fromUtf8(error.what()));
  }
}

}  // namespace

bool allowRemoteCMModification(bridge::WindowContext& ctx) {
  try {
    return common::option2bool(
        QStringLiteral("allow-remote-cm-modification"),
        ctx.bind().mainGetLocalOption(QStringLiteral("allow-remote-cm-modification")));
  } catch (const std::exception& error) {
    log(QStringLiteral("allow-remote-cm-modification: ") + QString::fromUtf8(error.what()));
    // A setting that cannot be read counts as not allowed, so clicks take the slower path with the
    // time comparison.
    return false;
  }
}

// Milliseconds since the epoch. guarded subtracts the backend's click time from this value, so the
// two need the same scale.
CmWallClock::CmWallClock() : nowMs([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

// The context travels on as a plain pointer and must outlive the returned task. The owner is only
// watched.
Task<void> checkClickTime(bridge::WindowContext& ctx, int connId, std::function<void()> action,
                          QPointer<QObject> owner) {
  return guardedLogged(&ctx, connId, std::move(action), std::move(owner));
}

// ---- header ---------------------------------------------------------------------------------

CmHeader::CmHeader(bridge::WindowContext& ctx, std::shared_ptr<Client> client, QWidget* parent)
    : QWidget(parent), ctx_(ctx), client_(std::move(client)) {
  setObjectName(QStringLiteral("cm-header"));
  setFocusPolicy(Qt::NoFocus);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(5, 10, 5, 10);
  auto* box = new HeaderBox(this);
  outer->addWidget(box);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(10, 10, 6, 10);
  row->setSpacing(10);
  row->addWidget(new Avatar(client_->name, box), 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* name = new ElidedLabel(client_->name, box);
  name->setObjectName(QStringLiteral("cm-name"));
  QFont nameFont = name->font();
  nameFont.setPixelSize(20);
  nameFont.setBold(true);
  common::look::setOwnFont(name, nameFont,
                           QStringLiteral("color: white; background: transparent;"));
  // Cut to the header's room in a 300-wide panel until the first layout.
  name->setText(common::displayLine(client_->name, name->fontMetrics(), 160));
  column->addWidget(name);
  auto* peer = plainLabel(
      QStringLiteral("(") + common::displayLine(client_->peerId) + QStringLiteral(")"), box, 14);
  peer->setObjectName(QStringLiteral("cm-peer-id"));
  column->addWidget(peer);
  // A client can have no such line, one or two: the type and the port forward text are tested
  // separately.
  const auto kindLine = [&](const QString& text) {
    auto* line = plainLabel(text, box, 12, false, 178);
    line->setObjectName(QStringLiteral("cm-kind"));
    column->addWidget(line);
  };
  // A remote client falls to the default and gets no kind line.
  switch (client_->type()) {
    case ClientType::terminal:
      kindLine(common::translate(ctx_, QStringLiteral("Terminal")));
      break;
    case ClientType::file:
      kindLine(common::translate(ctx_, QStringLiteral("File Transfer")));
      break;
    case ClientType::camera:
      kindLine(common::translate(ctx_, QStringLiteral("View Camera")));
      break;
    default:
      break;
  }
  if (!client_->portForward.isEmpty())
    kindLine(QStringLiteral("Port Forward: ") + client_->portForward);
  column->addSpacing(10);
  auto* status = new QHBoxLayout;
  status->setSpacing(8);
  // Status and time start empty. The refresh at the end of the constructor fills them, so both
  // labels and the chat button have to exist by then.
  status_ = plainLabel(QString(), box, 12);
  status_->setObjectName(QStringLiteral("cm-status"));
  status_->setWordWrap(true);
  time_ = plainLabel(QString(), box, 12);
  time_->setObjectName(QStringLiteral("cm-elapsed"));
  status->addWidget(status_);
  status->addWidget(time_);
  status->addStretch();
  column->addLayout(status);
  row->addLayout(column, 1);

  chat_ = new QToolButton(box);
  chat_->setObjectName(QStringLiteral("cm-chat-button"));
  chat_->setAutoRaise(true);
  chat_->setFocusPolicy(Qt::NoFocus);
  // A faint round light on hover: the white icon stays on the dark header.
  chat_->setStyleSheet(QStringLiteral(
      "QToolButton { border: none; background: transparent; border-radius: 18px; padding: 6px; }"
      " QToolButton:hover { background: rgba(255, 255, 255, 40); }"
      " QToolButton:pressed { background: rgba(255, 255, 255, 70); }"));
  // The picture is picked once, here. A file client gets the transfer arrows because its click
  // toggles the file page instead of the chat.
  chat_->setIcon(QIcon(cmIcon(client_->type() == ClientType::file ? QStringLiteral("file_transfer")
                                                                  : QStringLiteral("chat"),
                              Qt::white, 24)));
  chat_->setIconSize(QSize(24, 24));
  row->addWidget(chat_, 0, Qt::AlignTop);
  QObject::connect(chat_, &QToolButton::clicked, this, [this] {
    // The action may run well after the click, so it holds the shared client and the context and
    // does not reach through the header. The hub is looked up again when it runs.
    const auto shown = client_;
    auto* context = &ctx_;
    bridge::spawn(checkClickTime(
                      ctx_, shown->id,
                      [context, shown] {
                        auto hub = models::globalFFI(*context);
                        if (!hub) return;
                        if (shown->type() == ClientType::file) {
                          bridge::spawn(dropResult(hub->chatModel->toggleCMFilePage()),
                                        "toggle file page");
                        } else {
                          bridge::spawn(dropResult(hub->chatModel->toggleCMChatPage(
                                            models::MessageKey{shown->peerId, shown->id})),
                                        "toggle chat page");
                        }
                      },
                      this),
                  "click guard");
  });

  QObject::connect(&elapsed_, &ObservableNotifier::changed, this, [this] { refresh(); });
  // One tick a second, counted only while the client is authorized and connected. The count thus
  // starts with the approval, not with the request, and stands still at its last value after a
  // disconnect. Setting it triggers refresh through the connection above.
  ticker_ = ctx_.clock().periodic(1000, this, [this] {
    if (client_->authorized && !client_->disconnected) elapsed_.set(elapsed_.value() + 1);
  });
  // Once shown: chat key, title and file log follow this client.
  firstFrame_ = ctx_.clock().singleShot(0, this, [this] {
    if (auto* server = serverOf(ctx_)) {
      // The tab list of the server model comes first; the shared tab controller is looked up only
      // if the model's tabs are of another type. A tab list without an onSelected handler does not
      // fall through to the controller.
      if (auto* tabs = dynamic_cast<models::ClientTabList*>(&server->tabs())) {
        if (tabs->onSelected) tabs->onSelected(QString::number(client_->id));
      } else if (auto controller = sharedObjects(ctx_).find<DesktopTabController>(QString())) {
        if (controller->onSelected) controller->onSelected(QString::number(client_->id));
      }
    }
  });
  refresh();
}

// Redraws the lines from the client's current flags. It runs on each counted second and at the end
// of each card rebuild, and changes only the existing widgets.
void CmHeader::refresh() {
  const bool authorized = client_->authorized;
  if (authorized) {
    status_->setText(common::translate(ctx_, client_->disconnected ? QStringLiteral("Disconnected")
                                                                   : QStringLiteral("Connected")));
    time_->setText(common::formatDurationToTime(std::chrono::seconds(elapsed_.value())));
    time_->show();
  } else {
    status_->setText(common::translate(ctx_, QStringLiteral("Request access to your device")) +
                     QStringLiteral("..."));
    time_->hide();
  }
  const auto type = client_->type();
  // Terminal and port forward clients get no chat button, nor does anyone still waiting for
  // approval. A disconnected client keeps it.
  chat_->setVisible(authorized && (type == ClientType::remote || type == ClientType::file ||
                                   type == ClientType::camera));
}

// ---- permissions ----------------------------------------------------------------------------

namespace {

// One row per toggle, in display order. The name serves three ends: the key of the picture in
// cmIcon, the permission sent with cmSwitchPermission and the tail of the object name, so changing
// it touches all of them.
struct Permission {
  const char* name;
  const char* label;
  bool camera;  // shown for camera clients too
  // A pointer to member, so the same row can both read the flag for the colour and write it on a
  // click.
  bool Client::*field;
};

// Audio and recording are the only rows marked for cameras, so a camera client gets two toggles
// and other clients on the board get six.
constexpr Permission kPermissions[] = {
    {"keyboard", "Enable keyboard/mouse", false, &Client::keyboard},
    {"clipboard", "Enable clipboard", false, &Client::clipboard},
    {"audio", "Enable audio", true, &Client::audio},
    {"file", "Enable file copy and paste", false, &Client::file},
    {"restart", "Enable remote restart", false, &Client::restart},
    {"recording", "Enable recording session", true, &Client::recording},
};

class PermissionIcon : public QToolButton {
 public:
  // The state is fixed at construction and baked into the style sheet. A changed permission shows
  // only once the board has built new icons.
  PermissionIcon(bool on, const QString& icon, QWidget* parent) : QToolButton(parent), on_(on) {
    setFixedSize(40, 40);
    setIcon(QIcon(cmIcon(icon, Qt::white, 24)));
    setIconSize(QSize(24, 24));
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(
        QStringLiteral(
            "QToolButton { background: %1; border: none; border-radius: 10px; padding: 8px; }")
            .arg(QColor::fromRgba(on ? kAccentColor : kCmPermissionOff).name()));
  }
  bool on() const { return on_; }

 private:
  bool on_;
};

}  // namespace

// The authorized flag is not part of the test, so a client still asking for access has the board
// too and its permissions can be set before it is accepted.
bool PrivilegeBoard::shownFor(const Client& client) {
  const auto type = client.type();
  return !client.disconnected && type != ClientType::file && type != ClientType::portForward &&
         type != ClientType::terminal;
}

// Uses the same camera filter and order as rebuild, and the two have to stay in step for the list
// to match the toggles on show.
QStringList PrivilegeBoard::permissionsOf(const Client& client) {
  QStringList names;
  const bool camera = client.type() == ClientType::camera;
  for (const auto& p : kPermissions) {
    if (!camera || p.camera) names << QString::fromLatin1(p.name);
  }
  return names;
}

PrivilegeBoard::PrivilegeBoard(bridge::WindowContext& ctx, std::shared_ptr<Client> client,
                               QWidget* parent)
    : QWidget(parent), ctx_(ctx), client_(std::move(client)) {
  setObjectName(QStringLiteral("cm-permissions"));
  setFixedHeight(160);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 8);
  auto* title = new QLabel(common::translate(ctx_, QStringLiteral("Permissions")), this);
  title->setTextFormat(Qt::PlainText);
  title->setObjectName(QStringLiteral("cm-permissions-title"));
  QFont font = title->font();
  font.setPixelSize(16);
  font.setBold(true);
  common::look::setOwnFont(title, font);
  column->addWidget(title);
  grid_ = new QWidget(this);
  column->addWidget(grid_, 1);
  // Without this attribute a plain QWidget subclass does not paint the background its style sheet
  // sets.
  setAttribute(Qt::WA_StyledBackground);
  // In the theme's card colour, following a change of theme (the palette's
  // base is the application's, light whatever the theme).
  const auto applyLook = [this] {
    // HexArgb keeps the card colour's alpha, which the default form of name() would drop.
    setStyleSheet(QStringLiteral("#cm-permissions { background: %1; border-radius: 8px; }")
                      .arg(MyTheme::of(ctx_).theme().cardColor.name(QColor::HexArgb)));
  };
  applyLook();
  // Having the board as context ends the connection with it. The card replaces its board often,
  // and old boards must not be called on a theme change.
  connect(&MyTheme::of(ctx_), &MyTheme::changed, this, applyLook);
  rebuild();
}

void PrivilegeBoard::rebuild() {
  // A widget takes no second layout, so the old one goes first. Deleting a layout leaves its
  // widgets in place, hence the separate loop over the children.
  delete grid_->layout();
  for (auto* child : grid_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    delete child;
  auto* grid = new QGridLayout(grid_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(10);
  int index = 0;
  const bool camera = client_->type() == ClientType::camera;
  for (const auto& p : kPermissions) {
    if (camera && !p.camera) continue;
    const bool on = (*client_).*(p.field);
    const QString name = QString::fromLatin1(p.name);
    auto* toggle = new PermissionIcon(on, name, grid_);
    toggle->setObjectName(QStringLiteral("cm-permission-") + name);
    toggle->setToolTip(common::translate(ctx_, QString::fromLatin1(p.label)) +
                       QStringLiteral(": ") + (on ? QStringLiteral("ON") : QStringLiteral("OFF")));
    // With -1 Qt works out the display time from the length of the text.
    toggle->setToolTipDuration(-1);
    const auto field = p.field;
    QObject::connect(toggle, &QToolButton::clicked, this, [this, name, field] {
      auto client = client_;
      auto& ctx = ctx_;
      // The action reaches the board only through this pointer, while the client and the flag it
      // changes stay valid without the board.
      const QPointer<PrivilegeBoard> board(this);
      bridge::spawn(checkClickTime(
                        ctx_, client->id,
                        [&ctx, client, name, field, board] {
                          // The new value is worked out when the action runs, not when the click
                          // happens. Two clicks in a row thus switch an enabled permission off and
                          // then on again.
                          const bool value = !((*client).*field);
                          // The command is sent without waiting for its result; the shared flag is
                          // flipped straight away and the rebuild shows it.
                          bridge::spawn(ctx.bind().cmSwitchPermission(client->id, name, value),
                                        "cm_switch_permission");
                          (*client).*field = value;
                          if (board) board->rebuild();
                        },
                        this),
                    "click guard");
    });
    // Four to a row: index 3 lands in row 0, column 3, and index 5 in row 1, column 1.
    grid->addWidget(toggle, index / 4, index % 4, Qt::AlignLeft | Qt::AlignTop);
    ++index;
  }
  // Four equal columns whatever the number of toggles: empty cells of the
  // first row hold a toggle's room, so a camera client's two stand where the
  // first two of six do.
  for (int column = index; column < 4; ++column) {
    auto* room = new QWidget(grid_);
    room->setFixedSize(40, 40);
    grid->addWidget(room, 0, column, Qt::AlignLeft | Qt::AlignTop);
  }
  for (int column = 0; column < 4; ++column) grid->setColumnStretch(column, 1);
  // Toggles fill rows 0 and 1 at most. The empty row 2 takes the spare height and keeps them at
  // the top.
  grid->setRowStretch(2, 1);
}

// ---- buttons and panels ----------------------------------------------------------------------

QWidget* buildButton(bridge::WindowContext& ctx, int connId, const QString& label, QColor color,
                     const QString& icon, std::function<void()> onTap, QObject* owner, bool border,
                     const QString& tooltip, std::function<void(QPoint)> onTapDown) {
  // Returned without a parent; it belongs to no one until the caller puts it into a layout. The
  // wrapper exists to give the button its outer margin.
  auto* wrap = new QWidget;
  auto* margin = new QHBoxLayout(wrap);
  margin->setContentsMargins(4, 4, 4, 4);
  auto* button = new TapButton(common::translate(ctx, label), wrap);
  // Built from the untranslated label, so the name is the same in every language.
  button->setObjectName(QStringLiteral("cm-button-") + label);
  button->setFixedHeight(28);
  button->setFocusPolicy(Qt::NoFocus);
  if (!icon.isEmpty()) {
    button->setIcon(QIcon(cmIcon(icon, Qt::white, 14)));
    button->setIconSize(QSize(14, 14));
  }
  if (!tooltip.isEmpty()) button->setToolTip(common::translate(ctx, tooltip));
  // A transparent button shows its label in the page's text colour.
  const QString text = color.alpha() == 0 ? MyTheme::of(ctx).theme().colorScheme.onSurface.name()
                                          : QStringLiteral("white");
  // The values are matched by number and not by place: background, border, then text colour as %3,
  // although %3 comes before %2 in the string.
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %3; border-radius: 10px; border: %2; "
                     "padding: 0 8px; }")
          .arg(color.alpha() == 0 ? QStringLiteral("transparent") : color.name(QColor::HexArgb),
               border ? QStringLiteral("1px solid grey") : QStringLiteral("none"), text));
  // The owner is the panel. If a rebuild replaces the panel while a click is still waiting out the
  // time window, that click is dropped.
  const QPointer<QObject> guardOwner(owner);
  auto* context = &ctx;
  // A press handler replaces the click handler; onTap is then never used and may be null.
  if (onTapDown) {
    button->onTapDown = [context, connId, onTapDown, guardOwner](QPoint at) {
      bridge::spawn(checkClickTime(
                        *context, connId, [onTapDown, at] { onTapDown(at); }, guardOwner),
                    "click guard");
    };
  } else {
    QObject::connect(button, &QPushButton::clicked, button, [context, connId, onTap, guardOwner] {
      bridge::spawn(checkClickTime(*context, connId, onTap, guardOwner), "click guard");
    });
  }
  margin->addWidget(button);
  return wrap;
}

CmControlPanel::CmControlPanel(bridge::WindowContext& ctx, std::shared_ptr<Client> client,
                               QWidget* parent)
    : QWidget(parent), ctx_(ctx), client_(std::move(client)) {
  setObjectName(QStringLiteral("cm-control-panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(0);
  // Takes the free height above, so the buttons sit at the bottom of the card.
  column->addStretch();
  // The set of buttons is chosen once per panel. A client that is accepted or disconnects gets its
  // new buttons because the card builds a new panel.
  if (!client_->authorized) {
    buildRequest(column);
  } else if (client_->disconnected) {
    buildClosed(column);
  } else {
    buildConnected(column);
  }
}

namespace {

// The local conditions are tested first, so the backend is asked only for remote clients while
// elevation is on offer. A failed query counts as no.
bool canElevate(bridge::WindowContext& ctx, const Client& client) {
  auto* server = serverOf(ctx);
  if (!server || !server->showElevation() || client.type() != ClientType::remote) return false;
  try {
    return ctx.bind().cmCanElevate();
  } catch (const std::exception& error) {
    log(QStringLiteral("cm_can_elevate: ") + QString::fromUtf8(error.what()));
    return false;
  }
}

void minimizeWindow(bridge::WindowContext& ctx) { models::cmWindowHooks(ctx).callMinimizeWindow(); }

// The offer is withdrawn before the command goes out, since canElevate asks showElevation() for
// each new panel.
void elevate(bridge::WindowContext& ctx, int id) {
  if (auto* server = serverOf(ctx)) server->setShowElevation(false);
  bridge::spawn(ctx.bind().cmElevatePortable(id), "cm_elevate_portable");
}

// Without a server model no answer is sent.
void accept(bridge::WindowContext& ctx, const std::shared_ptr<Client>& client) {
  if (auto* server = serverOf(ctx)) server->sendLoginResponse(client, true);
}

// Either widget may be null. Two share the width equally; a single one takes all of it.
QWidget* row(QWidget* a, QWidget* b) {
  auto* line = new QWidget;
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (a) layout->addWidget(a, 1);
  if (b) layout->addWidget(b, 1);
  return line;
}

const QColor kRed(0xFFE53935);
const QColor kGreen(0xFF43A047);
const QColor kPurple(0xFF8E24AA);

// The removal has to finish before the count, or the client being closed would still be counted
// and the last one would never close the window. With one client left the count is 0 and the
// window closes; with two it is 1 and the window stays.
Task<void> closeIfNoneLeft(bridge::WindowContext* ctx, int id) {
  Task<void> removed = ctx->bind().cmRemoveDisconnectedConnection(id);
  co_await std::move(removed);
  Task<unsigned long long> count = ctx->bind().cmGetClientsLength();
  const unsigned long long left = co_await std::move(count);
  if (left == 0) models::cmWindowHooks(*ctx).callCloseWindow();
}

}  // namespace

void CmControlPanel::buildRequest(QVBoxLayout* column) {
  auto* server = serverOf(ctx_);
  // In password mode there is no Accept of either kind, only Cancel. If the server model is
  // missing, Accept is shown.
  const bool showAccept = !server || server->approveMode() != QLatin1String("password");
  auto& ctx = ctx_;
  const auto client = client_;
  if (showAccept && canElevate(ctx_, *client_)) {
    column->addWidget(buildButton(
        ctx_, client_->id, QStringLiteral("Accept and Elevate"), kGreen, QStringLiteral("security"),
        [&ctx, client] {
          accept(ctx, client);
          elevate(ctx, client->id);
          minimizeWindow(ctx);
        },
        this, false, QStringLiteral("accept_and_elevate_btn_tooltip")));
  }
  // Stays null in password mode, and row() then gives Cancel the full width.
  QWidget* acceptButton = nullptr;
  if (showAccept) {
    acceptButton = buildButton(
        ctx_, client_->id, QStringLiteral("Accept"), QColor::fromRgba(kAccentColor), {},
        [&ctx, client] {
          accept(ctx, client);
          minimizeWindow(ctx);
        },
        this);
  }
  // The transparent colour makes buildButton use the page's text colour for the label, and the
  // border marks its outline.
  auto* cancel = buildButton(
      ctx_, client_->id, QStringLiteral("Cancel"), Qt::transparent, {},
      [&ctx, client] {
        bridge::spawn(ctx.bind().cmCloseConnection(client->id), "cm_close_connection");
      },
      this, true);
  column->addWidget(row(acceptButton, cancel));
}

void CmControlPanel::buildClosed(QVBoxLayout* column) {
  auto* ctx = &ctx_;
  const int id = client_->id;
  column->addWidget(buildButton(
      ctx_, id, QStringLiteral("Close"), QColor::fromRgba(kAccentColor), {},
      [ctx, id] { bridge::spawn(closeIfNoneLeft(ctx, id), "close disconnected"); }, this));
}

void CmControlPanel::buildConnected(QVBoxLayout* column) {
  auto& ctx = ctx_;
  const auto client = client_;
  const int id = client_->id;
  // The blocks that follow are independent of each other, so several rows can stack up, and
  // Disconnect is added last in every case.
  if (client_->inVoiceCall) {
    // Works on the press and passes no click handler, because the menu opens at the point that was
    // pressed.
    auto* audio =
        buildButton(ctx_, id, QStringLiteral("Audio input"), QColor::fromRgba(kAccentColor),
                    QStringLiteral("call"), nullptr, this, false, {},
                    bridge::whileAlive(this, [this](QPoint at) { showAudioInputMenu(at); }));
    auto* stop = buildButton(
        ctx_, id, QStringLiteral("Stop voice call"), kRed, QStringLiteral("call_end"),
        [&ctx, id] { bridge::spawn(ctx.bind().cmCloseVoiceCall(id), "cm_close_voice_call"); },
        this);
    column->addWidget(row(audio, stop));
  }
  if (client_->incomingVoiceCall) {
    auto* yes = buildButton(
        ctx_, id, QStringLiteral("Accept"), QColor::fromRgba(kAccentColor), QStringLiteral("call"),
        [&ctx, id] { bridge::spawn(ctx.bind().cmHandleIncomingVoiceCall(id, true), "voice call"); },
        this);
    auto* no = buildButton(
        ctx_, id, QStringLiteral("Dismiss"), kRed, QStringLiteral("phone_disabled"),
        [&ctx, id] {
          bridge::spawn(ctx.bind().cmHandleIncomingVoiceCall(id, false), "voice call");
        },
        this);
    column->addWidget(row(yes, no));
  }
  if (client_->fromSwitch) {
    column->addWidget(buildButton(
        ctx_, id, QStringLiteral("Switch Sides"), kPurple, QStringLiteral("reply"),
        [&ctx, id] { bridge::spawn(ctx.bind().cmSwitchBack(id), "cm_switch_back"); }, this));
  }
  // The client is already accepted here, so this action only elevates and minimizes, unlike
  // "Accept and Elevate" in buildRequest.
  if (canElevate(ctx_, *client_)) {
    column->addWidget(buildButton(
        ctx_, id, QStringLiteral("Elevate"), QColor::fromRgba(kAccentColor),
        QStringLiteral("security"),
        [&ctx, id] {
          elevate(ctx, id);
          minimizeWindow(ctx);
        },
        this));
  }
  column->addWidget(buildButton(
      ctx_, id, QStringLiteral("Disconnect"), kRed, QStringLiteral("link_off"),
      [&ctx, client] {
        bridge::spawn(ctx.bind().cmCloseConnection(client->id), "cm_close_connection");
      },
      this));
}

namespace {

// The radio mark of an audio-input row: a ring in the row's ink, and inside
// it a dot in the accent colour for the current device.
class RadioMark : public QWidget {
 public:
  RadioMark(bool selected, QColor ink, QWidget* parent = nullptr)
      : QWidget(parent), selected_(selected), ink_(ink) {
    setFixedSize(14, 14);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = QColor::fromRgba(kAccentColor);
    // For the current device the ring takes the accent colour as well, not just the dot.
    p.setPen(QPen(selected_ ? accent : ink_, 1.5));
    p.setBrush(Qt::NoBrush);
    // Ring and dot share the centre (7, 7): 1.5 + 11 / 2 and 4 + 6 / 2. The 1.5 wide pen reaches
    // from 0.75 to 13.25 and so stays inside the 14 pixels.
    p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
    if (!selected_) return;
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(QRectF(4, 4, 6, 6));
  }

 private:
  bool selected_;
  QColor ink_;
};

constexpr int kAudioItemHeight = 18;
// Limits both the cut text and the label itself, so one long device name cannot widen the menu.
constexpr int kAudioNameWidth = 220;

// One device of the audio-input menu in the menu layer's colours: the mark
// and the name on one line, at most 220 wide, cut with "…".
QWidget* audioInputItem(bridge::WindowContext& ctx, const QString& name, bool current) {
  const MenuTextStyle style = MenuEntryBase::enabledStyle(ctx);
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(new RadioMark(current, style.color, row));
  // Created empty because the cut needs the metrics of the font that the menu style gives this
  // label.
  QLabel* label = menuLabel(QString(), style);
  label->setParent(row);
  label->setObjectName(QStringLiteral("audio-input-name"));
  label->setText(common::displayLine(name, QFontMetrics(label->font()), kAudioNameWidth));
  label->setMaximumWidth(kAudioNameWidth);
  layout->addWidget(label);
  auto* context = &ctx;
  auto* item = new PopupMenuItem(
      row,
      [context, name] {
        // Sends the full device name; the cut text in the label would not identify the device.
        bridge::spawn(common::setDevice(*context, name, true, true), "set audio input");
      },
      std::nullopt, kAudioItemHeight);
  item->setObjectName(QStringLiteral("audio-input-item"));
  item->setFixedHeight(kAudioItemHeight);
  return item;
}

// Asks for the devices first and builds the menu from the answer. The opener is the panel, which a
// rebuild may delete in the meantime; in that case nothing is shown.
Task<void> audioInputMenu(bridge::WindowContext* ctx, QPointer<QWidget> opener, QPoint at) {
  Task<common::AudioDevicesInfo> query = common::getDevicesInfo(*ctx, true, true);
  const common::AudioDevicesInfo info = co_await std::move(query);
  if (!opener) co_return;
  // An empty list brings up a message box instead of an empty menu, provided there is a hub to
  // show it.
  if (info.devices.isEmpty()) {
    auto hub = models::globalFFI(*ctx);
    if (hub) {
      common::msgBox(hub->sessionId().toString(QUuid::WithoutBraces),
                     QStringLiteral("custom-nocancel-info"), QStringLiteral("Prompt"),
                     QStringLiteral("no_audio_input_device_tip"), QString(), hub->dialogManager());
    }
    co_return;
  }
  std::vector<QWidget*> items;
  // The mark goes by name alone: no row is marked if the current device is not in the list, and
  // two devices of the same name are both marked.
  for (const auto& name : info.devices)
    items.push_back(audioInputItem(*ctx, name, name == info.current));
  QWidget* top = opener->window();
  // The menu is placed relative to the window. A press at (500, 300) on a window whose origin is
  // (400, 100) gives (100, 200), passed on as a 1 x 1 rectangle.
  const QPoint local = top->mapFromGlobal(at);
  Task<void> shown =
      showMenu(*ctx, opener, std::move(items),
               RelativeRect::fromRect(QRectF(local, QSizeF(1, 1)), QSizeF(top->size())), 8.0);
  co_await std::move(shown);
}

}  // namespace

void CmControlPanel::showAudioInputMenu(QPoint globalPos) {
  bridge::spawn(audioInputMenu(&ctx_, this, globalPos), "audio input menu");
}

// ---- card -----------------------------------------------------------------------------------

ConnectionCard::ConnectionCard(bridge::WindowContext& ctx, std::shared_ptr<Client> client,
                               QWidget* parent)
    : QWidget(parent), ctx_(ctx), client_(std::move(client)) {
  setObjectName(QStringLiteral("cm-card-") + QString::number(client_->id));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 4);
  column->setSpacing(0);
  // Built once and never replaced, because a new header would restart the elapsed count. It takes
  // place 0 in the column, which rebuild relies on.
  header_ = new CmHeader(ctx_, client_, this);
  column->addWidget(header_);
  // The card as context ends the connection when it is deleted. Without a server model the card
  // keeps the board and panel it starts with.
  if (auto* server = serverOf(ctx_))
    QObject::connect(server, &models::ServerModel::changed, this, [this] { rebuild(); });
  rebuild();
}

void ConnectionCard::rebuild() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  // Deleting a widget also takes it out of the layout, and deleting null does nothing, so a card
  // without a board needs no special case.
  delete board_;
  delete panel_;
  // A closed client or a file client gets no new board. The old pointer would then be left
  // dangling, and the next rebuild would delete it again.
  board_ = nullptr;
  if (PrivilegeBoard::shownFor(*client_)) {
    board_ = new PrivilegeBoard(ctx_, client_, this);
    // Place 1 is right below the header. The panel is appended afterwards and takes the remaining
    // height.
    column->insertWidget(1, board_);
  }
  panel_ = new CmControlPanel(ctx_, client_, this);
  column->addWidget(panel_, 1);
  // The ticker stops driving the header once the client has disconnected, so "Disconnected"
  // appears through this call.
  header_->refresh();
}

// The card has no parent yet; the caller takes it over.
QWidget* buildConnectionCard(bridge::WindowContext& ctx, std::shared_ptr<Client> client) {
  return new ConnectionCard(ctx, std::move(client));
}

}  // namespace tellmora::desktop
