// The close-connection action of the file-transfer, port-forward and
// terminal windows (a session dialog's cancel goes through it), offscreen
// over the stand-in core.
#include "bridge/event_map.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/recording_window_calls.h"
#include "common/connect.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/pages/file_manager_tab_page.h"
#include "desktop/pages/port_forward_tab_page.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "desktop/pages/terminal_tab_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <memory>

namespace tellmora::desktop {
namespace {

// Per window: its kind, its page, how a peer's tab is added and keyed.
struct FileTransferWindow {
  using Page = FileManagerTabPage;
  static constexpr auto type = bridge::DesktopType::fileTransfer;
  static Page* make(bridge::WindowContext& ctx, const zel::json::Value& args, QWidget* parent) {
    return new Page(ctx, args, parent);
  }
  static void add(Page& page, const QString& peer) { page.addTab(FileManagerPageArgs{peer}); }
  static QString key(const QString& peer) { return peer; }
};

// Differs from the file-transfer traits just in page, window type and argument type; a tab is
// keyed by the bare peer name here too.
struct PortForwardWindow {
  using Page = PortForwardTabPage;
  static constexpr auto type = bridge::DesktopType::portForward;
  static Page* make(bridge::WindowContext& ctx, const zel::json::Value& args, QWidget* parent) {
    return new Page(ctx, args, parent);
  }
  static void add(Page& page, const QString& peer) { page.addTab(PortForwardPageArgs{peer}); }
  static QString key(const QString& peer) { return peer; }
};

struct TerminalWindow {
  using Page = TerminalTabPage;
  static constexpr auto type = bridge::DesktopType::terminal;
  static Page* make(bridge::WindowContext& ctx, const zel::json::Value& args, QWidget* parent) {
    return new Page(ctx, args, nullptr, parent);
  }
  static void add(Page& page, const QString& peer) { page.addTab(TerminalPageArgs{peer}); }
  // A terminal tab's key is the peer name with "_1" added, so "second" is looked up as "second_1".
  // The tests go through key() to stay the same for each window type.
  static QString key(const QString& peer) { return peer + QStringLiteral("_1"); }
};

// W supplies the window type, the page and the tab keys, so one test body runs against each kind
// of window.
template <class W>
class TabWindowCloseConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::testing::widgetApp();
    standin::reset();
    window = std::make_unique<common::testing::WidgetWindow>(W::type, QSize(900, 500));
    // Set before the page is made, so the calls are there from its construction on. The context
    // gets a plain pointer to host, which is why TearDown resets the window while host still
    // exists.
    window->context->setWindowCalls(&host);
    // The page opens the tab of "first" itself from these launch arguments; the two add() calls
    // below bring the tabs to three.
    const auto args = bridge::EventMap::parse(QStringLiteral(R"({"id":"first","windowId":3})"));
    page = W::make(*window->context, args->json(), window->page);
    W::add(*page, QStringLiteral("second"));
    W::add(*page, QStringLiteral("third"));
    settle();
  }
  // The page goes first because it works on the window's context, and settling in between lets
  // leftover work run while that context still exists. A test that deleted the page itself leaves
  // null here, which delete accepts.
  void TearDown() override {
    delete page;
    page = nullptr;
    settle();
    window.reset();
    standin::reset();
  }
  void settle() {
    // Events are pumped before each clock step and once more at the end, so work queued by an
    // event or a timer gets its turn before the test looks at the tabs.
    for (int ms : {0, 200, 0}) {
      bridge::testing::pumpPending();
      window->clock->advance(ms);
    }
    bridge::testing::pumpPending();
  }
  QStringList keys() const {
    QStringList out;
    for (const auto& tab : page->controller().state().tabs) out << tab.key;
    return out;
  }
  static QString key(const char* peer) { return W::key(QString::fromLatin1(peer)); }

  std::unique_ptr<common::testing::WidgetWindow> window;
  bridge::testing::RecordingWindowCalls host;
  // A plain pointer, deleted by TearDown; a test that deletes the page earlier must set it to
  // null.
  typename W::Page* page = nullptr;
};

using Windows = ::testing::Types<FileTransferWindow, PortForwardWindow, TerminalWindow>;
TYPED_TEST_SUITE(TabWindowCloseConnectionTest, Windows);

// It closes the tab it names, else the selected one (an unknown name none),
// and is unset once the page is gone.
TYPED_TEST(TabWindowCloseConnectionTest, ClosesTheNamedOrTheSelectedTabUntilThePageGoes) {
  // The base class depends on the type parameter, so its members are reachable only through
  // this->.
  auto& ctx = *this->window->context;
  ASSERT_EQ(this->keys(),
            (QStringList{this->key("first"), this->key("second"), this->key("third")}));
  // One check covers this call and the next: with "first" and "third" both left, the unknown name
  // did not cost either of them its place.
  closeConnection(ctx, QStringLiteral("unknown"));
  closeConnection(ctx, this->key("second"));
  this->settle();
  EXPECT_EQ(this->keys(), (QStringList{this->key("first"), this->key("third")}));
  // Selects "first" at index 0, so the call without a name has a known target and "third" is what
  // remains.
  this->page->controller().jumpTo(0, false);
  this->settle();
  closeConnection(ctx);
  this->settle();
  EXPECT_EQ(this->keys(), QStringList{this->key("third")});
  delete this->page;
  // Keeps TearDown from deleting the page a second time.
  this->page = nullptr;
  // The action itself must be empty; a leftover callable that merely does nothing would fail here.
  EXPECT_FALSE(windowActions(ctx).closeConnection);
}

// Fixing the window type lets a plain TEST_F use the fixture's members directly, and the test runs
// for terminals alone.
class TerminalCloseConnectionTest : public TabWindowCloseConnectionTest<TerminalWindow> {};

// A terminal closed so goes with its peer's connection, as by its close button.
TEST_F(TerminalCloseConnectionTest, TheClosedTerminalReleasesItsPeersConnection) {
  auto& ctx = *window->context;
  window->root->show();  // a terminal connects once its page shows
  // Index 1 is "second", as tabs keep the order in which they were added.
  page->select(1);
  settle();
  // Without a connection at this point, the final check that it is gone would prove nothing.
  ASSERT_TRUE(TerminalConnectionManager::getExistingConnection(ctx, QStringLiteral("second")));
  // No name is given, so the selected terminal, "second_1", is the one to close.
  closeConnection(ctx);
  settle();
  EXPECT_EQ(keys(), (QStringList{QStringLiteral("first_1"), QStringLiteral("third_1")}));
  EXPECT_FALSE(TerminalConnectionManager::getExistingConnection(ctx, QStringLiteral("second")));
}

}  // namespace
}  // namespace tellmora::desktop
