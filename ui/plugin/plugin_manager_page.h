// The plugins settings tab: every plugin the core reported, installed ones
// first, with its name, id and version and whether (at which version) it is
// installed, and a button that asks the core for the list again. Follows
// the window's plugin manager as it changes. Names show as plain text.
#pragma once

#include "bridge/window_context.h"

#include <QWidget>

class QVBoxLayout;

namespace tellmora::plugin {

class PluginManagerPage : public QWidget {
  Q_OBJECT
 public:
  explicit PluginManagerPage(bridge::WindowContext& ctx, QWidget* parent = nullptr);

 private:
  void rebuild();

  bridge::WindowContext& ctx_;
  QVBoxLayout* list_ = nullptr;
  std::vector<QMetaObject::Connection> watched_;
};

}  // namespace tellmora::plugin
