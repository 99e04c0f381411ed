#include "common/widgets/outside_text.h"

#include "common/plain_text.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVariant>

namespace tellmora::common {

namespace {

constexpr char kRawProperty[] = "tellmoraOutsideText";
constexpr char kTipProperty[] = "tellmoraOutsideTip";
// The widest a name asks its layout for: past this the text is cut anyway.
constexpr int kHintCap = 2048;
// The most of a name its tooltip shows; a longer one ends in "…".
constexpr int kTipChars = 1000;
// Word wrap breaks only between words: a longer run gets break chances
// (zero-width spaces) so it wraps inside the label instead of widening it.
constexpr int kLongestRun = 16;

QString withBreakChances(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / kLongestRun);
  int run = 0;
  for (const QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    if (run > kLongestRun) {
      out += QChar(0x200B);
      run = 1;
    }
    out += c;
  }
  return out;
}

// The rectangle QLabel draws its text in: contents less margin and indent.
QRect textRect(const QLabel* label) {
  QRect r = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                           -label->margin());
  int indent = label->indent();
  if (indent < 0 && label->frameWidth() > 0)
    indent = label->fontMetrics().horizontalAdvance(u'x') / 2;
  if (indent > 0) {
    const Qt::Alignment align =
        QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    if (align & Qt::AlignLeft) r.setLeft(r.left() + indent);
    if (align & Qt::AlignRight) r.setRight(r.right() - indent);
  }
  return r;
}

QString elidedToLabel(const QLabel* label) {
  return label->fontMetrics().elidedText(label->text(), Qt::ElideRight, textRect(label).width());
}

// Draws a one-line label elided to its width while its text does not fit,
// and keeps the tooltip with the whole line while it is cut. The label's
// own text stays whole so its size hint keeps asking for the full width.
class LineElider : public QObject {
 public:
  explicit LineElider(QLabel* label) : QObject(label), label_(label) {
    setObjectName(QStringLiteral("OutsideLineElider"));
    label->installEventFilter(this);
  }

  void setLine(QString line) {
    line_ = std::move(line);
    updateTip();
    label_->update();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != label_) return false;
    switch (event->type()) {
      case QEvent::Paint:
        return paint();
      case QEvent::Resize:
      case QEvent::FontChange:
      case QEvent::StyleChange:
      case QEvent::Show:
        updateTip();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  bool paint() {
    if (label_->textFormat() != Qt::PlainText || label_->wordWrap())
      return false;  // taken over by other code
    const QString shown = elidedToLabel(label_);
    if (shown == label_->text()) return false;  // fits: the label draws itself
    QPainter painter(label_);
    QStyleOptionFrame frame;
    frame.initFrom(label_);
    frame.frameShape = QFrame::Shape(label_->frameShape());
    frame.rect = label_->frameRect();
    frame.lineWidth = label_->lineWidth();
    frame.midLineWidth = label_->midLineWidth();
    if (label_->frameShadow() == QFrame::Sunken) frame.state |= QStyle::State_Sunken;
    if (label_->frameShadow() == QFrame::Raised) frame.state |= QStyle::State_Raised;
    label_->style()->drawControl(QStyle::CE_ShapedFrame, &frame, &painter, label_);
    const Qt::Alignment align =
        QStyle::visualAlignment(label_->layoutDirection(), label_->alignment());
    label_->style()->drawItemText(&painter, textRect(label_), int(align), label_->palette(),
                                  label_->isEnabled(), shown, label_->foregroundRole());
    return true;
  }

  void updateTip() {
    const bool cut = !line_.isEmpty() && elidedToLabel(label_) != line_;
    const QString ours = label_->property(kTipProperty).toString();
    if (!label_->toolTip().isEmpty() && label_->toolTip() != ours)
      return;  // the caller's own tooltip
    const QString tip = cut ? plainToolTip(line_) : QString();
    label_->setProperty(kTipProperty, tip);
    if (label_->toolTip() != tip) label_->setToolTip(tip);
  }

  QLabel* label_;
  QString line_;
};

}  // namespace

QString wrappableText(const QString& raw) { return withBreakChances(displayText(raw)); }

QString plainToolTip(const QString& raw) {
  if (raw.isEmpty()) return {};
  const QString text = displayText(raw);
  QString whole = text.left(kTipChars);
  if (whole.size() < text.size()) whole += QChar(0x2026);
  // Rich text only to say "plain": the escaped text shows as written.
  return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(whole.toHtmlEscaped());
}

void setOutsideLine(QLabel* label, const QString& raw, int maxWidth) {
  label->setProperty(kRawProperty, raw);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(false);
  const QString line = displayLine(raw);
  const QFontMetrics metrics = label->fontMetrics();
  const int cap = maxWidth > 0 ? maxWidth : kHintCap;
  const QString hinted = metrics.elidedText(line, Qt::ElideRight, cap);
  if (maxWidth > 0) {
    const QMargins m = label->contentsMargins();
    label->setMaximumWidth(maxWidth + m.left() + m.right() + 2 * label->margin());
  }
  // The layout may squeeze the name to a few letters; it never has to give
  // the whole of a long one.
  if (label->minimumWidth() == 0) {
    label->setMinimumWidth(std::min(metrics.horizontalAdvance(QStringLiteral("WW\u2026")),
                                    metrics.horizontalAdvance(hinted)) +
                           1);
  }
  label->setText(hinted);
  auto* elider = label->findChild<LineElider*>(QStringLiteral("OutsideLineElider"),
                                               Qt::FindDirectChildrenOnly);
  if (!elider) elider = new LineElider(label);
  elider->setLine(line);
}

void setOutsideText(QLabel* label, const QString& raw) {
  label->setProperty(kRawProperty, raw);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(wrappableText(raw));
}

QString outsideText(const QLabel* label) { return label->property(kRawProperty).toString(); }

QString shownOutsideText(const QLabel* label) {
  if (label->textFormat() != Qt::PlainText || label->wordWrap()) return label->text();
  return elidedToLabel(label);
}

}  // namespace tellmora::common
