/*
 * Drives a live ChatPage with key and mouse events and reads the outcome from its rows, its
 * editors and the standin core, then checks the audio-input functions and their control against
 * the core's options and call journal. The chat fixture builds a window, a hub and a page for each
 * test, while the audio fixture needs only the window's context. Both share the global standin
 * state, so they reset it before and after each test. Messages put straight into the model are
 * followed by changeCurrentKey before the rows are read, and work that is queued is pumped before
 * its result is checked.
 */
#include "common/widgets/chat_page.h"

#include "bridge/testing/log_capture.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/testing/chat_fixture.h"
#include "common/widgets/testing/widget_test_window.h"
#include "models/server_model.h"
#include "standin_core.h"

#include <QComboBox>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::testing::await;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using models::ChatPageType;
using models::MessageKey;
using testing::addClient;
using testing::messageAt;

// A connection manager page over one connected client. That client is registered on both sides, in
// the core and in the hub, and the two entries must agree on id 5 and peer P: chatSentTo(5) reads
// the core's side, while the read-only state follows the hub's server model.
class ChatPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::widgetApp();
    standin::reset();
    window = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::cm, QSize(400, 490));
    hub = std::make_unique<models::FFI>(*window->context);
    standin::IncomingClient pat;
    pat.id = 5;
    pat.peerId = "P";
    pat.authorized = true;
    standin::addIncomingClient(pat);  // the core's side, which takes the sends
    addClient(*hub, 5, QStringLiteral("P"), QStringLiteral("Pat"));
    chat().inConnectionManager = true;
    // The chat is chosen while it has no messages, so each test starts with an empty list, without
    // even a day row.
    chat().changeCurrentKey(MessageKey{QStringLiteral("P"), 5});
    page = new ChatPage(*window->context, chat(), ChatPageType::desktopCM, window->page);
    page->setGeometry(window->page->rect());
    // A fatal failure in SetUp makes the test body be skipped, but TearDown still runs.
    ASSERT_TRUE(window->showActive());
  }
  // The order matters: the page refers to the hub's chat model and the window's context, and the
  // hub was built on that context. Deleting the page first also takes it out of its parent, so the
  // window does not delete it again.
  void TearDown() override {
    delete page;
    hub.reset();
    window.reset();
    standin::reset();
  }
  models::ChatModel& chat() { return *hub->chatModel; }

  std::unique_ptr<testing::WidgetWindow> window;
  std::unique_ptr<models::FFI> hub;
  ChatPage* page = nullptr;
};

