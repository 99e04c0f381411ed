/*
 * Supplies the parts that settings tabs are made of: option check boxes, radios, cards, rows,
 * links, the unlock card and the scrolling tab itself. A check box is split into a presenter,
 * which reads and writes the option and publishes the value to show, and a widget that follows it.
 * A click only asks for a change; what is shown comes from the value read back or, for a radio,
 * from the owner's rebuild. A tab's rebuild() replaces the whole content and has the subclass fill
 * it through build().
 */
#include "desktop/pages/settings_controls.h"

#include "bridge/alive.h"
#include "bridge/core_errors.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/connect.h"
#include "common/option_rules.h"
#include "common/theme_style.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "common/widgets/settings_dialogs.h"
#include "common/widgets/toast.h"
#include "common/widgets/widget_look.h"
#include "desktop/pages/set_password_dialog.h"
#include "desktop/widgets/icons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tellmora::desktop {

using bridge::Task;

namespace {
Q_LOGGING_CATEGORY(lcSettings, "tellmora.settings", QtInfoMsg)

void greyLabel(bridge::WindowContext& ctx, QLabel* label, bool enabled) {
  const auto colour = common::disabledTextColor(ctx, enabled);
  // Without a colour the style sheet is emptied, so the label goes back to the colour it inherits.
  label->setStyleSheet(colour ? QStringLiteral("color: %1;").arg(common::look::css(*colour))
                              : QString());
}

}  // namespace

// Deletes later rather than now, because the call can come from a handler of a widget inside the
// old one, such as a control whose change rebuilds the tab. Taking the parent away removes it from
// layouts and child lookups at once.
void retire(QWidget* old) {
  old->hide();
  old->setParent(nullptr);
  old->deleteLater();
}

void logCoreFailure(const char* what, const std::exception_ptr& error) {
  qCWarning(lcSettings).noquote() << QStringLiteral("[Settings] ") + QString::fromUtf8(what) +
                                         QStringLiteral(" failed: ") +
                                         bridge::describe_error(error);
}

// The log gets the reason, the user only the translated "Failed" and the option's key.
void reportOptionWriteFailure(bridge::WindowContext& ctx, const QString& key,
                              const std::exception_ptr& error) {
  const QString reason = bridge::describe_error(error);
  qCWarning(lcSettings).noquote()
      << QStringLiteral("[Settings] writing \"%1\" failed: %2").arg(key, reason);
  common::showToast(ctx,
                    common::translate(ctx, QStringLiteral("Failed")) + QStringLiteral(": ") + key);
}

OptionCheckBoxPresenter::OptionCheckBoxPresenter(bridge::WindowContext& ctx, QString key,
                                                 OptionCheckBoxOptions options)
    : ctx_(ctx), key_(std::move(key)), options_(std::move(options)) {
  // A fake value wins over the rest: the box cannot be tapped and shows that value as it is,
  // without applying reverse.
  effectiveEnabled_ = options_.fakeValue ? false : options_.enabled;
  // Being fixed blocks taps through active_ but does not enter effectiveEnabled_. If the query
  // fails, the option counts as not fixed.
  const bool fixed = bridge::orLog("[Settings] main_is_option_fixed", false,
                                   [&] { return common::isOptionFixed(ctx_, key_); });
  active_ = effectiveEnabled_ && !fixed;
  const bool value = read();
  shown_.set(options_.fakeValue ? *options_.fakeValue : (options_.reverse ? !value : value));
}

// Returns the stored value, before any reversal. An own getter comes first, then the server or the
// local option. A failure is logged and gives false, which a reversed box shows as checked.
bool OptionCheckBoxPresenter::read() {
  return bridge::orLog("[Settings] reading a boolean option", false, [&] {
    if (options_.optGetter) return options_.optGetter();
    return options_.isServer ? common::mainGetBoolOptionSync(ctx_, key_)
                             : common::mainGetLocalBoolOptionSync(ctx_, key_);
  });
}

