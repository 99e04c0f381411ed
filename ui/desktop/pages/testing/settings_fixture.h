// Test fixture of the settings views: a main window over the stand-in core
// with a manual clock, its global hub, a shown root with an overlay layer for
// dialogs, and helpers to find, click and read back.
#pragma once

#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"
#include "common/widgets/dialog.h"
#include "common/widgets/testing/widget_test_window.h"
#include "models/model.h"
#include "standin_core.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tellmora::desktop::testing {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    standin::enableJournal(true);
    start();
  }
  void TearDown() override {
    // The window goes first, so that whatever it still does while closing happens before the core
    // is reset.
    window.reset();
    standin::reset();
  }
  // (Re)starts the window, so build flags set before take effect.
  void start() {
    // The old window is destroyed before the new one is built, so the two never exist side by
    // side.
    window.reset();
    window =
        std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::main, QSize(900, 700));
    sharedObjects(ctx()).registerPermanent<models::FFI>(QString(),
                                                        std::make_shared<models::FFI>(ctx()));
    auto* layout = new QVBoxLayout(window->page);
    layout->setContentsMargins(0, 0, 0, 0);
    ASSERT_TRUE(window->showActive());
    // Calls made during start-up are dropped, so tests count only what they cause themselves. A
    // failed assertion above returns before this point.
    standin::clearJournal();
  }
  bridge::WindowContext& ctx() { return *window->context; }
  bridge::testing::ManualClock& clock() { return *window->clock; }

  // Puts a view on the shown page.
  template <class W>
  W* host(W* view) {
    window->page->layout()->addWidget(view);
    view->show();
    bridge::testing::pumpPending();
    return view;
  }
  template <class T = QWidget>
  T* find(const QString& name) {
    // Pending events are run first, so that widgets created by queued work can be found. The
    // result is null when no object has that name and type.
    bridge::testing::pumpPending();
    return window->root->findChild<T*>(name);
  }
  template <class T = QWidget>
  T* find(const char* name) {
    return find<T>(QString::fromUtf8(name));
  }
  static void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    bridge::testing::pumpPending();
  }
  void advance(int ms) {
    // Moving the clock comes before pumping, so events queued by timers that fall due are handled
    // before the test goes on.
    clock().advance(ms);
    bridge::testing::pumpPending();
  }

  static std::string machine(const std::string& key) {
    return standin::option(standin::OptionStore::Machine, key);
  }
  static std::string local(const std::string& key) {
    return standin::option(standin::OptionStore::Local, key);
  }
  static std::string userDefault(const std::string& key) {
    return standin::option(standin::OptionStore::UserDefault, key);
  }
  static int calls(const std::string& operation) {
    int count = 0;
    // Operation names are compared whole and without the "wire_" prefix that sent() has to add for
    // the journal's symbols.
    for (const auto& name : standin::callNames()) count += name == operation ? 1 : 0;
    return count;
  }
  // The text argument `arg` of every journaled call of `operation`.
  static std::vector<std::string> sent(const std::string& operation, const std::string& arg) {
    std::vector<std::string> values;
    for (const auto& entry : standin::journal()) {
      if (entry.symbol != "wire_" + operation) continue;
      for (const auto& a : entry.args) {
        // The argument must hold a string; std::get throws for another type. Calls without an
        // argument of that name add nothing, so the result can be shorter than calls().
        if (a.name == arg) values.push_back(std::get<std::string>(a.value));
      }
    }
    return values;
  }

  std::vector<common::CustomAlertDialog*> dialogs() {
    bridge::testing::pumpPending();
    std::vector<common::CustomAlertDialog*> found;
    for (QWidget* w : window->rootLayer->entryWidgets()) {
      // Only entries that are themselves alert dialogs count; one nested inside another entry is
      // not found.
      if (auto* d = qobject_cast<common::CustomAlertDialog*>(w)) found.push_back(d);
    }
    return found;
  }
  common::CustomAlertDialog* dialog() {
    auto all = dialogs();
    // The last entry of the layer is taken, so with several dialogs this is the one added last in
    // the layer's own order.
    return all.empty() ? nullptr : all.back();
  }
  static QPushButton* button(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>()) {
      // The label must match exactly, including any mnemonic ampersand. The first match wins.
      if (b->text() == text) return b;
    }
    return nullptr;
  }

  std::unique_ptr<common::testing::WidgetWindow> window;
};

}  // namespace tellmora::desktop::testing
