/*
 * Turns image bytes into a QCursor and keeps it under its key for later lookup. The PNG signature
 * picks the decoder; other bytes must match the given size exactly.
 */
#include "native/custom_cursor.h"

#include "bridge/window_context.h"

#include <QImage>
#include <QPixmap>

#include <cmath>

namespace tellmora::native {

bool CustomCursors::registerCursor(const QString& key, const QByteArray& bytes, int width,
                                   int height, double hotx, double hoty) {
  // Also keeps the division by width below from dividing by zero.
  if (width <= 0 || height <= 0) return false;
  static const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);
  QImage image;
  if (bytes.startsWith(kPngSignature)) {
    image = QImage::fromData(bytes, "PNG");
  } else if (bytes.size() / 4 / width == height && bytes.size() == qsizetype(width) * height * 4) {
    // This QImage only borrows the caller's bytes, so copy() is needed to give the cursor pixels
    // of its own.
    image = QImage(reinterpret_cast<const uchar*>(bytes.constData()), width, height, width * 4,
                   QImage::Format_RGBA8888)
                .copy();
  }
  if (image.isNull()) return false;
  // Registering a key again replaces its cursor. Hot spots lose their fraction: 5.9 becomes 5.
  cursors_.insert_or_assign(key,
                            QCursor(QPixmap::fromImage(image), static_cast<int>(std::trunc(hotx)),
                                    static_cast<int>(std::trunc(hoty))));
  return true;
}

std::optional<QCursor> CustomCursors::cursor(const QString& key) const {
  const auto found = cursors_.find(key);
  if (found == cursors_.end()) return std::nullopt;
  return found->second;
}

CustomCursors& customCursors(bridge::WindowContext& ctx) { return ctx.slot<CustomCursors>(); }

}  // namespace tellmora::native
