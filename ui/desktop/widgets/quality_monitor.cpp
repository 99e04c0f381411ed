/*
 * Paints a fixed-width box of label and value pairs and keeps its size and visibility in step with
 * a model. The model's changed signal leads to follow(), which resizes, shows or hides the box and
 * schedules a repaint; paintEvent() then reads the rows afresh, so no figures are cached here.
 */
#include "desktop/widgets/quality_monitor.h"

#include "models/quality_monitor_model.h"

#include <QFontMetrics>
#include <QPainter>

namespace tellmora {

namespace {

QFont sized(QFont font, int pixels) {
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

QualityMonitor::QualityMonitor(models::QualityMonitorModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(&model, &models::QualityMonitorModel::changed, this, &QualityMonitor::follow);
  // The signal reports later changes only, so the first state is read here.
  follow();
}

void QualityMonitor::follow() {
  const bool shown = model_ && model_->show();
  resize(sizeHint());
  setVisible(shown);
  update();
}

int QualityMonitor::rowHeight() const { return QFontMetrics(sized(font(), kFontSize)).height(); }

QSize QualityMonitor::sizeHint() const {
  return QSize(kWidth, 2 * kPadding + kRowCount * rowHeight());
}

int QualityMonitor::fittedPixelSize(QFont font, const QString& text, int width) {
  for (int pixels = kFontSize; pixels > kMinFontSize; --pixels) {
    // Only 14 and 13 are measured; 12 is returned even when the text is still too wide, and the
    // clip in paintEvent() then cuts it.
    if (QFontMetrics(sized(font, pixels)).horizontalAdvance(text) <= width) return pixels;
  }
  return kMinFontSize;
}

void QualityMonitor::paintEvent(QPaintEvent*) {
  if (!model_ || !model_->show()) return;
  QPainter painter(this);
  painter.fillRect(rect(), backgroundColor());
  // Label and value take 8 parts of the row each, with one part between.
  const int inner = width() - 2 * kPadding;
  // At width 200, inner is 184, part 10, cell 80 and gap 24: the gap takes what the division
  // leaves over.
  const int part = inner / 17;
  const int cell = part * 8;
  const int gap = inner - 2 * cell;
  const int line = rowHeight();
  int top = kPadding;
  for (const auto& row : models::qualityRows(model_->data())) {
    const QRect label(kPadding, top, cell, line);
    const QRect value(kPadding + cell + gap, top, cell, line);
    painter.save();
    painter.setClipRect(label);
    painter.setFont(sized(font(), fittedPixelSize(font(), row.label, cell)));
    painter.setPen(labelColor());
    painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, row.label);
    // Replaces the label's clip rather than narrowing it.
    painter.setClipRect(value);
    painter.setFont(sized(font(), fittedPixelSize(font(), row.value, cell)));
    painter.setPen(row.highlighted ? highlightColor() : QColor(Qt::white));
    painter.drawText(value, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, row.value);
    painter.restore();
    top += line;
  }
}

}  // namespace tellmora