// Asks for the opposite of what is shown. shown_ changes only after the write, so a second tap
// before that asks for the same value again.
void OptionCheckBoxPresenter::tap() {
  if (!active_) return;
  bridge::spawn(change(!shown_.value()), "option check box");
}

// Example with reverse: stored true shows as unchecked. A tap asks for newShown true, so false is
// written; reading back false shows the box as checked. The update callback gets the stored false,
// not the shown true.
Task<void> OptionCheckBoxPresenter::change(bool newShown) {
  bridge::WindowContext& ctx = ctx_;
  const QString key = key_;
  const bool stored = options_.reverse ? !newShown : newShown;
  std::exception_ptr failure;
  try {
    Task<void> write =
        bridge::alive(this, options_.optSetter  ? options_.optSetter(key, stored)
                            : options_.isServer ? common::mainSetBoolOption(ctx, key, stored)
                                                : common::mainSetLocalBoolOption(ctx, key, stored));
    co_await std::move(write);
  } catch (...) {
    // Only kept here, so that success and failure both go on to the reading below.
    failure = std::current_exception();
  }
  if (failure) reportOptionWriteFailure(ctx, key, failure);
  // Read back rather than assumed: if the write failed or the core kept the old value, the box
  // shows what is really stored.
  const bool value = read();
  shown_.set(options_.reverse ? !value : value);
  if (options_.update) options_.update(value);
}

OptionCheckBox::OptionCheckBox(bridge::WindowContext& ctx, const QString& label, const QString& key,
                               OptionCheckBoxOptions options, QWidget* parent)
    : QWidget(parent),
      presenter_(std::make_unique<OptionCheckBoxPresenter>(ctx, key, std::move(options))) {
  setObjectName(QStringLiteral("option-") + key);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 0, 0);
  row->setSpacing(5);
  box_ = new QCheckBox(this);
  box_->setEnabled(presenter_->active());
  label_ = new QLabel(common::translate(ctx, label), this);
  label_->setWordWrap(true);
  greyLabel(ctx, label_, !presenter_->labelGreyed());
  row->addWidget(box_);
  row->addWidget(label_, 1);
  showValue();
  // By the time clicked arrives, QCheckBox has toggled itself; showValue() undoes that before the
  // change is requested. setChecked() does not emit clicked, so this does not loop.
  connect(box_, &QCheckBox::clicked, this, [this] {
    showValue();  // the box follows the core, not the click
    presenter_->tap();
  });
  connect(&presenter_->shownValue(), &ObservableNotifier::changed, this, [this] { showValue(); });
}

// An accepted press makes Qt deliver the release to this widget as well; an ignored one would pass
// both to the parent.
void OptionCheckBox::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Makes the label and the empty part of the row work like the box. Letting go outside the row
// cancels the tap.
void OptionCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    presenter_->tap();
  QWidget::mouseReleaseEvent(event);
}

void OptionCheckBox::showValue() { box_->setChecked(presenter_->shown()); }

// Takes over the children by giving them the card as parent and skips null entries, so optional
// rows can be passed as null. The widget returned has no parent yet; the caller has to place it.
QWidget* settingsCard(bridge::WindowContext& ctx, const QString& title,
                      const std::vector<QWidget*>& children) {
  auto* outer = new QWidget;
  auto* outerRow = new QHBoxLayout(outer);
  outerRow->setContentsMargins(15, 15, 0, 0);
  auto* card = new QFrame(outer);
  card->setObjectName(QStringLiteral("settings-card-") + title);
  card->setProperty(kThemeRoleProperty, QStringLiteral("card"));
  card->setMaximumWidth(540);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(4);
  auto* heading = new QLabel(common::translate(ctx, title), card);
  heading->setObjectName(QStringLiteral("settings-card-title"));
  heading->setContentsMargins(15, 0, 15, 0);
  common::look::setText(heading, 20);
  column->addWidget(heading);
  for (QWidget* child : children) {
    if (!child) continue;
    child->setParent(card);
    // Replaces margins set on the child widget itself. Those of the child's own layout remain and
    // add to these.
    child->setContentsMargins(0, 0, 15, 0);
    column->addWidget(child);
  }
  outerRow->addWidget(card, 1);
  outerRow->addStretch(0);
  return outer;
}

