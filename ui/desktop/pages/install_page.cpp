/*
 * Builds the installer window's page: choose a folder, tick the shortcut and printer options, then
 * install, run without installing or cancel. The model reads its starting path and options through
 * the bridge, and the widgets send clicks to the model and redraw themselves when its observables
 * change. The model's enabled flag gates the page: once install clears it, toggles, folder choice,
 * Cancel and a second start are refused. The outer page owns the model and the tab controller,
 * supplies the close action, and takes the tab down before either of them goes. An
 * application-wide event filter adds edge resizing to the window.
 */
#include "desktop/pages/install_page.h"

#include "bridge/core_errors.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/shared_objects.h"
#include "common/shell_log.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/web_link.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/desktop_tab.h"
#include "json/reader.h"
#include "models/model.h"
#include "models/state_model.h"
#include "platform/window_manager.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

#ifndef TELLMORA_WEB_SITE_URL
// Lets the code compile when the build does not define the address itself.
#define TELLMORA_WEB_SITE_URL ""
#endif

namespace tellmora::desktop {

using bridge::Task;

namespace {

// An option is on unless its value is exactly the string "0". A missing key counts as on, and so
// does a number: {"PRINTER":"0"} is off, {"PRINTER":0} is on. The value passed in must be a JSON
// object, which readInstallOptions checks first.
bool isOn(const zel::json::Value& options, const char* key) {
  const auto* value = options.find(key);
  return !(value && value->is_string() && value->as_string() == "0");
}

// The window goes: the global hub closes, prevent-close goes off, the
// installer's process ends with its one window.
Task<void> closeInstaller(bridge::WindowContext* window, platform::WindowManager* windowManager) {
  // Without a hub there is nothing to close, and the remaining steps still run.
  if (auto hub = models::globalFFI(*window)) {
    Task<void> closed = hub->close();
    co_await std::move(closed);
  }
  Task<void> allowed = windowManager->setPreventClose(false);
  co_await std::move(allowed);
  Task<void> hidden = windowManager->hide();
  co_await std::move(hidden);
  // The exit is queued on the event loop instead of called here, so this coroutine can finish
  // before the loop is told to stop.
  QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}

}  // namespace

InstallOptions readInstallOptions(const QString& text) {
  std::string error;
  const auto value = zel::json::parse(text.toStdString(), &error);
  if (!value || !value->is_object()) {
    // Valid JSON of another kind, such as a list, leaves no parser error, so the text itself is
    // logged in its place.
    qCWarning(lcShell).noquote() << QStringLiteral("install options are not a JSON object: ") +
                                        (error.empty() ? text : QString::fromStdString(error));
    // Unreadable text yields the default-constructed struct. That is a different path from an
    // empty object, where each key is missing and isOn turns all three options on.
    return {};
  }
  return InstallOptions{.startMenu = isOn(*value, "STARTMENUSHORTCUTS"),
                        .desktopIcon = isOn(*value, "DESKTOPSHORTCUTS"),
                        .printer = isOn(*value, "PRINTER")};
}

// Each chosen option adds a word with a leading space, in a fixed order: start menu and printer
// give " startmenu printer". With nothing chosen the text is empty.
QString installOptionsText(const InstallOptions& options) {
  QString text;
  if (options.startMenu) text += QStringLiteral(" startmenu");
  if (options.desktopIcon) text += QStringLiteral(" desktopicon");
  if (options.printer) text += QStringLiteral(" printer");
  return text;
}

QString productWebSite() { return QString::fromUtf8(TELLMORA_WEB_SITE_URL); }

// The slash is added here, so the site address must be defined without one at its end.
QString privacyPageUrl() { return productWebSite() + QStringLiteral("/privacy.html"); }

// ---- InstallPageModel ------------------------------------------------------

InstallPageModel::InstallPageModel(bridge::WindowContext& window) : window_(window) {
  // The bridge is asked once, during construction. Later changes to the path come from
  // chooseDirectory.
  path.set(bridge::orLog("install_install_path", QString(),
                         [&window] { return window.bind().installInstallPath(); }));
  const InstallOptions options =
      readInstallOptions(bridge::orLog("install_install_options", QString(), [&window] {
        return window.bind().installInstallOptions();
      }));
  startMenu.set(options.startMenu);
  desktopIcon.set(options.desktopIcon);
  printer.set(options.printer);
  chooser = [](const QString& start) -> std::optional<QString> {
    // The dialog returns an empty string when the user cancels. Turning that into nullopt lets
    // chooseDirectory tell a cancel from a choice.
    const QString picked = QFileDialog::getExistingDirectory(nullptr, QString(), start);
    if (picked.isEmpty()) return std::nullopt;
    return picked;
  };
}

// The bridge's answer is inverted: true hides the button and false shows it.
bool InstallPageModel::showRunWithoutInstall() const {
  return !bridge::orLog("install_show_run_without_install", false,
                        [this] { return window_.bind().installShowRunWithoutInstall(); });
}

// The check keeps the options as they were when install read them, because enabled is already
// false from then on.
void InstallPageModel::toggle(Observable<bool>& option) {
  if (!enabled()) return;
  option.set(!option());
}

void InstallPageModel::install() {
  if (!enabled()) return;
  // Cleared before the call is spawned, so a second click returns at the check above and cannot
  // start another install.
  enabled.set(false);
  installing.set(true);
  // The options and the path are read now and handed over as values for this one call.
  const QString options = installOptionsText(
      {.startMenu = startMenu(), .desktopIcon = desktopIcon(), .printer = printer()});
  bridge::spawn(window_.bind().installInstallMe(options, path()), "install_install_me");
}

// Refused once an install has begun. Unlike install, it leaves enabled and installing as they are.
void InstallPageModel::runWithoutInstall() {
  if (!enabled()) return;
  bridge::spawn(window_.bind().installRunWithoutInstall(), "install_run_without_install");
}

// The dialog opens at the current path, and a cancel leaves that path unchanged. The app name is
// appended to the chosen folder: for an app called App, picking /Applications gives
// /Applications/App.
void InstallPageModel::chooseDirectory() {
  if (!enabled() || !chooser) return;
  const std::optional<QString> picked = chooser(path());
  if (!picked) return;
  // macOS paths: the separator is "/".
  path.set(*picked + QLatin1Char('/') + common::appName(window_));
}

void InstallPageModel::openAgreement() { common::openWebLink(window_, privacyPageUrl()); }

// Returns the untranslated text, which the page body passes through common::translate. For an app
// called App it is "Install {App} Printer".
QString InstallPageModel::printerLabel() const {
  return QStringLiteral("Install {") + common::appName(window_) + QStringLiteral("} Printer");
}

// ---- InstallPageBody -------------------------------------------------------

namespace {

// A check box whose label also flips it; both follow the model.
class OptionRow : public QWidget {
 public:
  // Both arguments are kept by reference, so the model must outlive the row. The option must be
  // one of that same model's observables, since the model's enabled flag decides whether it may
  // flip.
  OptionRow(InstallPageModel& model, Observable<bool>& option, const QString& text,
            const QString& name, QWidget* parent)
      : QWidget(parent), model_(model), option_(option) {
    setObjectName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    box_ = new QCheckBox(this);
    box_->setObjectName(name + QStringLiteral("-box"));
    label_ = new QLabel(text, this);
    // Grey while its box takes no input (the theme's label colour otherwise).
    label_->setStyleSheet(QStringLiteral("QLabel:disabled { color: #9E9E9E; }"));
    row->addWidget(box_);
    row->addWidget(label_);
    row->addStretch();
    // The box has already flipped itself when clicked arrives. The model then flips its own value,
    // and render puts the box back in step if the model refused. Listening to clicked and not
    // toggled matters: setChecked in render emits toggled, which would flip the option again.
    connect(box_, &QCheckBox::clicked, this, [this] {
      model_.toggle(option_);
      render();
    });
    connect(&option_, &ObservableNotifier::changed, this, [this] { render(); });
    connect(&model_.enabled, &ObservableNotifier::changed, this, [this] { render(); });
    render();
  }
  QCheckBox* box() const { return box_; }

