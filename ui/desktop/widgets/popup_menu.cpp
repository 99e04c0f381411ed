/*
 * Turns shared menu entries into row widgets and carries a tap on a row back to the entry's action
 * or setter. An entry's build() wraps a row in a PopupMenuItem, and the row holds a shared pointer
 * to its entry, so the two can be used independently of who made them. State lives in the entry's
 * observables: rows listen to them and redraw, and a tap changes a switch through setOption rather
 * than through the box. A tap first tries to close the menu, which may take the row with it, and
 * only then acts, through a local copy of the entry pointer.
 */
#include "desktop/widgets/popup_menu.h"

#include "bridge/spawn.h"
#include "common/option_rules.h"
#include "common/plain_text.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/material_mod_popup_menu.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace tellmora::desktop {

using bridge::Task;

// The switch has no default branch, so a compiler can warn when an enumerator is added without a
// text. A value outside the enumerators ends at the null string below it.
QString switchTypeText(SwitchType type) {
  switch (type) {
    case SwitchType::scheckbox:
      return QStringLiteral("SwitchType.scheckbox");
  }
  return {};
}

QLabel* menuLabel(const QString& text, const MenuTextStyle& style) {
  // Entries may name outside things (displays, devices, books): one safe line.
  auto* label = new QLabel(common::displayLine(text));
  // QLabel guesses the format by default, so a name that looks like markup would otherwise be
  // rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  // With an invalid colour no colour rule is written at all, which lets the label inherit the one
  // around it.
  const QString colour = style.color.isValid()
                             ? QStringLiteral("color: %1;").arg(common::look::css(style.color))
                             : QString();
  // The label covers part of its row, so its background stays transparent for the row's hover fill
  // to show through.
  common::look::setText(label, style.size, style.weight,
                        colour + QStringLiteral(" background: transparent;"));
  return label;
}

MenuTextStyle MenuEntryBase::enabledStyle(bridge::WindowContext& window) {
  // Always a colour: icons drawn in it (trailing stars) have no sheet to inherit from.
  const ThemeData& theme = common::look::theme(window);
  return {common::look::textInk(theme, theme.text.titleLarge), 14, QFont::Normal};
}

MenuTextStyle MenuEntryBase::disabledStyle() {
  return {QColor::fromRgba(0xFF9E9E9E), 14, QFont::Normal};
}

// The dismiss callback depends on the close: without dismissOnClicked, outside a menu, or in a
// menu that cannot pop, the method returns before reaching it. Callers hold their own shared
// pointer to the entry, because pop() may release the widgets that kept it alive and options_ is
// still read afterwards.
void MenuEntryBase::tryPop(QWidget* from) {
  if (!options_.dismissOnClicked) return;
  PopupMenu* menu = PopupMenu::of(from);
  if (!menu || !menu->canPop()) return;
  menu->pop();
  if (auto callback = options_.dismissCallback) callback();
}

namespace {

// A flat row that reports hover by a light fill; a tap is a press and a
// release of the left button over it.
class FlatRow : public QWidget {
 public:
  // The hover colour is read from the theme once, so a row keeps it for its lifetime. With a
  // boxWidth the row is fixed in both directions; without one its width follows the layout and
  // only the height is fixed.
  FlatRow(bridge::WindowContext& window, const MenuConfig& config)
      : hover_(common::look::theme(window).hoverColor) {
    setAttribute(Qt::WA_Hover);
    setFixedHeight(config.height);
    if (config.boxWidth) setFixedWidth(*config.boxWidth);
    setSizePolicy(config.boxWidth ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                  QSizePolicy::Fixed);
  }

 protected:
  // False leaves the tap to the item around the row.
  virtual bool takesTaps() const { return isEnabled(); }
  virtual void onTap() = 0;

