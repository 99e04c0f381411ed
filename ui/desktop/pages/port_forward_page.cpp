/*
 * Shows one peer's tunnels and lets the user add and remove them, or start RDP sessions when the
 * page is made for RDP. The page starts its own session and registers it under the peer's id. The
 * tunnel list is not edited in place: an add or remove goes to the bridge, then
 * refreshTunnelConfig reads the stored peer record again and rebuildRows replaces every row.
 * Button clicks spawn coroutines that may outlast the page, so those that touch widgets after
 * waiting are tied to its life.
 */
#include "desktop/pages/port_forward_page.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/plain_text.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/translate.h"
#include "desktop/pages/tab_window_parts.h"
#include "desktop/widgets/tabbar_widget.h"
#include "json/reader.h"
#include "models/model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tellmora::desktop {

using bridge::Task;

namespace {

// One alternative for each length and leading range, which together take 0 to 65535 without
// leading zeros. 65535 matches the last one, 6553[0-5]; 65536 and 080 match none.
const QString kPortPattern = QStringLiteral(
    "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|"
    "6553[0-5])$");

QString pageTag(const QString& id) { return QStringLiteral("pf_") + id; }

QString text(bridge::WindowContext& ctx, const char* key) {
  return common::translate(ctx, QString::fromUtf8(key));
}

// Header, add row and tunnel rows share these column widths.
constexpr int kColumns[] = {180, 36, 220, 180};

// Returns the widget it was given, typed as it came, so that a call can stand directly inside
// addWidget. `index` must be a valid position in kColumns; it is not checked.
template <class W>
W* inColumn(W* widget, int index) {
  widget->setFixedWidth(kColumns[index]);
  return widget;
}

QLabel* cell(const QString& value, QWidget* parent, int index) {
  return inColumn(new QLabel(value, parent), index);
}

}  // namespace

// Empty counts as acceptable, so that a field can be cleared while typing; tunnelToAdd is what
// turns an empty port away.
bool portFieldAccepts(const QString& value) {
  if (value.isEmpty()) return true;
  static const QRegularExpression port(kPortPattern);
  return port.match(value).hasMatch();
}

// Gives none unless both ports read as numbers. The range is not checked here but by the fields'
// validator. "8080", "" and "80" give 8080 to localhost:80; " db " as host is trimmed to "db".
std::optional<PortForward> tunnelToAdd(const QString& localPort, const QString& host,
                                       const QString& remotePort) {
  bool localOk = false, remoteOk = false;
  const int local = localPort.toInt(&localOk);
  const int remote = remotePort.toInt(&remoteOk);
  if (!localOk || !remoteOk) return std::nullopt;
  const QString trimmed = host.trimmed();
  // A host of blanks alone is refused, while a truly empty one falls through to localhost, the
  // placeholder the field shows.
  if (trimmed.isEmpty() && !host.isEmpty()) return std::nullopt;
  return PortForward{local, trimmed.isEmpty() ? QStringLiteral("localhost") : trimmed, remote};
}

// Keeps the order of the record. An unreadable record or a missing list gives no tunnels, and an
// entry of the wrong shape is dropped alone, so the others still show.
std::vector<PortForward> tunnelsOfPeerRecord(const QString& recordJson) {
  if (recordJson.isEmpty()) return {};  // no stored record yet
  std::string error;
  const auto record = zel::json::parse(recordJson.toStdString(), &error);
  if (!record || !record->is_object()) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("[Port Forward] unreadable peer record: ") +
               QString::fromStdString(error);
    return {};
  }
  const auto* list = record->find("port_forwards");
  if (!list || !list->is_array()) return {};
  std::vector<PortForward> out;
  for (const auto& entry : list->as_array()) {
    // An entry is [local port, host, remote port], such as [8080, "localhost", 80]. The size is
    // tested first because the indexing after it relies on three items, and the dereferences below
    // rely on both integer checks.
    const bool shaped = entry.is_array() && entry.as_array().size() == 3 &&
                        entry.as_array()[0].integer_as<int>() && entry.as_array()[1].is_string() &&
                        entry.as_array()[2].integer_as<int>();
    if (!shaped) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("[Port Forward] skipped a tunnel of another shape");
      continue;
    }
    const auto& items = entry.as_array();
    out.push_back(PortForward{*items[0].integer_as<int>(),
                              QString::fromStdString(items[1].as_string()),
                              *items[2].integer_as<int>()});
  }
  return out;
}