 protected:
  // A plain label does not take mouse events, so a release on it travels up to this row. The
  // enabled box handles its own clicks, so one click does not flip the option twice.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) model_.toggle(option_);
  }

 private:
  void render() {
    box_->setChecked(option_());
    box_->setEnabled(model_.enabled());
    // The label greys with its box.
    label_->setEnabled(model_.enabled());
  }
  InstallPageModel& model_;
  Observable<bool>& option_;
  QCheckBox* box_;
  QLabel* label_;
};

// The drag-to-resize border of the frameless installer window: a press
// within the edge size of a side (or two, at a corner) and a drag move
// those sides, down to the window's minimum size; hovering there shows the
// resize pointer. Everything else goes on to the widget under the pointer.
class ResizeBorder : public QObject {
 public:
  ResizeBorder(QWidget* page, std::function<int()> edge)
      : QObject(page), page_(page), edge_(std::move(edge)) {
    // Installed on the application because the child widgets cover the window's edges and would
    // receive the mouse events first.
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~ResizeBorder() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
      return false;
    // Qt also delivers mouse events to window objects that are not widgets; those pass through
    // untouched. The page pointer is null once the page is being destroyed.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !page_) return false;
    QWidget* top = page_->window();
    // Other windows, such as dialogs, are left alone, and a maximized or full-screen window has no
    // edges to drag.
    if (widget->window() != top || top->isMaximized() || top->isFullScreen()) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress) {
      // Hit testing uses coordinates of the whole window, since the event's own position is
      // relative to whichever child is under the pointer.
      const Qt::Edges edges = edgesAt(top->mapFromGlobal(global), top->size());
      if (mouse->button() != Qt::LeftButton || !edges) return false;
      // A non-empty edges_ means a drag is running. The pointer position and window frame at the
      // press are kept as the base for each later move.
      edges_ = edges;
      from_ = global;
      start_ = top->geometry();
      // Swallowed, so a button or field lying under the edge does not react to the press.
      return true;
    }
    if (type == QEvent::MouseButtonRelease) {
      // Only a release that ends a drag is swallowed; others must reach their widget or clicks
      // would never complete.
      if (!edges_) return false;
      edges_ = {};
      return true;
    }
    // With a button held but no resize running, as when selecting text, no edge is offered and a
    // resize pointer still showing is removed.
    if (!edges_) {
      showPointer(
          top, mouse->buttons() ? Qt::Edges() : edgesAt(top->mapFromGlobal(global), top->size()));
      return false;
    }
    // Measured from the press and not from the previous move, so rounding and clamping do not
    // build up, and the edge meets the pointer again after it has been pulled past the minimum.
    const QPoint delta = global - from_;
    // The largest of the layout's hint, the set minimum and 200 by 150, taken separately for width
    // and height.
    const QSize least =
        top->minimumSizeHint().expandedTo(top->minimumSize()).expandedTo(QSize(200, 150));
    // Only the dragged sides move. QRect's right is left + width - 1, hence the ones in the
    // limits. With left 100, width 800 and least width 200, right is 899, so left stops at 899 -
    // 200 + 1 = 700, which leaves exactly 200.
    QRect frame = start_;
    if (edges_ & Qt::LeftEdge)
      frame.setLeft(std::min(start_.left() + delta.x(), start_.right() - least.width() + 1));
    if (edges_ & Qt::RightEdge)
      frame.setRight(std::max(start_.right() + delta.x(), start_.left() + least.width() - 1));
    if (edges_ & Qt::TopEdge)
      frame.setTop(std::min(start_.top() + delta.y(), start_.bottom() - least.height() + 1));
    if (edges_ & Qt::BottomEdge)
      frame.setBottom(std::max(start_.bottom() + delta.y(), start_.top() + least.height() - 1));
    top->setGeometry(frame);
    return true;
  }

