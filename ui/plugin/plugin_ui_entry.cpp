/*
 * Builds the home page's entry rows as plain widget trees: a row is a container that paints its
 * own hover tint and holds a label and a drawn arrow, and the column stacks one row for each entry
 * the manager holds at the time of the call. Widgets are owned through their Qt parents, so
 * deleting the column deletes its rows with it.
 */
#include "plugin/plugin_ui_entry.h"

#include "common/widgets/outside_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tellmora::plugin {

namespace {

constexpr int kRowHeight = 25;
constexpr int kChevronSize = 12;

class Chevron : public QWidget {
 public:
  explicit Chevron(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("plugin-entry-chevron"));
    setFixedSize(kChevronSize, kChevronSize);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::WindowText), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath path;
    // With the 1.6 wide round pen, half of which lies outside the path, the strokes reach from 1.2
    // to 10.8 down the 12 high box, so nothing is clipped.
    path.moveTo(4, 2);
    path.lineTo(8.5, 6);
    path.lineTo(4, 10);
    painter.drawPath(path);
  }
};

// Highlights under the pointer; the click goes nowhere.
class EntryRow : public QWidget {
 public:
  explicit EntryRow(QWidget* parent) : QWidget(parent) {
    // Makes Qt send the HoverEnter and HoverLeave events that event() turns into repaints; without
    // it the tint would not follow the pointer.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!underMouse()) return;
    QPainter painter(this);
    QColor hover = palette().color(QPalette::WindowText);
    // 20 of 255 is about 8 percent, a faint tint that follows the palette's text colour.
    hover.setAlpha(20);
    painter.fillRect(rect(), hover);
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QWidget::event(event);
  }
};

}  // namespace

QWidget* buildPluginUiEntry(const PluginUiEntry& entry, QWidget* parent) {
  auto* row = new EntryRow(parent);
  row->setObjectName(QStringLiteral("plugin-entry"));
  row->setFixedHeight(kRowHeight);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* title = new QLabel(row);
  title->setObjectName(QStringLiteral("plugin-entry-title"));
  common::setOutsideLine(title, entry.title);  // the plugin's own text
  layout->addWidget(title, 1);
  layout->addWidget(new Chevron(row), 0, Qt::AlignVCenter);
  return row;
}

QWidget* buildPluginEntryColumn(const PluginUiManager& manager, QWidget* parent) {
  auto* column = new QWidget(parent);
  column->setObjectName(QStringLiteral("plugin-entries"));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const auto& entry : manager.entries()) layout->addWidget(buildPluginUiEntry(entry, column));
  // An explicit hide outlasts the parent being shown, so an empty column stays hidden and takes no
  // space in a layout.
  column->setVisible(!manager.isEmpty());
  return column;
}

}  // namespace tellmora::plugin
