// QualityMonitor: the session's video figures over the remote image, a
// translucent dark box of six rows (label, value) drawn from the session's
// QualityMonitorModel and repainted when it notifies; hidden while the
// model's show flag is off. Draws only. The page places it (10 from the top
// and the end of the image). GUI thread only.
#pragma once

#include "common/theme_colors.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace tellmora::models {
class QualityMonitorModel;
}

namespace tellmora {

class QualityMonitor : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 200;  // the box is never wider
  static constexpr int kPadding = 8;
  static constexpr int kFontSize = 14;  // pixels
  static constexpr int kMinFontSize = 12;
  static constexpr int kRowCount = 6;

  explicit QualityMonitor(models::QualityMonitorModel& model, QWidget* parent = nullptr);

  QSize sizeHint() const override;

  static QColor backgroundColor() { return QColor(0x21, 0x21, 0x21, 150); }
  static QColor labelColor() { return QColor(0xD2, 0xD2, 0xD2); }
  static QColor highlightColor() { return QColor::fromRgba(kGreenColor); }

  // The pixel size at which `text` fits `width` on one line: kFontSize, or
  // smaller as needed, never below kMinFontSize.
  static int fittedPixelSize(QFont font, const QString& text, int width);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();
  int rowHeight() const;

  QPointer<models::QualityMonitorModel> model_;
};

}  // namespace tellmora
