#pragma once

#include "bridge/or_log.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tellmora::desktop {

// A session page's top-centre slot for its floating toolbar, and the one hover
// listener the toolbar registers under its key. The slot is a child of the page.
class ToolbarSlot {
 public:
  ToolbarSlot(QWidget* page, const QString& objectName) : page_(page), slot_(new QWidget(page)) {
    slot_->setObjectName(objectName);
    slot_->setAttribute(Qt::WA_NoSystemBackground);
    slot_->resize(0, 0);
  }

  QWidget* widget() const { return slot_; }
  QWidget* toolbar() const { return toolbar_; }

  // Replaces (and deletes) the toolbar; none leaves a 0 x 0 slot.
  void set(QWidget* toolbar) {
    delete toolbar_;
    toolbar_ = toolbar;
    if (!toolbar_) {
      slot_->resize(0, 0);
      return;
    }
    toolbar_->setParent(slot_);
    toolbar_->show();
    slot_->resize(toolbar_->sizeHint());
    recentre();
  }
  void recentre() {
    if (toolbar_) slot_->move((page_->width() - slot_->width()) / 2, 0);
  }

  void registerListener(int key, std::function<void(bool)> listener) {
    listener_ = std::move(listener);
    listenerKey_ = key;
  }
  void removeListener(int key) {
    if (listenerKey_ != key) return;
    listener_ = nullptr;
    listenerKey_.reset();
  }
  // The toolbar's errors are its own: the page's hover goes on.
  void notifyHover(bool inside) {
    if (!listener_) return;
    bridge::orLog("toolbar hover", [&] { listener_(inside); });
  }

 private:
  QWidget* page_;
  QWidget* slot_;
  QWidget* toolbar_ = nullptr;
  std::function<void(bool)> listener_;
  std::optional<int> listenerKey_;
};

}  // namespace tellmora::desktop