SettingsRadio::SettingsRadio(bridge::WindowContext& ctx, const QString& value,
                             const QString& groupValue, const QString& label,
                             std::function<void(const QString&)> onChanged, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("radio-") + value);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 0, 0);
  radio_ = new QRadioButton(this);
  // The owner's group value decides which radio is chosen, not Qt. Without exclusivity each click
  // toggles the button, even a checked one, and the handler below turns it back.
  radio_->setAutoExclusive(false);
  radio_->setChecked(value == groupValue);
  // Without a handler the radio is for display only: disabled, with a grey label.
  radio_->setEnabled(static_cast<bool>(onChanged_));
  auto* text = new QLabel(common::translate(ctx, label), this);
  common::look::setText(text, 15);
  if (!onChanged_) greyLabel(ctx, text, false);
  row->addWidget(radio_);
  row->addWidget(text, 1);
  connect(radio_, &QRadioButton::clicked, this, [this] {
    radio_->setChecked(!radio_->isChecked());  // the owner rebuilds with the new group value
    choose();
  });
}

void SettingsRadio::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SettingsRadio::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) choose();
  QWidget::mouseReleaseEvent(event);
}

// Runs for the value already chosen too, so the owner's handler has to cope with an unchanged
// value.
void SettingsRadio::choose() {
  if (onChanged_) onChanged_(value_);
}

QPushButton* settingsButton(bridge::WindowContext& ctx, const QString& label,
                            std::function<void()> onPressed, SettingsButtonOptions options) {
  auto* button = new QPushButton(common::translate(ctx, label));
  button->setObjectName(QStringLiteral("settings-button-") + label);
  button->setEnabled(options.enabled);
  if (!options.styleSheet.isEmpty()) button->setStyleSheet(options.styleSheet);
  if (!options.tip.isEmpty()) button->setToolTip(common::translate(ctx, options.tip));
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // With the button as context object the callback goes when the button does. An empty function
  // gives a button that does nothing.
  QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
  return button;
}

QWidget* indented(QWidget* child, int start, bool fill) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(start, 0, 0, 0);
  child->setParent(box);
  row->addWidget(child, fill ? 1 : 0);
  // Without fill, this stretch takes the spare width and keeps the child at the left.
  if (!fill) row->addStretch(1);
  return box;
}

LinkLabel::LinkLabel(const QString& text, std::function<void()> onTap, QWidget* parent)
    : QLabel(text, parent), onTap_(std::move(onTap)) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  // Without a handler the label is ordinary wrapped text, with no underline or hand cursor, and
  // its mouse events go to QLabel.
  if (onTap_) {
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setStyleSheet(QStringLiteral("QLabel { text-decoration: underline; }"));
    setCursor(Qt::PointingHandCursor);
  }
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  if (onTap_)
    event->accept();
  else
    QLabel::mousePressEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left release inside the label is a tap, and it is consumed here; pressing and then
  // dragging off cancels it.
  if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    onTap_();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

QWidget* subLabeledWidget(bridge::WindowContext& ctx, const QString& label, QWidget* child,
                          bool enabled) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(48, 0, 0, 0);
  row->setSpacing(10);
  auto* text = new QLabel(common::translate(ctx, label) + QStringLiteral(": "), box);
  // Only the label reflects `enabled`; the state of the child is left to the caller.
  greyLabel(ctx, text, enabled);
  row->addWidget(text);
  child->setParent(box);
  row->addWidget(child);
  row->addStretch(1);
  return box;
}