 private:
  Qt::Edges edgesAt(QPoint at, QSize size) const {
    // At least one pixel stays grabbable, even if the supplied size is zero or negative. It is
    // asked for on each test, so a changed size applies at once.
    const int edge = std::max(1, edge_());
    Qt::Edges edges;
    // A point outside the window belongs to no edge.
    if (at.x() < 0 || at.y() < 0 || at.x() >= size.width() || at.y() >= size.height()) return edges;
    // Each band is exactly edge pixels wide. With edge 8 and width 800, x from 0 to 7 is left and
    // 792 to 799 is right. A point in two bands sets both flags, which makes a corner.
    if (at.x() < edge) edges |= Qt::LeftEdge;
    if (at.x() >= size.width() - edge) edges |= Qt::RightEdge;
    if (at.y() < edge) edges |= Qt::TopEdge;
    if (at.y() >= size.height() - edge) edges |= Qt::BottomEdge;
    return edges;
  }
  void showPointer(QWidget* top, Qt::Edges edges) {
    const bool corner1 =
        edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
    const bool corner2 =
        edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge);
    if (!edges) {
      // The cursor is reset only if this class set it, so one set on the window elsewhere survives
      // ordinary moves.
      if (pointerShown_) top->unsetCursor();
      pointerShown_ = false;
      return;
    }
    pointerShown_ = true;
    if (corner1) {
      top->setCursor(Qt::SizeFDiagCursor);
    } else if (corner2) {
      top->setCursor(Qt::SizeBDiagCursor);
    } else {
      top->setCursor(edges & (Qt::LeftEdge | Qt::RightEdge) ? Qt::SizeHorCursor
                                                            : Qt::SizeVerCursor);
    }
  }

  QPointer<QWidget> page_;
  std::function<int()> edge_;
  Qt::Edges edges_;
  QPoint from_;
  QRect start_;
  bool pointerShown_ = false;
};