  void paintEvent(QPaintEvent*) override {
    // The fill is drawn only for a row that would take the tap, so a row that passes taps on gives
    // no hover feedback of its own.
    if (!takesTaps() || !underMouse()) return;
    QPainter p(this);
    p.fillRect(rect(), hover_);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* event) override {
    // An ignored mouse event goes on to the parent widget in Qt. That is how a disabled row hands
    // its tap to the item around it, which closes the menu.
    if (!takesTaps() || event->button() != Qt::LeftButton) {
      event->ignore();
      return;
    }
    pressed_ = true;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Only a release that follows an accepted press counts. Others are passed on, just as their
    // press was.
    if (!pressed_) {
      event->ignore();
      return;
    }
    // Cleared before onTap(), since the tap may close the menu and this row with it; no member is
    // touched after that call.
    pressed_ = false;
    event->accept();
    // Qt sends the release to the widget that took the press, even when the pointer has left it.
    // The rectangle test makes dragging off the row a way to cancel: on a row 150 x 20, a release
    // at (160, 10) does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap();
  }

 private:
  QColor hover_;
  bool pressed_ = false;
};

// The small check box of a switch row: the accent fill with a white tick
// while on, a grey outline while off.
class MenuCheckBox : public QAbstractButton {
 public:
  static constexpr int kBox = 14;  // the toolkit's 18 at 0.8

  MenuCheckBox(QColor accent, QWidget* parent = nullptr)
      : QAbstractButton(parent), accent_(std::move(accent)) {
    setObjectName(QStringLiteral("MenuCheckBox"));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }
  // The 14 box plus 4 gives 18 x 18, which leaves 2 around the box when the button has its hinted
  // size.
  QSize sizeHint() const override { return {kBox + 4, kBox + 4}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred in whatever size the layout gives. At 18 x 18 the offset is (18 - 14) / 2 = 2, so
    // the box runs from 2 to 16 both ways.
    const QRectF box(QPointF((width() - kBox) / 2.0, (height() - kBox) / 2.0), QSizeF(kBox, kBox));
    if (isChecked()) {
      p.setPen(Qt::NoPen);
      p.setBrush(isEnabled() ? accent_ : QColor::fromRgba(0xFFBDBDBD));
      p.drawRoundedRect(box, 2, 2);
      QPainterPath tick;
      // For a box from 2 to 16 the tick goes from (5, 9) down to (8, 12.5) and up to (13.5, 5.5).
      tick.moveTo(box.left() + 3, box.center().y());
      tick.lineTo(box.left() + 6, box.bottom() - 3.5);
      tick.lineTo(box.right() - 2.5, box.top() + 3.5);
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
    } else {
      p.setPen(QPen(isEnabled() ? QColor::fromRgba(0x8A000000) : QColor::fromRgba(0x61000000), 2));
      p.setBrush(Qt::NoBrush);
      // A pen 2 wide paints 1 to each side of its path. Moving the path in by 1 keeps the
      // outline's outer edge on the same 14 box that the checked fill covers.
      p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    }
  }

 private:
  QColor accent_;
};

// The button of a MenuEntryButton: made again when its `enabled` changes.
class MenuButtonArea : public FlatRow {
 public:
  // Needs an entry whose enabled() is set, since the connection below dereferences it;
  // buildChild() sees to that. The row is the connection's context object, so the connection ends
  // with the row even when the entry lives on.
  MenuButtonArea(bridge::WindowContext& window, const MenuConfig& config,
                 std::shared_ptr<MenuEntryButton> entry)
      : FlatRow(window, config), window_(window), entry_(std::move(entry)) {
    setObjectName(QStringLiteral("MenuEntryButton"));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(entry_->padding());
    row_->setSpacing(0);
    render();
    QObject::connect(entry_->enabled().get(), &ObservableNotifier::changed, this,
                     [this] { render(); });
  }

 protected:
  void onTap() override {
    // The tap may close the menu and with it this row: keep the entry.
    const auto entry = entry_;
    // From here on the row may be gone, so what follows goes through the local entry and not
    // through a member. An entry without an action is allowed and just closes the menu when it is
    // set to.
    entry->tryPop(this);
    if (auto pressed = entry->onPressed()) pressed();
  }