QWidget* subButton(bridge::WindowContext& ctx, bool enabled) {
  // The click comes after this function has returned, so the handler keeps the address of the
  // context, which has to outlive the button.
  auto* ctxp = &ctx;
  auto* button =
      settingsButton(ctx, QStringLiteral("Set permanent password"),
                     [ctxp] { bridge::spawn(setPasswordDialog(*ctxp), "set password dialog"); },
                     {.enabled = enabled});
  button->setObjectName(QStringLiteral("settings-set-permanent-password"));
  return indented(button, 48);
}

// Two ways to unlock: if a PIN is set and not disabled, its dialog is handed onUnlock and this
// task ends without waiting for the answer. Otherwise the core's super-user check decides, and a
// denial leaves onUnlock uncalled. A PIN that cannot be read counts as none and leads to that
// check.
Task<void> unlockSettings(bridge::WindowContext& ctx, std::function<void()> onUnlock) {
  const QString pin = bridge::orLog("[Settings] main_get_unlock_pin", QString(),
                                    [&] { return ctx.bind().mainGetUnlockPin(); });
  if (!pin.isEmpty() && !common::isUnlockPinDisabled(ctx)) {
    common::checkUnlockPinDialog(ctx, pin, std::move(onUnlock));
    co_return;
  }
  Task<bool> asked = callMainCheckSuperUserPermission(ctx);
  const bool granted = co_await std::move(asked);
  if (granted && onUnlock) onUnlock();
}

// Shows while `locked` is true. The card does not change the flag itself: it hides once the flag
// is cleared elsewhere and the change is signalled.
LockCard::LockCard(bridge::WindowContext& ctx, Observable<bool>& locked, const QString& label,
                   std::function<void()> onUnlock, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("settings-lock"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(15, 10, 0, 0);
  auto* card = new QFrame(this);
  card->setProperty(kThemeRoleProperty, QStringLiteral("card"));
  card->setMaximumWidth(540);
  auto* inner = new QHBoxLayout(card);
  button_ = new QPushButton(common::translate(ctx, label), card);
  button_->setObjectName(QStringLiteral("settings-unlock"));
  button_->setFixedHeight(25);
  button_->setIcon(icon(QStringLiteral("security"), QColor(Qt::white), 20));
  inner->addStretch(1);
  inner->addWidget(button_);
  inner->addStretch(1);
  row->addWidget(card, 1);
  row->addStretch(0);
  auto* ctxp = &ctx;
  connect(button_, &QPushButton::clicked, this,
          [ctxp, onUnlock] { bridge::spawn(unlockSettings(*ctxp, onUnlock), "unlock settings"); });
  setVisible(locked.value());
  // The flag is not owned by the card, so it is held in a QPointer, which turns null if the flag
  // is destroyed.
  const QPointer<Observable<bool>> flag(&locked);
  connect(&locked, &ObservableNotifier::changed, this, [this, flag] {
    if (flag) setVisible(flag->value());
  });
}

// Leaves the content empty, since build() is virtual and not yet available here; the subclass
// calls rebuild() in its own constructor.
SettingsTabView::SettingsTabView(bridge::WindowContext& ctx, QWidget* parent)
    : QScrollArea(parent), ctx_(ctx) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
}

void SettingsTabView::rebuild() {
  // The new content is scrolled as far as the old one was, so the control
  // just used (and what it revealed below it) stays where the user sees it.
  const int scrolled = verticalScrollBar()->value();
  // takeWidget() gives the old content back undeleted. setWidget() would delete it on the spot,
  // possibly while one of its controls is still handling the click that led here.
  if (QWidget* old = takeWidget()) retire(old);
  auto* content = new QWidget;
  content->setProperty(kThemeRoleProperty, QStringLiteral("page"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 15);
  column->setSpacing(0);
  build(column);
  // Takes the spare height, so a short tab stays at the top.
  column->addStretch(1);
  // Comes after build(), so that the area measures finished content; the scroll position set below
  // needs that range.
  setWidget(content);
  content_ = content;
  ++builds_;
  // setWidget() sized the content and set the scroll range already.
  if (scrolled > 0) verticalScrollBar()->setValue(scrolled);
}

}  // namespace tellmora::desktop