TEST_F(ChatPageTest, EnterSendsShiftEnterBreaksTheLineEmptyDoesNothing) {
  page->input()->setFocus();
  // An empty input must add neither a message nor a separator, hence 0 rows.
  QTest::keyClick(page->input(), Qt::Key_Return);
  EXPECT_EQ(page->rows()->rowCount(), 0);
  QTest::keyClicks(page->input(), QStringLiteral("one"));
  QTest::keyClick(page->input(), Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(page->input(), QStringLiteral("two"));
  EXPECT_EQ(page->input()->toPlainText(), QStringLiteral("one\ntwo"));
  // The keypad's Enter is a key of its own in Qt and arrives with a modifier, so sending must
  // accept it besides Return and must not take every modifier for a line break.
  QTest::keyClick(page->input(), Qt::Key_Enter, Qt::KeypadModifier);
  pumpPending();
  EXPECT_TRUE(page->input()->toPlainText().isEmpty());
  // One entry with the break inside: the Shift+Enter before it sent nothing.
  EXPECT_EQ(standin::chatSentTo(5), std::vector<std::string>{"one\ntwo"});
  ASSERT_EQ(page->rows()->rowCount(), 2);  // the day, the message
  EXPECT_EQ(page->rows()->index(1).data().toString(), QStringLiteral("one\ntwo"));
  EXPECT_TRUE(page->rows()->index(1).data(ChatListModel::mineRole).toBool());
  // Only blanks: not sent, kept out of the list.
  QTest::keyClicks(page->input(), QStringLiteral("   "));
  // Goes through the button this time, so the rule against blank texts is checked on the other way
  // of sending too.
  QTest::mouseClick(page->sendButton(), Qt::LeftButton);
  EXPECT_EQ(page->rows()->rowCount(), 2);
}

// Messages 0 to 149 fall on the 25th and 150 to 249 on the 26th, so the batches of 100 cover 150
// to 249, then 50 to 149, then 0 to 49.
TEST_F(ChatPageTest, DaysAndBatchesOfEarlierMessages) {
  const models::ChatUser pat{QStringLiteral("P"), QStringLiteral("Pat")};
  const MessageKey key{QStringLiteral("P"), 5};
  for (int i = 0; i < 250; ++i) {
    // The minutes start again after 59: message 239 is at 09:59 but 249 at 09:09. Since 249 is
    // still expected last, the rows must keep the order of arrival and not sort by time.
    const QString when =
        i < 150 ? QStringLiteral("2026-12-25T10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'))
                : QStringLiteral("2026-12-26T09:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'));
    chat().insertMessage(key, messageAt(QString::number(i), pat, when));
  }
  chat().changeCurrentKey(key);
  EXPECT_EQ(page->rows()->loadedMessages(), kChatBatchSize);
  EXPECT_EQ(page->rows()->rowCount(), 101);  // the newest 100 all fall on one day
  EXPECT_EQ(page->rows()->index(100).data().toString(), QStringLiteral("249"));
  EXPECT_EQ(page->rows()->loadEarlier(), 101);  // 100 more, a second day row
  EXPECT_EQ(page->rows()->rowCount(), 202);
  EXPECT_EQ(page->rows()->index(0).data(ChatListModel::dayRole).toDate(), QDate(2026, 12, 25));
  // The last 50 messages belong to the day already at the top, so its separator moves up instead
  // of appearing twice: 250 messages and 2 separators make 252 rows.
  page->rows()->loadEarlier();
  EXPECT_EQ(page->rows()->loadedMessages(), 250);
  EXPECT_EQ(page->rows()->index(1).data().toString(), QStringLiteral("0"));
  EXPECT_EQ(page->rows()->loadEarlier(), 0);
  // A new message appends one row.
  chat().insertMessage(
      key, messageAt(QStringLiteral("new"), pat, QStringLiteral("2026-12-26T11:00:00")));
  chat().changeCurrentKey(key);
  // The new message shares the day of the last one, so it adds no separator: 252 rows become 253,
  // and its index is 252.
  EXPECT_EQ(page->rows()->rowCount(), 253);
  EXPECT_EQ(page->rows()->index(252).data().toString(), QStringLiteral("new"));
}

TEST_F(ChatPageTest, ADisconnectedClientsChatIsReadOnly) {
  EXPECT_FALSE(page->readOnly());
  // Only the server model is told; the page has to learn of it from there. Nothing is pumped
  // before the checks, so the change must take effect within this call.
  hub->serverModel->onClientRemove(
      bridge::EventMap::fromTexts({{QStringLiteral("id"), QStringLiteral("5")},
                                   {QStringLiteral("close"), QStringLiteral("false")}}));
  EXPECT_TRUE(page->readOnly());
  // Asks whether the input would show if the page did, so the answer does not depend on the window
  // being visible.
  EXPECT_FALSE(page->input()->isVisibleTo(page));
  EXPECT_FALSE(page->input()->isEnabled());
}

// A message of a megabyte (one endless word) shows its first part and "…" in
// a bubble, and pressing it opens an editor with the same text: laying out
// the whole of it froze the window for minutes.
TEST_F(ChatPageTest, AMegabyteMessageShowsItsBeginningAndStaysUsable) {
  const MessageKey key{QStringLiteral("P"), 5};
  // One word of 1,048,576 characters, about a hundred times what a bubble shows.
  chat().insertMessage(key, messageAt(QString(1 << 20, QLatin1Char('y')),
                                      {QStringLiteral("P"), QStringLiteral("Pat")},
                                      QStringLiteral("2026-12-26T09:00:00")));
  chat().changeCurrentKey(key);
  pumpPending();
  // Paints at once, so the cost of laying out the bubble falls inside the test.
  page->repaint();
  const QRect row = page->list()->visualRect(page->rows()->index(1));
  // A fixed offset from the row's corner is enough, as a message from the peer has its bubble at
  // the left.
  QTest::mousePress(page->list()->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(30, 20));
  pumpPending();
  // The editor is found by its object name, so renaming it in the delegate breaks this lookup.
  auto* editor = page->list()->findChild<QPlainTextEdit*>(QStringLiteral("chat-bubble-selection"));
  ASSERT_NE(editor, nullptr);
  const QString shown = editor->toPlainText();
  EXPECT_LT(shown.size(), 20000);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("yyyy")));
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
}

TEST_F(ChatPageTest, PressingABubbleOpensASelectableReadOnlyEditor) {
  const MessageKey key{QStringLiteral("P"), 5};
  chat().insertMessage(
      key, messageAt(QStringLiteral("select me"), {QStringLiteral("P"), QStringLiteral("Pat")},
                     QStringLiteral("2026-12-26T09:00:00")));
  chat().changeCurrentKey(key);
  pumpPending();
  const QRect row = page->list()->visualRect(page->rows()->index(1));
  // Must be given the row's own text, side and font, or the press below may land beside the bubble
  // and open nothing.
  const QRect bubble =
      ChatBubbleDelegate::bubbleRect(row, QStringLiteral("select me"), false, page->list()->font());
  QTest::mousePress(page->list()->viewport(), Qt::LeftButton, {}, bubble.center());
  pumpPending();
  auto* editor = page->list()->findChild<QPlainTextEdit*>(QStringLiteral("chat-bubble-selection"));
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isReadOnly());
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("select me"));
}