// One of our own drawings (an SVG resource) in one colour, `size` square.
QIcon tintedIcon(const QString& path, const QColor& colour, int size) {
  QSvgRenderer renderer(path);
  // Drawn at twice the size for sharp edges on high-density screens: 18 becomes a 36 by 36 pixmap.
  QPixmap pixmap(size * 2, size * 2);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(pixmap.rect()));
    // SourceIn keeps the alpha already drawn and replaces the colour, so the shape stays and its
    // original colours are lost.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), colour);
  }
  // Set after painting, since a painter on a ratio-2 pixmap would scale its coordinates and the
  // 36-pixel rectangle would overflow. The pixmap now measures 18 again in layout units.
  pixmap.setDevicePixelRatio(2);
  return QIcon(pixmap);
}

constexpr int kButtonIconSize = 18;

// A button of the page with its icon (white on the filled buttons) 18
// square before the text.
QPushButton* button(const QString& text, const QString& name, const QString& iconPath,
                    QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setIcon(tintedIcon(iconPath, Qt::white, kButtonIconSize));
  b->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  QFont font = b->font();
  font.setPixelSize(14);
  font.setWeight(QFont::Normal);
  b->setFont(font);
  return b;
}

}  // namespace

InstallPageBody::InstallPageBody(bridge::WindowContext& window, InstallPageModel& model,
                                 QWidget* parent)
    : QWidget(parent), window_(window), model_(model) {
  setObjectName(QStringLiteral("install"));
  auto tr = [&window](const char* key) {
    return common::translate(window, QString::fromUtf8(key));
  };
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  scroll->setWidget(content);
  // setWidget turns the fill on; the shell paints the page.
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(30, 20, 30, 20);
  column->setSpacing(12);

  auto* title = new QLabel(tr("Installation"), content);
  title->setObjectName(QStringLiteral("install-title"));
  QFont titleFont = title->font();
  titleFont.setPixelSize(22);
  titleFont.setBold(true);
  common::look::setOwnFont(title, titleFont);
  column->addWidget(title);

  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(new QLabel(tr("Installation Path") + QStringLiteral(":"), content));
  auto* pathField = new QLineEdit(content);
  pathField->setObjectName(QStringLiteral("install-path"));
  // Typing is blocked; the path changes through the folder button.
  pathField->setReadOnly(true);
  pathRow->addWidget(pathField, 1);
  auto* change = button(tr("Change Path"), QStringLiteral("change-path"),
                        QStringLiteral(":/assets/folder.svg"), content);
  pathRow->addWidget(change);
  column->addLayout(pathRow);

  column->addWidget(new OptionRow(model_, model_.startMenu, tr("Create start menu shortcuts"),
                                  QStringLiteral("option-startmenu"), content));
  column->addWidget(new OptionRow(model_, model_.desktopIcon, tr("Create desktop icon"),
                                  QStringLiteral("option-desktopicon"), content));
  column->addWidget(new OptionRow(model_, model_.printer,
                                  common::translate(window, model_.printerLabel()),
                                  QStringLiteral("option-printer"), content));

  auto* agreement = new QFrame(content);
  agreement->setObjectName(QStringLiteral("agreement"));
  agreement->setFrameShape(QFrame::StyledPanel);
  auto* agreementRow = new QHBoxLayout(agreement);
  auto* info = new QLabel(agreement);
  info->setPixmap(
      tintedIcon(QStringLiteral(":/icons/info.svg"), MyTheme::of(window_).theme().primaryColor, 20)
          .pixmap(20, 20));
  agreementRow->addWidget(info, 0, Qt::AlignTop);
  auto* agreementColumn = new QVBoxLayout;
  auto* tip = new QLabel(tr("agreement_tip"), agreement);
  tip->setWordWrap(true);
  agreementColumn->addWidget(tip);
  auto* link = new QLabel(agreement);
  link->setObjectName(QStringLiteral("agreement-link"));
  // Rich text makes the anchor clickable. A click emits linkActivated, whose handler opens the
  // page, so the href is only a placeholder. The translated text is escaped so that an & or < in
  // it shows literally.
  link->setTextFormat(Qt::RichText);
  // In the theme's accent: the toolkit's own link blue is lost on the dark theme.
  // Only the text is underlined; the launch mark after it is not.
  link->setText(QStringLiteral(
                    "<a href=\"agreement\" style=\"color: %1; text-decoration: underline;\">%2</a>")
                    .arg(MyTheme::of(window_).theme().primaryColor.name(),
                         tr("End-user license agreement").toHtmlEscaped()));
  link->setCursor(Qt::PointingHandCursor);
  link->setToolTip(privacyPageUrl());
  auto* launch = new QLabel(QStringLiteral("\u2197"), agreement);
  launch->setObjectName(QStringLiteral("agreement-launch"));
  launch->setToolTip(privacyPageUrl());
  auto* linkRow = new QHBoxLayout;
  linkRow->setSpacing(4);
  linkRow->addWidget(link);
  linkRow->addWidget(launch);
  linkRow->addStretch();
  agreementColumn->addLayout(linkRow);
  agreementRow->addLayout(agreementColumn, 1);
  column->addWidget(agreement);
  column->addStretch();

  auto* actions = new QHBoxLayout;
  auto* progress = new QProgressBar(content);
  progress->setObjectName(QStringLiteral("install-progress"));
  // An empty range makes the bar show endless activity, as no percentage is reported here.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  actions->addWidget(progress, 1);
  // While the bar is hidden this takes the free width and keeps the buttons at the right; when it
  // shows, its stretch factor claims that width.
  actions->addStretch();
  auto* cancel = button(tr("Cancel"), QStringLiteral("install-cancel"),
                        QStringLiteral(":/icons/close.svg"), content);
  auto* accept = button(tr("Accept and Install"), QStringLiteral("install-accept"),
                        QStringLiteral(":/icons/done.svg"), content);
  auto* run = button(tr("Run without install"), QStringLiteral("install-run"),
                     QStringLiteral(":/icons/desktop.svg"), content);
  actions->addWidget(cancel);
  actions->addWidget(accept);
  actions->addWidget(run);
  column->addLayout(actions);

  connect(change, &QPushButton::clicked, this, [this] { model_.chooseDirectory(); });
  connect(link, &QLabel::linkActivated, this, [this] { model_.openAgreement(); });
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (model_.enabled() && model_.closeWindow) model_.closeWindow();
  });
  connect(accept, &QPushButton::clicked, this, [this] { model_.install(); });
  connect(run, &QPushButton::clicked, this, [this] { model_.runWithoutInstall(); });
  // The three option flags are not listed because each OptionRow follows its own.
  for (auto* observable : std::initializer_list<ObservableNotifier*>{
           &model_.path, &model_.installing, &model_.enabled}) {
    connect(observable, &ObservableNotifier::changed, this, [this] { render(); });
  }
  render();
}

