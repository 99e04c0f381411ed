// DesktopFileTransferScreen: the root page of a file-transfer window: its
// tab page over the window arguments, on the card colour, framed thinly.
#pragma once

#include "bridge/window_context.h"

#include "json/value.h"

#include <QWidget>

namespace tellmora::desktop {

class FileManagerTabPage;

class DesktopFileTransferScreen : public QWidget {
  Q_OBJECT
 public:
  DesktopFileTransferScreen(bridge::WindowContext& ctx, const zel::json::Value& args,
                            QWidget* parent = nullptr);
  FileManagerTabPage& tabPage() { return *tabPage_; }

 private:
  FileManagerTabPage* tabPage_ = nullptr;
};

}  // namespace tellmora::desktop
