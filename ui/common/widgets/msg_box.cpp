/*
 * Builds modal boxes out of a type string, a title and a text, and hands them to the window's
 * dialog manager. msgBox first clears the open dialogs, lets the rules code choose the buttons,
 * and passes showBox a builder that assembles body, buttons and Enter handler when the manager
 * asks for the widget. msgBoxCommon takes finished widgets instead, so it also has to settle who
 * owns them if no dialog was built. Button handlers act on the manager and the window through a
 * pointer and a reference, so both must outlive the dialogs. Nobody waits for a box's result:
 * effects happen in the handlers.
 */
#include "common/widgets/msg_box.h"

#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/connect.h"
#include "common/msgbox_rules.h"
#include "common/web_link.h"
#include "common/widgets/dialog.h"
#include "common/widgets/outside_text.h"
#include "common/widgets/widget_look.h"
#include "models/overlay_dialog_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace tellmora::common {

namespace {

// Logical pixels. The painting code scales the image by the device pixel ratio, so shapes are
// given in 0 to 50 coordinates on every screen.
constexpr int kIconSize = 50;

// The type icons, drawn as a filled shape with the glyph cut out.
class MsgBoxIconWidget : public QWidget {
 public:
  MsgBoxIconWidget(MsgBoxIcon icon, QColor color) : icon_(icon), color_(color) {
    setFixedSize(kIconSize, kIconSize);
    setObjectName(QStringLiteral("MsgBoxIcon"));
  }

 protected:
  // Paints into an image of its own rather than straight onto the widget, because the glyph is
  // made by erasing pixels. Erasing on the widget's surface would also wipe the background that
  // should show through the glyph.
  void paintEvent(QPaintEvent*) override {
    // At a ratio of 2 the image holds 100 x 100 pixels, while setDevicePixelRatio keeps the
    // painter's coordinates at 50 x 50.
    const qreal ratio = devicePixelRatioF();
    QImage image(QSize(kIconSize, kIconSize) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
      // The inner scope ends this painter before the image is drawn onto the widget below.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(color_);
      const qreal s = kIconSize;
      // With s = 50 the box starts at 4 and is 42 wide, so the disc covers 4 to 46 and leaves a
      // margin for antialiased edges.
      const QRectF box(s * 0.08, s * 0.08, s * 0.84, s * 0.84);
      if (icon_ == MsgBoxIcon::adminShield) {
        QPainterPath shield;
        shield.moveTo(s * 0.5, s * 0.06);
        shield.lineTo(s * 0.88, s * 0.2);
        shield.cubicTo(s * 0.88, s * 0.62, s * 0.7, s * 0.84, s * 0.5, s * 0.95);
        shield.cubicTo(s * 0.3, s * 0.84, s * 0.12, s * 0.62, s * 0.12, s * 0.2);
        shield.closeSubpath();
        p.drawPath(shield);
      } else if (icon_ == MsgBoxIcon::hourglass) {
        QPainterPath glass;
        glass.moveTo(s * 0.22, s * 0.08);
        glass.lineTo(s * 0.78, s * 0.08);
        glass.lineTo(s * 0.78, s * 0.22);
        glass.lineTo(s * 0.57, s * 0.5);
        glass.lineTo(s * 0.78, s * 0.78);
        glass.lineTo(s * 0.78, s * 0.92);
        glass.lineTo(s * 0.22, s * 0.92);
        glass.lineTo(s * 0.22, s * 0.78);
        glass.lineTo(s * 0.43, s * 0.5);
        glass.lineTo(s * 0.22, s * 0.22);
        glass.closeSubpath();
        p.drawPath(glass);
      } else {
        p.drawEllipse(box);
      }
      // From here on drawing makes pixels transparent. The black of the pen and brush never shows;
      // only the covered area matters.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      QPen cut(Qt::black, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      switch (icon_) {
        case MsgBoxIcon::cancel:
          p.setPen(cut);
          p.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
          p.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
          break;
        case MsgBoxIcon::checkCircle:
          p.setPen(cut);
          p.setBrush(Qt::NoBrush);
          p.drawPolyline(QPolygonF({QPointF(s * 0.3, s * 0.52), QPointF(s * 0.44, s * 0.66),
                                    QPointF(s * 0.71, s * 0.38)}));
          break;
        case MsgBoxIcon::info:
          p.setPen(cut);
          p.drawLine(QPointF(s * 0.5, s * 0.47), QPointF(s * 0.5, s * 0.7));
          // A point drawn with the round-capped pen becomes a dot as wide as the pen, 0.09 * 50 =
          // 4.5, which forms the dot of the "i".
          p.drawPoint(QPointF(s * 0.5, s * 0.32));
          break;
        case MsgBoxIcon::hourglass:
          p.setPen(Qt::NoPen);
          p.setBrush(Qt::black);
          // The cut-out triangle lies inside the upper bulb, from y = 10 to y = 21, above the
          // waist at y = 25.
          p.drawPolygon(QPolygonF({QPointF(s * 0.32, s * 0.2), QPointF(s * 0.68, s * 0.2),
                                   QPointF(s * 0.5, s * 0.42)}));
          break;
        case MsgBoxIcon::adminShield:
          p.setPen(cut);
          p.setBrush(Qt::NoBrush);
          p.drawPolyline(QPolygonF({QPointF(s * 0.34, s * 0.5), QPointF(s * 0.46, s * 0.62),
                                    QPointF(s * 0.67, s * 0.4)}));
          break;
        case MsgBoxIcon::none:
          break;
      }
    }
    QPainter(this).drawImage(QPointF(0, 0), image);
  }

