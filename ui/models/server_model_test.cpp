#include "models/server_model.h"

#include "bridge/testing/manual_clock.h"
#include "common/testing/core_window_fixture.h"
#include "models/model.h"
#include "standin_core.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tellmora::models {
namespace {

using bridge::testing::await;
using bridge::testing::pumpPending;
using standin::OptionStore;

class ServerModelTest : public common::testing::CoreWindowTest {
 protected:
  // The hub is built on first use, so a test that resets hub_ gets a fresh model from the next
  // call. A reference returned earlier dangles after such a reset.
  ServerModel& model() {
    if (!hub_) hub_ = std::make_shared<FFI>(window(false, clock_));
    return *hub_->serverModel;
  }
  QString temporaryPassword() { return await(hub_->bind().mainGetTemporaryPassword()); }
  void TearDown() override {
    // The hub was built on the base class's window, so it is released before the base tears down.
    hub_.reset();
    CoreWindowTest::TearDown();
  }

  std::shared_ptr<bridge::testing::ManualClock> clock_ =
      std::make_shared<bridge::testing::ManualClock>();
  std::shared_ptr<FFI> hub_;
};

TEST_F(ServerModelTest, ShowsGeneratingUntilTheCoreAnswers) {
  auto& server = model();
  EXPECT_EQ(server.serverId().text(), QStringLiteral("Generating ..."));
  EXPECT_EQ(server.serverPassword().value(), QStringLiteral("Generating ..."));
  EXPECT_FALSE(server.started());
}

TEST_F(ServerModelTest, FetchIdGroupsTheIdAndNotifiesOnlyOnChange) {
  auto& server = model();
  QSignalSpy changed(&server, &ServerModel::changed);
  await(server.fetchID());
  EXPECT_EQ(server.serverId().text(), QStringLiteral("100 200 300"));
  await(server.fetchID());
  // The repeated fetch brought the same id, so the count stays at 1; the new id below raises it to
  // 2.
  EXPECT_EQ(changed.count(), 1);
  standin::setMyId("987654321");
  await(server.fetchID());
  EXPECT_EQ(server.serverId().id(), QStringLiteral("987654321"));
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(ServerModelTest, FallbacksOfMethodAndLength) {
  auto& server = model();
  const std::pair<const char*, const char*> methods[] = {
      {"", "use-both-passwords"},
      {"bogus", "use-both-passwords"},
      {"use-temporary-password", "use-temporary-password"},
      {"use-permanent-password", "use-permanent-password"}};
  for (const auto& [stored, read] : methods) {
    standin::setOption(OptionStore::Machine, "verification-method", stored);
    await(server.updatePasswordModel());
    EXPECT_EQ(server.verificationMethod(), QString::fromUtf8(read)) << stored;
  }
  // Of these stored lengths 8 and 10 are kept, while 12 and the empty text read as 6.
  const std::pair<const char*, const char*> lengths[] = {
      {"", "6"}, {"12", "6"}, {"8", "8"}, {"10", "10"}};
  for (const auto& [stored, read] : lengths) {
    standin::setOption(OptionStore::Machine, "temporary-password-length", stored);
    await(server.updatePasswordModel());
    EXPECT_EQ(server.temporaryPasswordLength(), QString::fromUtf8(read)) << stored;
  }
}

TEST_F(ServerModelTest, PasswordShowsADashWhileItMayNotBeUsed) {
  auto& server = model();
  await(server.updatePasswordModel());
  const QString password = temporaryPassword();
  EXPECT_EQ(server.serverPassword().value(), password);

  struct Case {
    const char *key, *value;
  } dashes[] = {{"approve-mode", "click"},
                {"verification-method", "use-permanent-password"},
                {"stop-service", "Y"}};
  for (const auto& c : dashes) {
    standin::setOption(OptionStore::Machine, c.key, c.value);
    await(server.updatePasswordModel());
    EXPECT_EQ(server.serverPassword().value(), QStringLiteral("-")) << c.key;
    // Clearing the option keeps the cases apart and shows that the dash merely hid the password:
    // the same text returns.
    standin::setOption(OptionStore::Machine, c.key, "");
    await(server.updatePasswordModel());
    EXPECT_EQ(server.serverPassword().value(), password) << c.key;
  }
  EXPECT_EQ(server.approveMode(), QString());
}

TEST_F(ServerModelTest, OnlyALaterLengthChangeRenewsThePassword) {
  // From a stored length, and from one never set (it reads empty).
  const std::pair<const char*, const char*> changes[] = {{"8", "10"}, {"", "8"}};
  for (const auto& [first, chosen] : changes) {
    // Each pair starts from a model that has read no length yet: hub first, then its windows, then
    // the core's state. The journal is enabled again after the reset because the counts below
    // depend on it.
    hub_.reset();
    closeWindows();
    standin::reset();
    standin::enableJournal(true);
    auto& server = model();
    standin::setOption(OptionStore::Machine, "temporary-password-length", first);
    await(server.updatePasswordModel());
    // A second read with the same stored length must not count as a change either.
    await(server.updatePasswordModel());
    EXPECT_EQ(calls("main_update_temporary_password"), 0) << first;
    await(server.setTemporaryPasswordLength(QString::fromUtf8(chosen)));
    await(server.updatePasswordModel());
    // Lets the renewal triggered by the changed length finish, so the last read sees a password of
    // the new length: 8 then 10 gives ten characters.
    pumpPending();
    await(server.updatePasswordModel());
    EXPECT_EQ(calls("main_update_temporary_password"), 1) << first;
    EXPECT_EQ(server.serverPassword().value().size(), QString::fromUtf8(chosen).toInt()) << first;
  }
}

TEST_F(ServerModelTest, SettersStoreTheOptionsAndTheReadFollows) {
  auto& server = model();
  await(server.setApproveMode(QStringLiteral("click")));
  await(server.setVerificationMethod(QStringLiteral("use-permanent-password")));
  await(server.setTemporaryPasswordLength(QStringLiteral("10")));
  await(server.switchAllowNumericOneTimePassword());
  EXPECT_EQ(standin::option(OptionStore::Machine, "approve-mode"), "click");
  EXPECT_EQ(standin::option(OptionStore::Machine, "verification-method"), "use-permanent-password");
  EXPECT_EQ(standin::option(OptionStore::Machine, "temporary-password-length"), "10");
  EXPECT_EQ(standin::option(OptionStore::Machine, "allow-numeric-one-time-password"), "Y");
  EXPECT_EQ(server.approveMode(), QString());  // not before the next read
  await(server.updatePasswordModel());
  EXPECT_EQ(server.approveMode(), QStringLiteral("click"));
  EXPECT_TRUE(server.allowNumericOneTimePassword());
  await(server.switchAllowNumericOneTimePassword());
  EXPECT_EQ(standin::option(OptionStore::Machine, "allow-numeric-one-time-password"),
            "");  // off, the default
}

TEST_F(ServerModelTest, TickStoresTheStatusAndRejectsATextWithoutANumber) {
  auto& server = model();
  QSignalSpy changed(&server, &ServerModel::changed);
  await(server.tick());
  EXPECT_EQ(server.connectStatus(), 1);
  // A quoted "1" is text, not a number, so the tick throws and the earlier status 1 stays.
  standin::setConnectStatus(R"({"status_num":"1"})");
  EXPECT_THROW(await(server.tick()), std::runtime_error);
  standin::setConnectStatus("not json");
  EXPECT_THROW(await(server.tick()), std::runtime_error);
  EXPECT_EQ(server.connectStatus(), 1);
  standin::setConnectStatus(R"({"status_num":-1})");
  await(server.tick());
  EXPECT_EQ(server.connectStatus(), -1);
}

TEST_F(ServerModelTest, StartTicksAtOnceThenEveryHalfSecond) {
  auto& server = model();
  server.start();
  EXPECT_TRUE(server.started());
  // Advancing by 0 ms runs what is already due, which is the first tick.
  clock_->advance(0);
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return server.serverPassword().value() != QStringLiteral("Generating ..."); }));
  const int first = calls("main_get_connect_status");
  EXPECT_EQ(first, 1);
  // 1000 ms at one tick per 500 ms adds two status calls to the first.
  clock_->advance(1000);
  pumpPending();
  EXPECT_EQ(calls("main_get_connect_status"), first + 2);
}

}  // namespace
}  // namespace tellmora::models
