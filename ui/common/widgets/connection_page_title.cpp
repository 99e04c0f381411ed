/*
 * Builds a one-line title label that measures its text on creation and on each resize, and picks
 * the largest pixel size from 22 down to 10 that fits.
 */
#include "common/widgets/connection_page_title.h"

#include "common/theme_style.h"
#include "common/translate.h"

#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>

namespace tellmora::common {

namespace {

constexpr int kTitleSize = 22;
constexpr int kSmallestSize = 10;

// One line: the font shrinks until the text fits the width.
class FittedTitle : public QLabel {
 public:
  FittedTitle(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("connection-page-title"));
    setProperty(kTextStyleProperty, QStringLiteral("titleLarge"));
    setContentsMargins(0, 0, 4, 0);
    setWordWrap(false);
    fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }

 private:
  void fit() {
    int size = kTitleSize;
    // The 4 pixels match the right margin set in the constructor. Without room the loop is skipped
    // and the full size stays. At size 10 the search ends even if the text is still too wide.
    const int room = width() - 4;
    while (size > kSmallestSize && room > 0) {
      QFont probe = font();
      probe.setPixelSize(size);
      if (QFontMetrics(probe).horizontalAdvance(text()) <= room) break;
      --size;
    }
    if (size == size_) return;
    size_ = size;
    setStyleSheet(QStringLiteral("QLabel { font-size: %1px; font-weight: bold; }").arg(size));
  }
  // Zero is never a fitted size, so the first fit always applies the style sheet. Later ones do so
  // only on a change.
  int size_ = 0;
};

}  // namespace

QWidget* getConnectionPageTitle(bridge::WindowContext& ctx, QWidget* parent) {
  return new FittedTitle(translate(ctx, QStringLiteral("Control Remote Desktop")), parent);
}

}  // namespace tellmora::common