 private:
  MsgBoxIcon icon_;
  QColor color_;
};

// Takes the task by value so that the coroutine frame owns it until it finishes; a reference would
// dangle once showBox returns. The answer is dropped.
bridge::Task<void> ignoreResult(bridge::Task<std::optional<bool>> shown) {
  auto result = std::move(shown);
  co_await std::move(result);
}

// Wraps the builder for the manager and leaves out the dialog scope, since the buttons close boxes
// through the manager. The task is spawned, so the call does not block until the user answers.
// msgBoxCommon checks its widgets straight after this returns and so relies on the builder having
// run by then, or not running at all.
void showBox(models::OverlayDialogManager& manager, std::function<QWidget*()> build,
             std::optional<QString> tag) {
  models::ShowOptions options;
  options.tag = std::move(tag);
  auto shown = manager.show<bool>(
      [build = std::move(build)](const models::DialogScope<bool>&) { return build(); }, options);
  bridge::spawn(ignoreResult(std::move(shown)), "show message box");
}

QLabel* titleLabel(bridge::WindowContext& window, const QString& title) {
  // An empty title skips the translation and stays empty, which msgboxContent tests to leave the
  // heading out.
  auto* label = new QLabel(title.isEmpty() ? QString() : look::text(window, title));
  label->setObjectName(QStringLiteral("MsgBoxTitle"));
  label->setTextFormat(Qt::PlainText);
  look::setText(label, 21);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

// The widget has no parent yet, so the caller must put it in a layout or delete it.
QWidget* msgboxIconView(const QString& type) {
  const MsgBoxIcon icon = msgboxIcon(type);
  if (icon == MsgBoxIcon::none) return nullptr;
  return new MsgBoxIconWidget(icon, QColor(msgboxColor(type)));
}

QLabel* createDialogContent(bridge::WindowContext& window, const QString& text) {
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("DialogContentText"));
  look::setText(label, 15);
  label->setWordWrap(true);
  // A span's position in this list doubles as its anchor in the rich text, so the list must not be
  // reordered or filtered between here and the click handler.
  const auto spans = splitLinks(text);
  const bool linked =
      std::any_of(spans.begin(), spans.end(), [](const TextSpan& s) { return s.isLink; });
  if (!linked) {
    setOutsideText(label, text);  // often the core's or a server's error
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
  }
  label->setTextFormat(Qt::RichText);
  label->setText(linkedRichText(spans, look::theme(window).primaryColor.name()));
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // QLabel emits linkActivated only while it does not open links itself; turning this on would
  // bypass the handler below.
  label->setOpenExternalLinks(false);
  // The handler keeps its own copy of the spans, because the local list is gone by the time of a
  // click. The window is held by reference and has to outlive the label.
  QObject::connect(label, &QLabel::linkActivated, label, [&window, spans](const QString& anchor) {
    bool ok = false;
    const auto index = static_cast<std::size_t>(anchor.toUInt(&ok));
    // toUInt returns 0 on failure, so without the ok test an anchor such as "javascript:x" would
    // pass for span 0. An index past the end or one of a plain span is ignored too.
    if (!ok || index >= spans.size() || !spans[index].isLink) return;
    openWebLink(window, linkTarget(spans[index].text));
  });
  return label;
}

