// A session window's tab page (remote control or camera view) over the
// stand-in core and a recording window controller that never hides its
// window, in a root with its own overlay and a manual clock; and the tests
// both tab pages pass alike. `Kind` names the page and its window:
//   using TabPage; static constexpr bridge::DesktopType type;
//   static constexpr const char* firstArgs;  // the window's arguments
//   static constexpr const char* newTab;     // the call that adds a tab
//   static void prepare(bridge::WindowContext&);  // before the page starts
#pragma once

#include "bridge/event_map.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/connect.h"
#include "common/shared_state.h"
#include "common/widgets/dialog.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/session_hooks.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tellmora::desktop::testing {

// How often the stand-in core was called with an operation.
inline int coreCalls(const std::string& operation) {
  int n = 0;
  for (const auto& name : standin::callNames()) n += name == operation;
  return n;
}

// A host whose windows stay shown when asked to close (a close procedure
// that never gets to hide them).
class StubbornHost : public bridge::testing::RecordingWindowCalls {
 public:
  bridge::Task<void> close(int windowId) override {
    log.push_back(QStringLiteral("close %1").arg(windowId));
    return bridge::readyTask();
  }
};

template <typename Kind>
class SessionTabPageTest : public ::testing::Test {
 protected:
  using TabPage = typename Kind::TabPage;

  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    standin::enableJournal(true);
    ctx = bridge::testing::startWindow(Kind::type, {.windowId = 3, .clock = clock});
    ctx->setWindowCalls(&host);
    host.frames[3] = QRectF(100, 50, 1280, 720);
    host.windowStates(3).visible = true;
    Kind::prepare(*ctx);
    root = std::make_unique<QWidget>();
    root->resize(1000, 640);
    common::OverlayLayer::installAtRoot(*ctx, root.get());
  }
  void TearDown() override {
    root.reset();
    settle();
    ctx.reset();
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      bridge::testing::pumpPending();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      clock->advance(0);
    }
    bridge::testing::pumpPending();
  }
  TabPage& start(const char* argsJson = Kind::firstArgs) {
    const auto args = bridge::EventMap::parse(QString::fromUtf8(argsJson));
    page = new TabPage(*ctx, args->json(), root.get());
    page->setGeometry(root->rect());
    root->show();
    settle();
    return *page;
  }
  // Through the window's method handler, as the host delivers it.
  std::optional<QString> call(const QString& method, const QString& argument = QString()) {
    auto answer = host.deliver(method, argument, 0);
    auto result = bridge::testing::await(answer);
    settle();
    return result;
  }
  std::optional<QString> addTab(const QString& argument) {
    return call(QString::fromLatin1(Kind::newTab), argument);
  }
  QStringList keys() {
    QStringList out;
    for (const auto& tab : page->controller().state().tabs) out << tab.key;
    return out;
  }
  QString sessionOf(const QString& key) {
    return page->pageOf(key)->ffi()->sessionId().toString(QUuid::WithoutBraces);
  }

  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> ctx;
  StubbornHost host;
  std::unique_ptr<QWidget> root;
  TabPage* page = nullptr;
};

// ---- what both tab pages do alike (instantiated by each page's test) ----------------

template <typename Kind>
class SessionTabPagesTest : public SessionTabPageTest<Kind> {};
TYPED_TEST_SUITE_P(SessionTabPagesTest);

// A first image within 3 s of a privacy-mode toggle keeps the session's dialogs; later it clears
// them.
TYPED_TEST_P(SessionTabPagesTest, AFirstImageSoonAfterAPrivacyToggleKeepsTheDialogs) {
  for (const qint64 after : {qint64{3000}, qint64{3001}}) {
    SCOPED_TRACE(after);
    standin::holdConnections(true);
    if (!this->page) this->start();
    const QString id = QStringLiteral("p%1").arg(after);
    this->addTab(QStringLiteral(R"({"id":"%1"})").arg(id));
    auto* session = this->page->pageOf(id);
    (void)session->ffi()->dialogManager().showLoading(QStringLiteral("kept?"));
    models::remoteWindowState(*this->ctx).markPrivacyModeToggled();
    this->clock->advance(after);
    const auto before = session->overlayState();
    standin::holdConnections(false);
    ASSERT_TRUE(bridge::testing::pumpUntil(
        [&] { return !session->ffi()->ffiModel->waitingForFirstImage(); }));
    this->settle();
    if (after == 3000) {
      EXPECT_EQ(session->overlayState(), before);
    } else {
      EXPECT_NE(session->overlayState(), before);
    }
  }
}

// The last tab gone, a window the host does not hide is asked to close twenty times, 100 ms apart.
TYPED_TEST_P(SessionTabPagesTest, TheLastTabGoneClosesTheWindowWithinTwentyRounds) {
  this->start();
  this->addTab(QStringLiteral(R"({"id":"second"})"));
  for (const QString& key : this->keys()) this->page->controller().closeBy(key);
  this->settle();
  for (int i = 0; i < 30; ++i) {
    this->clock->advance(100);
    bridge::testing::pumpPending();
  }
  EXPECT_EQ(this->host.logged(QStringLiteral("close 3")).size(), TypeParam::TabPage::kCloseRounds);
}