 private:
  // Runs once at construction and again at each change of `enabled`. The child is built anew
  // because its style is handed to the builder as a value and would not follow the change by
  // itself.
  void render() {
    const bool enabled = entry_->isEnabled();
    // This also decides whether the row takes taps, since takesTaps() of the base class asks
    // isEnabled().
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (child_) {
      // Later: the old child may be what reported the change.
      row_->removeWidget(child_);
      child_->hide();
      child_->deleteLater();
    }
    const auto& builder = entry_->childBuilder();
    // A missing builder, or one that returns null, leaves the row empty but still tappable. The
    // QPointer then holds null, so the next render has nothing to remove.
    child_ = builder ? builder(enabled ? MenuEntryBase::enabledStyle(window_)
                                       : MenuEntryBase::disabledStyle())
                     : nullptr;
    if (child_) row_->addWidget(child_, 1, Qt::AlignLeading | Qt::AlignVCenter);
    update();
  }

  bridge::WindowContext& window_;
  std::shared_ptr<MenuEntryButton> entry_;
  QHBoxLayout* row_;
  QPointer<QWidget> child_;
};

}  // namespace

MenuEntryButton::MenuEntryButton(ChildBuilder childBuilder, std::function<void()> onPressed,
                                 MenuEntryOptions options)
    : MenuEntryBase(std::move(options)),
      childBuilder_(std::move(childBuilder)),
      onPressed_(std::move(onPressed)) {}

std::vector<QWidget*> MenuEntryButton::build(bridge::WindowContext& window,
                                             const MenuConfig& config) {
  return {new PopupMenuItem(buildChild(window, config), nullptr, QMargins(), config.height)};
}

QWidget* MenuEntryButton::buildChild(bridge::WindowContext& window, const MenuConfig& config) {
  // An entry made without `enabled` gets an observable that is true. It is stored in the entry, so
  // a second build shares it and the button can connect to it without a null check.
  if (!options_.enabled) options_.enabled = std::make_shared<BoolObservable>(true);
  // shared_from_this() throws unless a shared_ptr already owns the entry, so entries have to be
  // made with make_shared or the helpers here.
  auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
  return new MenuButtonArea(window, config, std::move(self));
}

std::shared_ptr<MenuEntryButton> menuEntryText(const QString& text, std::function<void()> onPressed,
                                               MenuEntryOptions options) {
  // The text is captured by value because the builder runs again whenever the button is rendered,
  // long after the caller's string may be gone.
  return std::make_shared<MenuEntryButton>(
      [text](const MenuTextStyle& style) { return menuLabel(text, style); }, std::move(onPressed),
      std::move(options));
}

std::vector<QWidget*> MenuEntryDivider::build(bridge::WindowContext&, const MenuConfig& config) {
  return {new PopupMenuDivider(config.dividerHeight)};
}

// ---- switches -------------------------------------------------------------------

namespace {

// Two ways lead to setOption(): a tap on the row, and a click on the box, which handles its own
// mouse events. Unlike a button's row this one is not disabled as a widget; whether it takes taps
// is settled in tappable_ at construction, while the box follows `enabled` as it changes.
class SwitchRow : public FlatRow {
 public:
  // Between the label and the box, as between a row's icon and its text,
  // also when the menu is only as wide as its content.
  static constexpr int kLabelGap = 10;