QWidget* msgboxContent(bridge::WindowContext& window, const QString& type, const QString& title,
                       const QString& text) {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("MsgBoxContent"));
  auto* outer = new QVBoxLayout(body);
  outer->setContentsMargins(0, 0, 0, 12);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  // The 16 px gap belongs to the icon: a type without one gets its text flush with the left edge.
  if (QWidget* icon = msgboxIconView(type)) {
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(16);
  }
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  auto* heading = titleLabel(window, title);
  if (!heading->text().isEmpty()) {
    column->addWidget(heading);
    column->addSpacing(10);
  } else {
    // The label never entered a layout and so has no parent to free it.
    delete heading;
  }
  const Translator translate = [&window](const QString& key) { return look::text(window, key); };
  column->addWidget(createDialogContent(window, msgboxTranslateText(translate, text)));
  // The stretch of 1 against the icon's 0 gives the text all the remaining width, which the word
  // wrap needs.
  row->addLayout(column, 1);
  outer->addLayout(row);
  return body;
}

// The label is a translation key. The returned button has no parent, so the caller places it in a
// dialog or frees it.
QPushButton* dialogButton(bridge::WindowContext& window, const QString& label,
                          std::function<void()> action, DialogButtonOptions options) {
  auto* button = new QPushButton(look::text(window, label));
  button->setObjectName(options.isOutline ? QStringLiteral("OutlinedDialogButton")
                                          : QStringLiteral("DialogButton"));
  look::styleButton(button, options.isOutline);
  // A font takes the style sheet along in the same call. Without a font the sheet is set alone,
  // and only if it is not empty, since an empty string would clear a sheet already on the button.
  if (options.style)
    look::setOwnFont(button, *options.style, options.buttonStyle);
  else if (!options.buttonStyle.isEmpty())
    button->setStyleSheet(options.buttonStyle);
  if (!options.icon.isNull()) button->setIcon(options.icon);
  // Calling an empty std::function throws, so a button without an action is disabled and also gets
  // no click handler.
  button->setEnabled(static_cast<bool>(action));
  if (action) {
    QObject::connect(button, &QPushButton::clicked, button,
                     [action = std::move(action)] { action(); });
  }
  return button;
}

ReconnectCountdownButton::ReconnectCountdownButton(bridge::WindowContext& window,
                                                   const QString& labelKey,
                                                   std::function<void()> action, int seconds,
                                                   QWidget* parent)
    : QPushButton(parent),
      label_(look::text(window, labelKey)),
      action_(std::move(action)),
      seconds_(std::max(0, seconds)) {
  setObjectName(QStringLiteral("ReconnectButton"));
  look::styleButton(this, true);
  connect(this, &QPushButton::clicked, this, [this] {
    // Runs a copy, because the action may call dropAction on this very button. That replaces
    // action_, and without the copy it would destroy the function while it is running.
    if (auto run = action_) run();
  });
  // The timer stops one tick after reaching 0. Starting at 3, the ticks show 2, 1 and 0, and the
  // fourth only cancels; starting at 0, the first tick cancels.
  timer_ = window.clock().periodic(1000, this, [this] {
    if (seconds_ > 0) {
      --seconds_;
      render();
    } else {
      timer_.cancel();
    }
  });
  render();
}

void ReconnectCountdownButton::setAction(std::function<void()> action) {
  action_ = std::move(action);
  render();
}

void ReconnectCountdownButton::dropAction() { setAction(nullptr); }

// Sets text and enabled state together, so each change of seconds_ or action_ has to be followed
// by a call to this.
void ReconnectCountdownButton::render() {
  setText(label_ + QStringLiteral(" (") + QString::number(seconds_) + QStringLiteral("s)"));
  setEnabled(static_cast<bool>(action_));
}