// Starts the session before building any widget. The RDP form creates only rdp_ and the other form
// only the three fields and add_, so code using these has to know which form it is in.
PortForwardPage::PortForwardPage(bridge::WindowContext& ctx, PortForwardPageArgs args,
                                 DesktopTabController& tabController, QWidget* parent)
    : QWidget(parent), ctx_(ctx), args_(std::move(args)), tabController_(tabController) {
  setObjectName(args_.isRDP ? QStringLiteral("RdpPage") : QStringLiteral("PortForwardPage"));
  hub_ = std::make_shared<models::FFI>(ctx_);
  hub_->start(args_.id, models::StartArgs{.isPortForward = true,
                                          .isRdp = args_.isRDP,
                                          .password = args_.password,
                                          .connToken = args_.connToken,
                                          .forceRelay = args_.forceRelay,
                                          .isSharedPassword = args_.isSharedPassword});
  // The id is part of the tag, so the sessions of different peers can be registered side by side
  // in one window.
  sharedObjects(ctx_).registerObject<models::FFI>(pageTag(args_.id), hub_);
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("Port forward page init success with id ") + args_.id;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(0);
  listening_ = new QWidget(this);
  listening_->setObjectName(QStringLiteral("ListeningBar"));
  listening_->setAutoFillBackground(true);
  QPalette green = listening_->palette();
  green.setColor(QPalette::Window, QColor(0x3C, 0xB3, 0x71));
  listening_->setPalette(green);
  auto* bar = new QHBoxLayout(listening_);
  auto* listeningText = new QLabel(text(ctx_, "Listening ..."), listening_);
  listeningText->setStyleSheet(QStringLiteral("color: white;"));
  auto* tip = new QLabel(text(ctx_, "not_close_tcp_tip"), listening_);
  tip->setStyleSheet(QStringLiteral("color: #DDDDDD; font-size: 11px;"));
  bar->addWidget(listeningText);
  bar->addWidget(tip, 1);
  column->addWidget(listening_);

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->addWidget(cell(text(ctx_, "Local Port"), header, 0));
  headerRow->addWidget(cell(QString(), header, 1));
  headerRow->addWidget(cell(text(ctx_, "Remote Host"), header, 2));
  headerRow->addWidget(cell(text(ctx_, "Remote Port"), header, 3));
  // The action column takes the remaining width, as the Add and remove buttons do in their rows.
  // Without it, in the RDP form, a stretch takes that width so the fixed columns stay at the left.
  if (!args_.isRDP) headerRow->addWidget(new QLabel(text(ctx_, "Action"), header), 1);
  headerRow->addStretch(args_.isRDP ? 1 : 0);
  column->addWidget(header);

  auto* addRow = new QWidget(this);
  auto* row = new QHBoxLayout(addRow);
  if (args_.isRDP) {
    rdp_ = new QPushButton(text(ctx_, "New RDP"), addRow);
    rdp_->setObjectName(QStringLiteral("NewRdp"));
    connect(rdp_, &QPushButton::clicked, this,
            [this] { bridge::spawn(newRdp(), "sessionNewRdp"); });
    row->addWidget(inColumn(rdp_, 0));
    row->addWidget(cell(QStringLiteral("→"), addRow, 1));
    row->addWidget(cell(QStringLiteral("localhost"), addRow, 2));
    row->addWidget(cell(QStringLiteral("RDP"), addRow, 3));
    row->addStretch(1);
  } else {
    // Both port fields share this validator, which belongs to the page. The host field has none
    // and is judged on adding.
    auto* validator = new QRegularExpressionValidator(QRegularExpression(kPortPattern), this);
    localPort_ = new QLineEdit(addRow);
    localPort_->setObjectName(QStringLiteral("LocalPort"));
    localPort_->setValidator(validator);
    host_ = new QLineEdit(addRow);
    host_->setObjectName(QStringLiteral("RemoteHost"));
    host_->setPlaceholderText(QStringLiteral("localhost"));
    remotePort_ = new QLineEdit(addRow);
    remotePort_->setObjectName(QStringLiteral("RemotePort"));
    remotePort_->setValidator(validator);
    add_ = new QPushButton(text(ctx_, "Add"), addRow);
    add_->setObjectName(QStringLiteral("AddTunnel"));
    connect(add_, &QPushButton::clicked, this,
            [this] { bridge::spawn(addTunnel(), "sessionAddPortForward"); });
    row->addWidget(inColumn(localPort_, 0));
    row->addWidget(cell(QStringLiteral("→"), addRow, 1));
    row->addWidget(inColumn(host_, 2));
    row->addWidget(inColumn(remotePort_, 3));
    row->addWidget(add_, 1);
  }
  column->addWidget(addRow);
  // The tunnel rows scroll inside the page: many tunnels do not make the
  // window taller.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("TunnelScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  // Made without a parent because the scroll area takes ownership in setWidget.
  rows_ = new QWidget;
  rows_->setObjectName(QStringLiteral("TunnelRows"));
  auto* rowsColumn = new QVBoxLayout(rows_);
  rowsColumn->setContentsMargins(0, 0, 0, 0);
  rowsColumn->setSpacing(0);
  // This stretch stays the last item of the layout and pushes the rows to the top; rebuildRows
  // inserts before it.
  rowsColumn->addStretch(1);
  scroll->setWidget(rows_);
  scroll->viewport()->setAutoFillBackground(false);
  // setWidget turns this fill on, so it has to be switched off afterwards for the page's own
  // background to show through.
  rows_->setAutoFillBackground(false);
  column->addWidget(scroll, 1);
  fillWithTheme(ctx_, this, [](const ThemeData& theme) { return theme.scaffoldBackground; });
  // The rows' shades come from the theme.
  connect(&MyTheme::of(ctx_), &MyTheme::changed, this, [this] { rebuildRows(); });
  // Has to come last: it fills rows_ and shows or hides listening_, which must both exist by now.
  refreshTunnelConfig();
}

