// The box every toast is drawn in. Its rounded corners (radius 20) are painted
// by the box itself, as a style-sheet radius over half a widget's height is
// dropped; outside them the box is transparent. The text is plain and
// centred; the box is as wide as its text, but never wider than the window
// less kToastMargin on each side: a longer text wraps inside that width. It
// is at least twice the radius high and wide, so the whole radius holds.
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QLabel>
#include <QMargins>

namespace tellmora::common {

inline constexpr int kToastRadius = 20;
inline constexpr int kToastMargin = 20;

class ToastBox : public QLabel {
 public:
  // `padding` lies between the box's edge and its text. The text colour and
  // font are set by the caller (look::setText).
  ToastBox(const QString& text, QColor background, QMargins padding);

  const QColor& background() const { return background_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The widest the box may get: its parent's width (the overlay over the
  // window) less the margins.
  int widest() const;

  QColor background_;
};

}  // namespace tellmora::common
