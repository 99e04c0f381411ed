// The window's custom mouse cursors: an image registered under a key and the
// QCursor that shows it. Images come as raw RGBA pixels (4 bytes a pixel,
// packed rows) or as a PNG file; both give the same cursor.
//
// A window slot (customCursors(ctx)); loop thread of its window only.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QString>

#include <map>
#include <optional>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::native {

class CustomCursors {
 public:
  // False (nothing registered) when the bytes are neither a PNG file nor
  // width × height RGBA pixels.
  bool registerCursor(const QString& key, const QByteArray& bytes, int width, int height,
                      double hotx, double hoty);
  void deleteCursor(const QString& key) { cursors_.erase(key); }
  std::optional<QCursor> cursor(const QString& key) const;
  bool isRegistered(const QString& key) const { return cursors_.count(key) > 0; }
  std::size_t size() const { return cursors_.size(); }

 private:
  std::map<QString, QCursor> cursors_;
};

CustomCursors& customCursors(bridge::WindowContext& ctx);

}  // namespace tellmora::native