  // entry_ is declared before tappable_ and so is initialised first. That order matters, because
  // the parameter has been moved from by the time isEnabled() is asked. The entry's textStyle must
  // already be set, which build() does.
  SwitchRow(bridge::WindowContext& window, const MenuConfig& config,
            std::shared_ptr<MenuEntrySwitchBase> entry, QMargins padding)
      : FlatRow(window, config), entry_(std::move(entry)), tappable_(entry_->isEnabled()) {
    setObjectName(QStringLiteral("MenuEntrySwitch"));
    setCursor(tappable_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding);
    row->setSpacing(0);
    label_ = menuLabel(entry_->text(), entry_->textStyle->value());
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addSpacing(kLabelGap);
    row->addStretch(1);
    box_ = new MenuCheckBox(config.accentColor);
    row->addWidget(box_, 0, Qt::AlignRight | Qt::AlignVCenter);
    // Listens to clicked and not to toggled: setChecked() in renderBox() emits toggled as well,
    // and would write the option again each time the box was merely updated.
    QObject::connect(box_, &QAbstractButton::clicked, this,
                     [this](bool checked) { onBoxChanged(checked); });
    QObject::connect(&entry_->currentValue(), &ObservableNotifier::changed, this,
                     [this] { renderBox(); });
    // A switch without `enabled` counts as enabled and has nothing to listen to; unlike a button
    // it is not given an observable.
    if (entry_->enabled()) {
      QObject::connect(entry_->enabled().get(), &ObservableNotifier::changed, this,
                       [this] { renderBox(); });
    }
    QObject::connect(entry_->textStyle.get(), &ObservableNotifier::changed, this,
                     [this] { renderLabel(); });
    renderBox();
  }

  QAbstractButton* box() const { return box_; }

 protected:
  bool takesTaps() const override { return tappable_; }
  void onTap() override {
    const auto entry = entry_;
    // The new value is worked out from the entry before the menu closes, not from the box, so a
    // tap asks for the opposite of what the entry holds at that moment.
    const bool next = !entry->currentValue().value();
    entry->tryPop(this);
    bridge::spawn(entry->setOption(next), "menu switch");
  }

 private:
  // By the time of clicked Qt has already toggled the box. With the entry at false, a click
  // arrives as true, the box is put back to false, and setOption(true) is started; the tick
  // appears once the entry's own value changes.
  void onBoxChanged(bool checked) {
    const auto entry = entry_;
    // The box shows what the entry holds, never the click by itself.
    box_->setChecked(entry->currentValue().value());
    if (!entry->isEnabled()) return;
    entry->tryPop(this);
    bridge::spawn(entry->setOption(checked), "menu switch");
  }
  void renderBox() {
    box_->setChecked(entry_->currentValue().value());
    box_->setEnabled(entry_->isEnabled());
  }
  void renderLabel() {
    const MenuTextStyle& style = entry_->textStyle->value();
    const QString colour = style.color.isValid()
                               ? QStringLiteral("color: %1;").arg(common::look::css(style.color))
                               : QString();
    common::look::setText(label_, style.size, style.weight,
                          colour + QStringLiteral(" background: transparent;"));
  }

  std::shared_ptr<MenuEntrySwitchBase> entry_;
  bool tappable_;
  QLabel* label_;
  MenuCheckBox* box_;
};

}  // namespace

MenuEntrySwitchBase::MenuEntrySwitchBase(QString text, MenuEntryOptions options, SwitchType type)
    : MenuEntryBase(std::move(options)), text_(std::move(text)), type_(type) {}

std::vector<QWidget*> MenuEntrySwitchBase::build(bridge::WindowContext& window,
                                                 const MenuConfig& config) {
  // Made at the first build and then kept, so later builds share it and a style the caller set
  // beforehand wins over the theme's.
  if (!textStyle) textStyle = std::make_shared<Observable<MenuTextStyle>>(enabledStyle(window));
  auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
  auto* row = new SwitchRow(window, config, std::move(self), padding());
  return {new PopupMenuItem(row, nullptr, QMargins(), config.height)};
}

// A free function taking the shared pointer by value: the coroutine frame owns the entry for as
// long as the getter is pending. If the getter throws, set() is not reached and the shown value
// stays.
Task<void> readSwitchValue(std::shared_ptr<MenuEntrySwitch> entry) {
  Task<bool> read = entry->getter_();
  const bool value = co_await std::move(read);
  entry->optionValue_.set(value);
}

// The second read is what counts. For an option held at true, a write of false is followed by a
// getter that says true, and the switch goes on showing true. An exception in either step leaves
// the value as it was.
Task<void> writeSwitchValue(std::shared_ptr<MenuEntrySwitch> entry, bool value) {
  Task<void> write = entry->setter_(value);
  co_await std::move(write);
  Task<bool> read = entry->getter_();
  const bool now = co_await std::move(read);
  entry->optionValue_.set(now);
}