// ---- the audio-input chooser ----------------------------------------------------------------

class AudioInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::widgetApp();
    standin::reset();
    standin::enableJournal(true);
    window = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::cm);
  }
  void TearDown() override {
    window.reset();
    standin::reset();
  }
  bridge::WindowContext& ctx() { return *window->context; }
  // Hands over a default LocalSystem with just this field set, so no other setting is carried
  // along.
  void loopback(bool on) {
    standin::LocalSystem local;
    local.audioLoopback = on;
    standin::setLocalSystem(local);
  }
  std::unique_ptr<testing::WidgetWindow> window;
};

// With loopback, "System Sound" heads the list and stands for an empty stored option; without it,
// an empty option leaves the current device empty. A stored name is returned as it is in both
// cases.
TEST_F(AudioInputTest, ListAndCurrentByLoopbackAndStoredDevice) {
  const QStringList inputs{QStringLiteral("Built-in Microphone"), QStringLiteral("USB Headset")};
  struct Case {
    bool loopback;
    const char* stored;
    QStringList devices;
    const char* current;
  } cases[] = {
      {true, "", QStringList{QStringLiteral("System Sound")} + inputs, "System Sound"},
      {true, "USB Headset", QStringList{QStringLiteral("System Sound")} + inputs, "USB Headset"},
      {false, "", inputs, ""},
      {false, "USB Headset", inputs, "USB Headset"},
  };
  for (const auto& c : cases) {
    loopback(c.loopback);
    standin::setOption(standin::OptionStore::Machine, "audio-input", c.stored);
    const auto info = await(getDevicesInfo(ctx(), false, false));
    EXPECT_EQ(info.devices, c.devices) << c.loopback << c.stored;
    EXPECT_EQ(info.current, QString::fromUtf8(c.current)) << c.loopback << c.stored;
  }
  loopback(true);
  // The reverse mapping: "System Sound" is stored as an empty option. The last case above left
  // "USB Headset" there, so the empty value proves that a write took place.
  await(setDevice(ctx(), QStringLiteral("System Sound"), false, false));
  EXPECT_EQ(standin::option(standin::OptionStore::Machine, "audio-input"), "");
  await(setDevice(ctx(), QStringLiteral("USB Headset"), false, false));
  EXPECT_EQ(standin::option(standin::OptionStore::Machine, "audio-input"), "USB Headset");
}

TEST_F(AudioInputTest, TheConnectionManagersVoiceCallUsesTheVoiceCallDevice) {
  // Drops the calls made so far, so the loop at the end judges only those of this test.
  standin::clearJournal();
  await(setDevice(ctx(), QStringLiteral("USB Headset"), true, true));
  EXPECT_EQ(await(getDevicesInfo(ctx(), true, true)).current, QStringLiteral("USB Headset"));
  // The same device asked for with the other flag is still empty: the two are kept apart.
  EXPECT_EQ(await(ctx().bind().getVoiceCallInputDevice(false)), QString());
  EXPECT_EQ(standin::option(standin::OptionStore::Machine, "audio-input"), "");
  for (const auto& name : standin::callNames()) {
    EXPECT_NE(name, "main_set_option");
    EXPECT_NE(name, "main_get_option");
  }
}

TEST_F(AudioInputTest, TheControlShowsTheBuildersChooserOrNothingOnFailure) {
  QStringList seen;
  QString shown;
  AudioInput::Setter chosen;
  // Keeps what the control passes in, above all the setter, so the test can later choose a device
  // as a user would.
  auto builder = [&](const QStringList& devices, const QString& current,
                     AudioInput::Setter set) -> QWidget* {
    seen = devices;
    shown = current;
    chosen = std::move(set);
    return new QWidget;
  };
  AudioInput control(ctx(), builder, false, false);
  // The devices are fetched asynchronously, so the builder's arguments can be read only once the
  // control reports itself loaded.
  ASSERT_TRUE(pumpUntil([&] { return control.loaded(); }));
  EXPECT_NE(control.control(), nullptr);
  EXPECT_EQ(seen.size(), 3);
  chosen(QStringLiteral("USB Headset"));
  // The setter returns before the option is written, so the store is polled instead of read once.
  ASSERT_TRUE(pumpUntil([] {
    return standin::option(standin::OptionStore::Machine, "audio-input") == "USB Headset";
  }));

  bridge::testing::LogCapture log;
  // Set before the second control is built, so its very first fetch of the devices fails.
  standin::fail("main_get_sound_inputs", "io", "no sound devices");
  AudioInput failing(ctx(), builder, false, false);
  // A failed fetch counts as loaded too, otherwise this wait would run out; the missing chooser is
  // what tells the two outcomes apart.
  ASSERT_TRUE(pumpUntil([&] { return failing.loaded(); }));
  EXPECT_EQ(failing.control(), nullptr);
  EXPECT_TRUE(log.contains(QStringLiteral("[AudioInput] ")));
}

}  // namespace
}  // namespace tellmora::common