void msgBox(const QString& sessionId, const QString& type, const QString& title,
            const QString& text, const QString& link, models::OverlayDialogManager& dialogManager,
            MsgBoxOptions options) {
  // Runs before the new box is shown; a later call would dismiss that box as well.
  dialogManager.dismissAll();
  const MsgBoxLayout layout = msgBoxLayout({.type = type,
                                            .title = title,
                                            .link = link,
                                            .hasCancel = options.hasCancel,
                                            .hasReconnect = static_cast<bool>(options.reconnect),
                                            .reconnectTimeout = options.reconnectTimeout});
  bridge::WindowContext& window = dialogManager.window();
  // The closures below capture by copy. A pointer is copied as such, whereas capturing the
  // reference parameter that way would copy the manager itself.
  models::OverlayDialogManager* manager = &dialogManager;
  // The buttons live in the manager's dialog: they go before the manager does.
  const auto submit = [manager, type, &window] {
    manager->dismissAll();
    const bool portForward = window.desktopType() == bridge::DesktopType::portForward;
    if (!type.contains(QLatin1String("custom")) && !portForward) {
      // The window's action may be unset, so it is tested first.
      if (auto close = windowActions(window).closeConnection) close(std::nullopt);
    }
  };
  const auto cancel = [manager] { manager->dismissAll(); };

  // Strings, options and layout are copied into the builder, so it does not depend on this call's
  // arguments staying alive.
  auto build = [=, &window]() -> QWidget* {
    std::vector<QWidget*> buttons;
    for (const MsgBoxButton kind : layout.buttons) {
      switch (kind) {
        case MsgBoxButton::jumpLink:
          buttons.push_back(dialogButton(window, QStringLiteral("JumpLink"),
                                         [&window, link] { openWebLink(window, link); }));
          break;
        case MsgBoxButton::reconnect: {
          // Created without an action because the action needs a pointer to the finished button;
          // setAction then enables it.
          auto* button = new ReconnectCountdownButton(window, QStringLiteral("Reconnect"), nullptr,
                                                      options.reconnectTimeout.value_or(0));
          button->setAction([guard = QPointer<ReconnectCountdownButton>(button),
                             reconnect = options.reconnect, manager, sessionId] {
            // Disabled for good before the reconnect starts.
            if (guard) guard->dropAction();
            // The button's click handler runs a copy of this closure, so the captures used here
            // survive the dropAction above. The box itself is not dismissed.
            reconnect(*manager, sessionId, false);
          });
          buttons.push_back(button);
          break;
        }
        case MsgBoxButton::close:
          buttons.push_back(dialogButton(window, QStringLiteral("Close"), cancel));
          break;
        case MsgBoxButton::cancel:
          buttons.push_back(
              dialogButton(window, QStringLiteral("Cancel"), cancel, {.isOutline = true}));
          break;
        case MsgBoxButton::ok:
          buttons.push_back(dialogButton(window, QStringLiteral("OK"), submit));
          break;
      }
    }
    AlertDialogFields fields;
    fields.content = msgboxContent(window, type, title, text);
    fields.actions = std::move(buttons);
    fields.contentMaxWidth = 500;
    // Without an "OK" button no submit handler is set, so Enter cannot trigger what the box does
    // not offer.
    if (layout.submitOnEnter) fields.onSubmit = submit;
    return new CustomAlertDialog(window, std::move(fields));
  };
  // For session S, type error, title T, text X and no link the tag is "S-error-T-X-".
  showBox(dialogManager, std::move(build), msgBoxTag(sessionId, type, title, text, link));
}

void msgBoxCommon(models::OverlayDialogManager& dialogManager, const QString& title,
                  QWidget* content, std::vector<QWidget*> buttons) {
  bridge::WindowContext& window = dialogManager.window();
  // Ownership passes to the dialog; without an overlay nothing takes them.
  auto pending = std::make_shared<std::pair<QPointer<QWidget>, std::vector<QPointer<QWidget>>>>();
  // Shared between the builder and this function, so that both see the same widgets. The QPointers
  // turn null if a widget is destroyed in the meantime.
  pending->first = content;
  for (QWidget* b : buttons) pending->second.emplace_back(b);
  auto build = [&window, title, pending]() -> QWidget* {
    AlertDialogFields fields;
    fields.title = titleLabel(window, title);
    fields.content = pending->first;
    for (const auto& b : pending->second) {
      // A button destroyed before the builder runs is left out rather than passed on as null.
      if (b) fields.actions.push_back(b);
    }
    fields.contentMaxWidth = 500;
    return new CustomAlertDialog(window, std::move(fields));
  };
  showBox(dialogManager, std::move(build), std::nullopt);
  // A parent means that a dialog has adopted the widget. One still without a parent was not taken
  // and would leak, so it is deleted here; this is why callers must not touch the widgets after a
  // failed show.
  if (pending->first && !pending->first->parent()) delete pending->first;
  for (const auto& b : pending->second) {
    if (b && !b->parent()) delete b;
  }
}

}  // namespace tellmora::common
