// A file-transfer session over the stand-in's temporary roots in a test
// window with its own overlay and a manual clock; both panes shown side by
// side. Shared by the pane tests and their screenshots.
#pragma once

#include "bridge/testing/event_loop.h"
#include "common/theme.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "desktop/pages/file_list.h"
#include "desktop/pages/file_manager_view.h"
#include "desktop/widgets/file_dialogs.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/model.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace tellmora::desktop::testing {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

class FilePanesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    ASSERT_TRUE(temp.isValid());
    base = fs::canonical(temp.path().toStdString());
    local = base / "local";
    peer = base / "peer";
    fs::create_directories(local);
    fs::create_directories(peer);
    standin::setFileRoots(local.string(), peer.string());
  }
  void TearDown() override {
    delete local_;
    delete remote_;
    if (hub) {
      auto closing = hub->close();
      settle(0);
      hub.reset();
    }
    window.reset();
    standin::reset();
  }
  void open(const std::string& platform = "Linux", const std::string& version = "1.4.0",
            QSize size = QSize(1000, 600)) {
    standin::SimulatedPeer simulated;
    simulated.platform = platform;
    simulated.version = version;
    simulated.fileHome = peer.string();  // the peer names its files as they are here
    standin::setPeer("p1", simulated);
    window =
        std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::fileTransfer, size);
    applyTheme(window->root.get(), makeLightTheme());
    hub = std::make_unique<models::FFI>(*window->context);
    hub->dialogManager().setOverlayState(window->pageKey);
    hub->fileModel->setDialogs(std::make_unique<OverlayFileDialogs>(hub->dialogManager()));
    hub->start(QStringLiteral("p1"), models::StartArgs{.isFileTransfer = true});
    for (int ms : {0, 100, 1000, 100, 1000}) settle(ms);
    auto* row = new QHBoxLayout(window->page);
    row->setContentsMargins(0, 0, 0, 0);
    local_ = new FileManagerView(*window->context, hub->fileModel->localController(), *hub,
                                 window->page);
    remote_ = new FileManagerView(*window->context, hub->fileModel->remoteController(), *hub,
                                  window->page);
    row->addWidget(local_);
    row->addWidget(remote_);
    settle(0);
  }
  void settle(int ms) {
    bridge::testing::pumpPending();
    if (window) window->clock->advance(ms);
    bridge::testing::pumpPending();
  }
  static QString rowText(const QWidget* row) {
    for (const auto* label : row->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) return label->text();
    }
    return {};
  }
  FileManagerView& localPane() { return *local_; }
  FileManagerView& remotePane() { return *remote_; }
  int rowOf(FileManagerView& pane, const char* name) {
    const auto& entries = pane.fileList()->model().entries();
    for (int i = 0; i < entries.size(); ++i) {
      if (entries[i]->name == QString::fromUtf8(name)) return i;
    }
    return -1;
  }

  // The rows of an open menu in order: each row's text, "-" for a divider.
  static QStringList menuTexts(const MenuPopup* popup) {
    QStringList texts;
    for (const auto& item : popup->menu()->items()) {
      if (item)
        texts << (qobject_cast<PopupMenuDivider*>(item.data()) ? QStringLiteral("-")
                                                               : rowText(item));
    }
    return texts;
  }
  // The row of an open menu showing `text`; null when none.
  static QWidget* menuRow(const MenuPopup* popup, const QString& text) {
    for (const auto& item : popup->menu()->items()) {
      auto* row = qobject_cast<PopupMenuItem*>(item.data());
      if (row && rowText(row) == text) return row->child();
    }
    return nullptr;
  }
  void tap(QWidget* widget, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(widget, Qt::LeftButton, modifiers,
                      QPoint(widget->width() / 2, widget->height() / 2));
    settle(0);
  }

  // Named as Qt names it before the application exists: the default name
  // follows the application's, which an earlier test of the program may
  // have made, and a longer path fills the crumb row differently.
  QTemporaryDir temp{QDir::tempPath() + QStringLiteral("/qt_temp-XXXXXX")};
  fs::path base, local, peer;
  std::unique_ptr<common::testing::WidgetWindow> window;
  std::unique_ptr<models::FFI> hub;
  FileManagerView* local_ = nullptr;
  FileManagerView* remote_ = nullptr;
};

}  // namespace tellmora::desktop::testing