// Unregisters the session, dismisses its dialogs and then closes it in a coroutine that goes on
// after the page is gone.
PortForwardPage::~PortForwardPage() {
  if (!hub_) return;
  std::shared_ptr<models::FFI> hub = std::move(hub_);
  const QString tag = pageTag(args_.id);
  // Removes the entry only if it still holds this page's session. If a newer page for the same
  // peer has registered its own under the tag, that one stays.
  if (sharedObjects(ctx_).find<models::FFI>(tag) == hub)
    sharedObjects(ctx_).remove<models::FFI>(tag);
  hub->dialogManager().dismissAll();
  // The session is passed by value into the coroutine, which keeps it alive until close() has
  // finished. Nothing in here may use the page.
  struct Ending {
    static Task<void> run(std::shared_ptr<models::FFI> hub) {
      Task<void> closed = hub->close();
      co_await std::move(closed);
    }
  };
  bridge::spawn(Ending::run(std::move(hub)), "port forward page end");
}

// Throws instead of returning a null reference when the session has already been moved out.
models::FFI& PortForwardPage::ffi() const {
  if (!hub_) throw std::runtime_error("the port forward page has no session");
  return *hub_;
}

// Null for an index outside the current rows. The pointer is good only until the next rebuild,
// which deletes the row.
QWidget* PortForwardPage::rowOf(int index) const {
  if (index < 0 || index >= static_cast<int>(rowWidgets_.size())) return nullptr;
  return rowWidgets_[static_cast<std::size_t>(index)];
}

// The stored record is the one source of the list. An RDP page keeps the list empty and does not
// read the record.
void PortForwardPage::refreshTunnelConfig() {
  if (args_.isRDP) {
    pfs_.clear();
  } else {
    QString record;
    // If the read throws, the record stays empty, so the page shows no tunnels and still rebuilds
    // its rows.
    try {
      record = ctx_.bind().mainGetPeerSync(args_.id);
    } catch (const std::exception& e) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("[Port Forward] peer record: ") + QString::fromUtf8(e.what());
    }
    pfs_ = tunnelsOfPeerRecord(record);
  }
  rebuildRows();
}

