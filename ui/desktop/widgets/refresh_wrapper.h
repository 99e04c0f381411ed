// RefreshWrapper: the root widget of every window. It shows what its builder
// makes, once; rebuild() asks every view of the window to read its texts and
// theme again (WindowRefresh), without making any page anew, so sessions and
// what the user typed stay.
//
// rebuild() logs "=====Global State Rebuild (win-<id or main>)=====", emits
// the window's rebuildRequested, then runs the window's
// updateSystemWindowTheme hook. GUI thread only.
#pragma once

#include "bridge/window_context.h"

#include <QWidget>

#include <functional>

namespace tellmora {

class RefreshWrapper : public QWidget {
  Q_OBJECT
 public:
  using Builder = std::function<QWidget*(RefreshWrapper& wrapper)>;

  explicit RefreshWrapper(bridge::WindowContext& window, QWidget* parent = nullptr);

  // Makes the content (replacing an earlier one); the wrapper owns it.
  void setBuilder(Builder builder);
  QWidget* content() const { return content_; }
  bridge::WindowContext& window() { return window_; }

  void rebuild();

  // The wrapper at or above `widget`; null (and logged) when there is none.
  static RefreshWrapper* of(QWidget* widget);

 private:
  bridge::WindowContext& window_;
  QWidget* content_ = nullptr;
};

}  // namespace tellmora