// A launch for a peer that has a tab selects that tab: its page and shared states stay.
TYPED_TEST_P(SessionTabPagesTest, ALaunchOfAnOpenPeerOnlySelectsItsTab) {
  this->start();
  const QString first = this->keys().front();
  this->addTab(QStringLiteral(R"({"id":"second"})"));
  auto* session = this->page->pageOf(first);
  auto& type = common::ConnectionTypeState::find(*this->ctx, first);
  type.secure.set(QStringLiteral("insecure"));
  type.direct.set(QStringLiteral("_relay"));
  this->clock->advance(200);  // past the tab controller's jump delay
  this->addTab(QStringLiteral(R"({"id":"%1"})").arg(first));
  EXPECT_EQ(this->keys(), (QStringList{first, QStringLiteral("second")}));
  EXPECT_EQ(this->page->controller().state().selected, 0);
  EXPECT_EQ(this->page->pageOf(first), session);
  EXPECT_EQ(type.secure(), QStringLiteral("insecure"));
  EXPECT_EQ(type.direct(), QStringLiteral("_relay"));
}

// The window's close-connection action (the toolbar's close, the session
// dialogs' cancel) closes the tab it names (none for a name no tab has),
// else the selected one, and none once the page is gone.
TYPED_TEST_P(SessionTabPagesTest, CloseConnectionClosesTheNamedOrTheSelectedTab) {
  this->start();
  const QString first = this->keys().front();
  this->addTab(QStringLiteral(R"({"id":"second"})"));
  this->addTab(QStringLiteral(R"({"id":"third"})"));
  this->clock->advance(200);  // past the tab controller's jump delay
  this->settle();
  ASSERT_EQ(this->keys(), (QStringList{first, QStringLiteral("second"), QStringLiteral("third")}));
  closeConnection(*this->ctx, QStringLiteral("second"));
  this->settle();
  EXPECT_EQ(this->keys(), (QStringList{first, QStringLiteral("third")}));
  for (const QString& none : {QString(), QStringLiteral("nobody")})
    closeConnection(*this->ctx, none);
  this->settle();
  EXPECT_EQ(this->keys(), (QStringList{first, QStringLiteral("third")}));
  this->page->controller().jumpTo(0, false);
  this->settle();
  closeConnection(*this->ctx);
  this->settle();
  EXPECT_EQ(this->keys(), QStringList{QStringLiteral("third")});
  // The session models' own close (a peer that switched sides back) reaches the tabs.
  this->addTab(QStringLiteral(R"({"id":"fourth"})"));
  this->clock->advance(200);
  this->settle();
  models::sessionHooks(*this->ctx).callCloseConnection(QStringLiteral("fourth"));
  this->settle();
  EXPECT_EQ(this->keys(), QStringList{QStringLiteral("third")});
  delete this->page;
  this->page = nullptr;
  EXPECT_FALSE(windowActions(*this->ctx).closeConnection);
  models::sessionHooks(*this->ctx).callCloseConnection(QStringLiteral("third"));
}

// The tab menu's texts keep off both edges of the menu; its rows are as tall
// as those of the other menus, its divider wider apart.
TYPED_TEST_P(SessionTabPagesTest, TheTabMenuKeepsItsTextsOffItsEdges) {
  this->start();
  const QString first = this->keys().front();
  auto* session = this->page->pageOf(first);
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return session->ffi()->ffiModel->peerInfo().infoReceived(); }));
  this->page->showTabMenu(first, this->root->mapToGlobal(QPoint(40, 20)));
  this->settle();
  MenuPopup* popup = openMenuPopup(*this->ctx);
  ASSERT_NE(popup, nullptr);
  QWidget* menu = popup->menu();
  int texts = 0;
  for (auto* label : menu->findChildren<QLabel*>()) {
    if (label->text().isEmpty() || !label->isVisible()) continue;
    ++texts;
    const QRect text(label->mapTo(menu, QPoint(0, 0)),
                     QSize(label->fontMetrics().horizontalAdvance(label->text()), 1));
    EXPECT_GE(text.left(), 8) << label->text().toStdString();
    EXPECT_GE(menu->width() - text.right(), 8) << label->text().toStdString();
  }
  EXPECT_GE(texts, 3);
  const auto rows = menu->findChildren<PopupMenuItem*>();
  ASSERT_GE(rows.size(), 3);
  for (auto* row : rows) EXPECT_EQ(row->height(), PopupMenuItem::kHeight);
  const auto dividers = menu->findChildren<PopupMenuDivider*>();
  ASSERT_EQ(dividers.size(), 1);
  EXPECT_EQ(dividers.front()->height(), 12);
  popup->close();
}

REGISTER_TYPED_TEST_SUITE_P(SessionTabPagesTest, AFirstImageSoonAfterAPrivacyToggleKeepsTheDialogs,
                            TheLastTabGoneClosesTheWindowWithinTwentyRounds,
                            ALaunchOfAnOpenPeerOnlySelectsItsTab,
                            TheTabMenuKeepsItsTextsOffItsEdges,
                            CloseConnectionClosesTheNamedOrTheSelectedTab);

}  // namespace tellmora::desktop::testing