// Replaces all rows, also on a theme change, when the tunnels are the same but the shades are not.
// pfs_ must be up to date before the call.
void PortForwardPage::rebuildRows() {
  for (QWidget* w : rowWidgets_) delete w;
  rowWidgets_.clear();
  // The bar shows for RDP even though its list is empty; otherwise it needs at least one tunnel.
  listening_->setVisible(args_.isRDP || !pfs_.empty());
  const auto& theme = MyTheme::of(ctx_).theme();
  for (std::size_t i = 0; i < pfs_.size(); ++i) {
    const PortForward& pf = pfs_[i];
    auto* row = new QWidget(rows_);
    row->setObjectName(QStringLiteral("TunnelRow"));
    row->setAutoFillBackground(true);
    QPalette shade = row->palette();
    // Alternates by position: rows 0 and 2 get the card colour, row 1 the hover colour. After a
    // removal the rebuild shades the rest afresh.
    shade.setColor(QPalette::Window, i % 2 == 0 ? theme.cardColor : theme.hoverColor);
    row->setPalette(shade);
    auto* line = new QHBoxLayout(row);
    line->addWidget(cell(QString::number(pf.localPort), row, 0));
    line->addWidget(cell(QStringLiteral("→"), row, 1));
    // A long host name ends in "…" inside its column; the whole name is the tooltip.
    QLabel* host = cell(QString(), row, 2);
    // Set before the text, so that a host name from the record holding tags is shown as written
    // and not as rich text.
    host->setTextFormat(Qt::PlainText);
    host->setText(common::displayLine(pf.remoteHost, host->fontMetrics(), kColumns[2]));
    host->setToolTip(common::displayLine(pf.remoteHost));
    line->addWidget(host);
    line->addWidget(cell(QString::number(pf.remotePort), row, 3));
    auto* remove = new QPushButton(QStringLiteral("✕"), row);
    remove->setObjectName(QStringLiteral("RemoveTunnel"));
    // Copied because `pf` refers into pfs_, which the next refresh replaces while the click
    // handler may still be called.
    const int local = pf.localPort;
    connect(remove, &QPushButton::clicked, this,
            [this, local] { bridge::spawn(removeTunnel(local), "removePortForward"); });
    line->addWidget(remove, 1);
    // Above the closing stretch.
    static_cast<QVBoxLayout*>(rows_->layout())->insertWidget(static_cast<int>(i), row);
    // Keeps rowWidgets_ in step with pfs_: the same index means the same tunnel.
    rowWidgets_.push_back(row);
  }
}

// Does nothing on an RDP page, which has no fields, or when the input makes no tunnel; in that
// case the typed text stays for correcting.
Task<void> PortForwardPage::addTunnel() {
  if (!hub_ || !localPort_) co_return;
  const auto tunnel = tunnelToAdd(localPort_->text(), host_->text(), remotePort_->text());
  if (!tunnel) co_return;
  // alive() ends the coroutine at the wait if the page is destroyed meanwhile, so the lines after
  // it may use the fields. They are cleared only once the add has come back.
  Task<void> added = bridge::alive(
      this, ctx_.bind().sessionAddPortForward(hub_->sessionId(), tunnel->localPort,
                                              tunnel->remoteHost, tunnel->remotePort));
  co_await std::move(added);
  localPort_->clear();
  host_->clear();
  remotePort_->clear();
  refreshTunnelConfig();
}

// The local port alone names the tunnel to the bridge. The row disappears through the refresh, not
// by being deleted here.
Task<void> PortForwardPage::removeTunnel(int localPort) {
  if (!hub_) co_return;
  Task<void> removed =
      bridge::alive(this, ctx_.bind().sessionRemovePortForward(hub_->sessionId(), localPort));
  co_await std::move(removed);
  refreshTunnelConfig();
}

// Not a coroutine itself: it hands on the bridge's task, or a finished one without a session. It
// needs no tie to the page because nothing here runs after the call.
Task<void> PortForwardPage::newRdp() {
  if (!hub_) return bridge::readyTask();
  return ctx_.bind().sessionNewRdp(hub_->sessionId());
}

void PortForwardPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // Put off to the next turn so that the selection is reported after this show event is done.
  // shown_ keeps later shows, such as returning to the tab, from reporting it again this way.
  firstFrame_ = ctx_.clock().singleShot(0, this, [this] {
    if (tabController_.onSelected) tabController_.onSelected(args_.id);
  });
}

}  // namespace tellmora::desktop