MenuEntrySwitch::MenuEntrySwitch(QString text, Getter getter, Setter setter,
                                 MenuEntryOptions options)
    : MenuEntrySwitchBase(std::move(text), std::move(options)),
      getter_(std::move(getter)),
      setter_(std::move(setter)) {}

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::create(QString text, Getter getter, Setter setter,
                                                         MenuEntryOptions options) {
  // The entry has to be owned by a shared pointer before the read starts, as the read keeps a
  // reference of its own. A getter that is ready at once has its answer in place when create()
  // returns.
  auto entry = std::make_shared<MenuEntrySwitch>(std::move(text), std::move(getter),
                                                 std::move(setter), std::move(options));
  bridge::spawn(readSwitchValue(entry), "menu switch");
  return entry;
}

Task<void> MenuEntrySwitch::setOption(std::optional<bool> value) {
  // No value means no write and no read, only a task that is already complete.
  if (!value) return bridge::readyTask();
  return writeSwitchValue(std::static_pointer_cast<MenuEntrySwitch>(shared_from_this()), *value);
}

// There is no getter to ask, so the value written is taken as the new one, though only after the
// setter finished without throwing.
Task<void> writeSyncSwitchValue(std::shared_ptr<MenuEntrySwitchSync> entry, bool value) {
  Task<void> write = entry->setter_(value);
  co_await std::move(write);
  entry->optionValue_.set(value);
}

MenuEntrySwitchSync::MenuEntrySwitchSync(QString text, bool current, Setter setter,
                                         MenuEntryOptions options)
    : MenuEntrySwitchBase(std::move(text), std::move(options)),
      setter_(std::move(setter)),
      optionValue_(current) {}

Task<void> MenuEntrySwitchSync::setOption(std::optional<bool> value) {
  if (!value) return bridge::readyTask();
  return writeSyncSwitchValue(std::static_pointer_cast<MenuEntrySwitchSync>(shared_from_this()),
                              *value);
}

std::shared_ptr<MenuEntrySwitch> optionMenuEntrySwitch(bridge::WindowContext& window,
                                                       const QString& text, const QString& key,
                                                       OptionStore store, bool dismissOnClicked,
                                                       std::function<void()> dismissCallback) {
  MenuEntrySwitch::Getter getter;
  MenuEntrySwitch::Setter setter;
  // The local option is read synchronously and wrapped in a finished task, while the main one is
  // read through a task of its own, so that switch may show false for a moment. The lambdas copy
  // the key but refer to the window, which must outlive the entry.
  if (store == OptionStore::local) {
    getter = [&window, key] {
      return bridge::readyTask(common::mainGetLocalBoolOptionSync(window, key));
    };
    setter = [&window, key](bool on) { return common::mainSetLocalBoolOption(window, key, on); };
  } else {
    getter = [&window, key] { return common::mainGetBoolOption(window, key); };
    setter = [&window, key](bool on) { return common::mainSetBoolOption(window, key, on); };
  }
  MenuEntryOptions options;
  options.dismissOnClicked = dismissOnClicked;
  options.dismissCallback = std::move(dismissCallback);
  // Whether the option is fixed is asked once, here. An entry made before that changes keeps its
  // old state.
  options.enabled = std::make_shared<BoolObservable>(!common::isOptionFixed(window, key));
  return MenuEntrySwitch::create(text, std::move(getter), std::move(setter), std::move(options));
}

std::vector<QWidget*> buildMenuItems(bridge::WindowContext& window,
                                     const std::vector<std::shared_ptr<MenuEntryBase>>& entries,
                                     const MenuConfig& config) {
  std::vector<QWidget*> items;
  for (const auto& entry : entries) {
    // Null entries are skipped, so a list may carry an empty place for a row that does not apply.
    if (!entry) continue;
    auto built = entry->build(window, config);
    items.insert(items.end(), built.begin(), built.end());
  }
  return items;
}

}  // namespace tellmora::desktop