// Brings the widgets in line with the model, whichever value changed. They are looked up by object
// name, so renaming one in the constructor without changing it here silently stops its updates.
void InstallPageBody::render() {
  if (auto* field = findChild<QLineEdit*>(QStringLiteral("install-path")))
    field->setText(model_.path());
  if (auto* progress = findChild<QProgressBar*>(QStringLiteral("install-progress")))
    progress->setVisible(model_.installing());
  for (const char* name : {"change-path", "install-cancel", "install-accept", "install-run"}) {
    if (auto* b = findChild<QPushButton*>(QString::fromLatin1(name)))
      b->setEnabled(model_.enabled());
  }
  if (auto* run = findChild<QPushButton*>(QStringLiteral("install-run")))
    run->setVisible(model_.showRunWithoutInstall());
}

// ---- InstallPage -----------------------------------------------------------

InstallPage::InstallPage(bridge::WindowContext& window, platform::WindowManager& windowManager,
                         QWidget* parent)
    : QWidget(parent),
      window_(window),
      model_(std::make_unique<InstallPageModel>(window)),
      controller_(std::make_shared<DesktopTabController>(window, DesktopTabType::main)) {
  setObjectName(QStringLiteral("install-page"));
  // The window and its manager are captured without ownership, and the spawned close keeps using
  // them after this returns, so both must outlive it.
  model_->closeWindow = [&window, wm = &windowManager] {
    bridge::spawn(closeInstaller(&window, wm), "close installer");
  };
  // Registered before the tab widget is built; the destructor removes it under the same key.
  sharedObjects(window).registerObject<DesktopTabController>(QString(), controller_);
  // The body keeps a reference to the model, which this page owns.
  controller_->add(TabInfo{.key = QStringLiteral("install"),
                           .label = QStringLiteral("install"),
                           .closable = false,
                           .page = makeTabPage(new InstallPageBody(window, *model_))});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The installer has its own fixed size: its frame must not become the
  // stored frame of the main window that opens after it.
  DesktopTabOptions options;
  options.saveFrame = [](bool) { return bridge::readyTask(); };
  tab_ = new DesktopTab(
      window, *controller_, std::move(options),
      [wm = &windowManager](QWidget* anchor) { return makeWindowManagerRoute(*wm, anchor); }, this);
  layout->addWidget(tab_);
  // Resizable from its edges (a frameless window has no system border).
  new ResizeBorder(this, [&window] {
    return static_cast<int>(std::lround(models::stateGlobal(window).resizeEdgeSize()));
  });
  // The window's close request ends the installer.
  connect(&tab_->shell(), &DesktopTabShell::closeRequested, this, [this] {
    // Cancel asks the model's enabled flag first; this route does not.
    if (model_->closeWindow) model_->closeWindow();
  });
}

InstallPage::~InstallPage() {
  // Deleted by hand because the order matters. Qt would delete child widgets in the base
  // destructor, after the model and controller members are already gone, while the tab was built
  // on that controller.
  delete tab_;
  tab_ = nullptr;
  sharedObjects(window_).remove<DesktopTabController>(QString());
}

}  // namespace tellmora::desktop
