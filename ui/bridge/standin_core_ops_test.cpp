// The stand-in core's option, identity and connection-manager operations as
// the windows reach them through their bindings.
#include "bridge/quorvex_impl.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "bridge/window_context.h"
#include "json/reader.h"
#include "standin_core.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tellmora::bridge {
namespace {

using testing::await;
using testing::pumpPending;
using testing::pumpUntil;

class BridgeStandinOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::testApp();
    standin::reset();
    a = std::make_unique<QuorvexImpl>(contextA, CoreLibrary::process());
    b = std::make_unique<QuorvexImpl>(contextB, CoreLibrary::process());
  }
  void TearDown() override {
    // The bindings were built on contextA and contextB, so they go while both contexts are still
    // alive. The member order below keeps the same rule, since members are destroyed in reverse
    // order of declaration.
    a.reset();
    b.reset();
    standin::reset();
  }

  WindowContext contextA;
  WindowContext contextB;
  std::unique_ptr<QuorvexImpl> a;
  std::unique_ptr<QuorvexImpl> b;
};

const QString kKey = QStringLiteral("some-key");
const QString kPeer = QStringLiteral("987654321");

// Takes each store through the same round: unset reads empty, a write through one window is seen
// by both, and writing an empty string makes it read empty again. The table's lambdas hide which
// operations return at once and which must be awaited, so the loop below can treat the rows alike.
TEST_F(BridgeStandinOpsTest, EveryStoreReadsBackFromAnyWindowAndUnsetIsEmpty) {
  struct Row {
    const char* store;
    std::function<void(QuorvexImpl&, const QString&)> write;
    std::function<QString(QuorvexImpl&)> readSync;
    std::function<QString(QuorvexImpl&)> readAsync;  // empty: the store has no asynchronous read
  };
  const std::vector<Row> rows = {
      {"machine", [](QuorvexImpl& q, const QString& v) { await(q.mainSetOption(kKey, v)); },
       [](QuorvexImpl& q) { return q.mainGetOptionSync(kKey); },
       [](QuorvexImpl& q) { return await(q.mainGetOption(kKey)); }},
      {"local",
       [](QuorvexImpl& q, const QString& v) { await(q.mainSetLocalOption(kKey, v)); },
       [](QuorvexImpl& q) { return q.mainGetLocalOption(kKey); },
       {}},
      {"peer", [](QuorvexImpl& q, const QString& v) { await(q.mainSetPeerOption(kPeer, kKey, v)); },
       [](QuorvexImpl& q) { return q.mainGetPeerOptionSync(kPeer, kKey); },
       [](QuorvexImpl& q) { return await(q.mainGetPeerOption(kPeer, kKey)); }},
      {"peer ui",
       [](QuorvexImpl& q, const QString& v) { q.mainSetPeerUiOptionSync(kPeer, kKey, v); },
       [](QuorvexImpl& q) { return q.mainGetPeerUiOptionSync(kPeer, kKey); },
       {}},
      {"user default",
       [](QuorvexImpl& q, const QString& v) { await(q.mainSetUserDefaultOption(kKey, v)); },
       [](QuorvexImpl& q) { return q.mainGetUserDefaultOption(kKey); },
       {}},
      {"local ui",
       [](QuorvexImpl& q, const QString& v) { await(q.setLocalUiOption(kKey, v)); },
       [](QuorvexImpl& q) { return q.getLocalUiOption(kKey); },
       {}},
      {"built-in",
       [](QuorvexImpl&, const QString& v) {
         standin::setOption(standin::OptionStore::BuiltIn, kKey.toStdString(), v.toStdString());
       },
       [](QuorvexImpl& q) { return q.mainGetBuildinOption(kKey); },
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.store);
    // The rows share kKey, so each one starts from cleared stores; the first read then shows what
    // an untouched store answers.
    standin::reset();
    EXPECT_EQ(row.readSync(*b), QString());
    if (row.readAsync) {
      EXPECT_EQ(row.readAsync(*b), QString());
    }
    // The text is 2 QChars but 3 UTF-8 bytes, so a length counted in characters on the way in or
    // out would cut it short.
    row.write(*a, QStringLiteral("Y\u00e9"));
    EXPECT_EQ(row.readSync(*b), QStringLiteral("Y\u00e9"));
    EXPECT_EQ(row.readSync(*a), QStringLiteral("Y\u00e9"));
    if (row.readAsync) {
      EXPECT_EQ(row.readAsync(*b), QStringLiteral("Y\u00e9"));
    }
    // Clearing goes through `b` and is read through `a`, the opposite direction to the write
    // above.
    row.write(*b, QString());
    EXPECT_EQ(row.readSync(*a), QString());
  }
  // The stores are apart: a key in one is unset in the others.
  await(a->mainSetOption(kKey, QStringLiteral("machine")));
  EXPECT_EQ(a->mainGetLocalOption(kKey), QString());
  EXPECT_EQ(a->mainGetPeerOptionSync(QStringLiteral("other"), kKey), QString());
}

// The write is started but not awaited before the other window reads. Awaiting it first would only
// show that the value is there after the reply, not that it was applied ahead of it.
TEST_F(BridgeStandinOpsTest, AnAsynchronousWriteIsAppliedBeforeItsReply) {
  standin::setPostFromWorker(true);
  auto write = a->mainSetLocalOption(QStringLiteral("theme"), QStringLiteral("dark"));
  standin::flushWorker();
  EXPECT_EQ(b->mainGetLocalOption(QStringLiteral("theme")), QStringLiteral("dark"));
  // The reply is still collected here, before TearDown destroys the binding that made the call.
  await(write);
}

// An unset option counts as off, "Y" as on and "N" as off. The second window follows both changes,
// so the answer is not fixed by its first read.
TEST_F(BridgeStandinOpsTest, TextureRenderFollowsTheLocalOption) {
  EXPECT_FALSE(a->mainGetUseTextureRender());
  await(a->mainSetLocalOption(QStringLiteral("use-texture-render"), QStringLiteral("Y")));
  EXPECT_TRUE(b->mainGetUseTextureRender());
  await(a->mainSetLocalOption(QStringLiteral("use-texture-render"), QStringLiteral("N")));
  EXPECT_FALSE(b->mainGetUseTextureRender());
}

// Without a scripted outcome a login leaves both the result and the access_token option empty.
// With one, the same call puts "tok-1" into the local option before any result is read, and the
// result carries the token and the user under auth_body.
TEST_F(BridgeStandinOpsTest, AccountAuthStoresTheAccessTokenItself) {
  await(a->mainAccountAuth(QStringLiteral("github"), true));
  EXPECT_EQ(await(a->mainAccountAuthResult()), QString());
  EXPECT_EQ(a->mainGetLocalOption(QStringLiteral("access_token")), QString());

  standin::setAccountAuthOutcome(standin::AccountAuthOutcome{"tok-1", R"({"name":"alice"})"});
  await(a->mainAccountAuth(QStringLiteral("github"), true));
  EXPECT_EQ(b->mainGetLocalOption(QStringLiteral("access_token")), QStringLiteral("tok-1"));
  const QString result = await(b->mainAccountAuthResult());
  const auto parsed = zel::json::parse(result.toStdString());
  // ASSERT ends the test here on a bad parse, because the following lines dereference `parsed` and
  // then `body`.
  ASSERT_TRUE(parsed && parsed->is_object());
  const auto* body = parsed->find("auth_body");
  ASSERT_TRUE(body && body->is_object());
  EXPECT_EQ(body->find("access_token")->as_string(), "tok-1");
  EXPECT_EQ(body->find("user")->find("name")->as_string(), "alice");
  EXPECT_TRUE(parsed->find("failed_msg")->as_string().empty());
  await(a->mainAccountAuthCancel());
  // Cancelling empties the result even though the login had already finished.
  EXPECT_EQ(await(a->mainAccountAuthResult()), QString());
}

TEST_F(BridgeStandinOpsTest, AccountAuthFollowsItsScript) {
  // Reading the result moves the script along. The first step has repeats = 2, so reads 1 and 2
  // return it, read 3 returns "Failed", read 4 returns "Done", and read 5 stays on that last step.
  // A step with a failure message does not stop the script.
  standin::setAccountAuthOutcome(
      standin::AccountAuthOutcome{"tok-2",
                                  R"({"name":"bob"})",
                                  {{.stateMsg = "Open the page",
                                    .url = "http://127.0.0.1:9/a",
                                    .urlLaunched = true,
                                    .repeats = 2},
                                   {.stateMsg = "Failed", .failedMsg = "denied"},
                                   {.stateMsg = "Done", .withBody = true}}});
  await(a->mainAccountAuth(QStringLiteral("demo"), true));
  const QString first = await(a->mainAccountAuthResult());
  // Comparing the whole text makes the key order and the spacing part of the check. An unset
  // failed_msg is written as "", while in the "Failed" step below the unset url and url_launched
  // are written as null.
  EXPECT_EQ(
      first,
      QStringLiteral(
          R"({"state_msg":"Open the page","failed_msg":"","url":"http://127.0.0.1:9/a","url_launched":true})"));
  EXPECT_EQ(await(a->mainAccountAuthResult()), first);
  EXPECT_EQ(await(a->mainAccountAuthResult()),
            QStringLiteral(
                R"({"state_msg":"Failed","failed_msg":"denied","url":null,"url_launched":null})"));
  // Unlike the login without steps in the previous test, a scripted one does not store the token
  // at the start: after three reads the option is still empty, and it is set once the step with
  // the body has been returned.
  EXPECT_EQ(a->mainGetLocalOption(QStringLiteral("access_token")), QString());
  const QString done = await(a->mainAccountAuthResult());
  EXPECT_TRUE(done.contains(QStringLiteral(R"("auth_body":{"access_token":"tok-2")")))
      << done.toStdString();
  EXPECT_EQ(await(a->mainAccountAuthResult()), done);
  EXPECT_EQ(a->mainGetLocalOption(QStringLiteral("access_token")), QStringLiteral("tok-2"));
}

// A name outside the accepted set raises CoreCallError for reading as well as for writing.
TEST_F(BridgeStandinOpsTest, EnvironmentAcceptsOnlyTheKeysTheCallersUse) {
  a->mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QStringLiteral("Y"));
  EXPECT_EQ(standin::envValue("IS_TERMINAL_ADMIN"), "Y");
  EXPECT_THROW(a->mainSetEnv(QStringLiteral("LD_PRELOAD"), QStringLiteral("/tmp/x.so")),
               CoreCallError);
  // The name alone decides: PATH is refused even with an empty value.
  EXPECT_THROW(a->mainSetEnv(QStringLiteral("PATH"), QString()), CoreCallError);
  // The refused write must also leave nothing behind, which the exception by itself would not
  // show.
  EXPECT_EQ(standin::envValue("LD_PRELOAD"), "");
  // Only the absence of an error is checked, since nothing in this test has set a value for this
  // key.
  EXPECT_NO_THROW(a->mainGetEnv(QStringLiteral("DISABLE_QUORVEX_RESTORE_WINDOW_POSITION")));
  EXPECT_THROW(a->mainGetEnv(QStringLiteral("HOME")), CoreCallError);
}

TEST_F(BridgeStandinOpsTest, IdentityAndSecretsStayInMemoryOutOfTheJournal) {
  standin::setMyId("42");
  EXPECT_EQ(await(a->mainGetMyId()), QStringLiteral("42"));
  const QString first = await(a->mainGetTemporaryPassword());
  EXPECT_EQ(first.size(), 6);
  // Reading the password does not change it, and both windows get the same one until an update is
  // requested.
  EXPECT_EQ(await(b->mainGetTemporaryPassword()), first);
  await(a->mainUpdateTemporaryPassword());
  EXPECT_EQ(await(b->mainGetTemporaryPassword()).size(), 6);

  await(a->mainSetPermanentPassword(QStringLiteral("s3cret-pass")));
  EXPECT_EQ(await(b->mainGetPermanentPassword()), QStringLiteral("s3cret-pass"));
  // This call reports through its return value: a message when the pin is refused, an empty string
  // when it is taken. "12" has 2 characters and is refused, leaving the stored pin empty; "1234"
  // has exactly the required 4 and is accepted.
  EXPECT_EQ(a->mainSetUnlockPin(QStringLiteral("12")),
            QStringLiteral("Too short, at least 4 characters."));
  EXPECT_EQ(a->mainGetUnlockPin(), QString());
  EXPECT_EQ(a->mainSetUnlockPin(QStringLiteral("1234")), QString());
  EXPECT_EQ(b->mainGetUnlockPin(), QStringLiteral("1234"));
  EXPECT_EQ(a->mainMaxEncryptLen(), 128u);
  // The journal is off outside tests that turn it on.
  EXPECT_TRUE(standin::journal().empty());
}

// Each window runs the start calls for itself, so the core sees them more than once and must not
// lose state over it.
TEST_F(BridgeStandinOpsTest, StartCallsFromEveryWindowAreHarmless) {
  for (auto* q : {a.get(), b.get()}) {
    await(q->cmInit());
    await(q->mainDeviceId(QStringLiteral("guid")));
    await(q->mainInit(QStringLiteral("/docs"), QString()));
  }
  await(a->mainSetOption(kKey, QStringLiteral("kept")));
  // This repeated start comes after an option was set, and the option has to survive it.
  await(b->mainInit(QStringLiteral("/docs"), QString()));
  EXPECT_EQ(a->mainGetOptionSync(kKey), QStringLiteral("kept"));
  // Two calls come from the loop and the third from the repeat above; cmInit ran only in the loop,
  // so its count is 2.
  EXPECT_EQ(standin::startState().initCount, 3);
  EXPECT_EQ(standin::startState().deviceId, "guid");
  EXPECT_EQ(standin::cmInitCount(), 2);
}

TEST_F(BridgeStandinOpsTest, GeneralOperationsAnswerWhatTheCallersExpect) {
  EXPECT_GT(a->versionToNumber(QStringLiteral("1.4.6")),
            a->versionToNumber(QStringLiteral("1.2.0")));
  // A left-out last part counts as zero.
  EXPECT_EQ(a->versionToNumber(QStringLiteral("1.2")), a->versionToNumber(QStringLiteral("1.2.0")));
  EXPECT_TRUE(a->isSupportMultiUiSession(QStringLiteral("1.3.0")));
  EXPECT_FALSE(a->isSupportMultiUiSession(QStringLiteral("1.1.9")));
  EXPECT_GT(a->getDoubleClickTime(), 1);
  const qint32 key = a->getNextTextureKey();
  // The counter belongs to the core and not to a window, so keys taken in different windows do not
  // collide.
  EXPECT_EQ(b->getNextTextureKey(), key + 1);
  await(a->setLocalKbLayoutType(QStringLiteral("ISO")));
  EXPECT_EQ(b->getLocalKbLayoutType(), QStringLiteral("ISO"));
  await(a->setVoiceCallInputDevice(true, QStringLiteral("Mic")));
  EXPECT_EQ(await(b->getVoiceCallInputDevice(true)), QStringLiteral("Mic"));
  // The flag selects one of two separate devices; setting the one for true leaves the one for
  // false empty.
  EXPECT_EQ(await(b->getVoiceCallInputDevice(false)), QString());
  EXPECT_FALSE(a->isCustomClient());
  standin::setBuildFlag("is_custom_client", true);
  EXPECT_TRUE(a->isCustomClient());
  // An unset plugin option is nullopt, whereas the option getters tested earlier answer with an
  // empty string.
  EXPECT_EQ(a->pluginGetSharedOption(QStringLiteral("p"), QStringLiteral("k")), std::nullopt);
  standin::setPluginSharedOption("p", "k", "v");
  EXPECT_EQ(a->pluginGetSharedOption(QStringLiteral("p"), QStringLiteral("k")),
            QStringLiteral("v"));
  // Reading this key has an effect: each read hands out the next id, so the same call gives "1"
  // and then "2".
  EXPECT_EQ(a->mainGetCommonSync(QStringLiteral("transfer-job-id")), QStringLiteral("1"));
  EXPECT_EQ(a->mainGetCommonSync(QStringLiteral("transfer-job-id")), QStringLiteral("2"));
}

// ---- options kept in a file -----------------------------------------------------------

std::string fileText(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads the same as an empty one.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// ASSERT_TRUE returns from the function it stands in, so this one has to return void, and a
// failure here does not end the calling test. The QFile destructor closes the file, so the text is
// written out by the time the caller loads it.
void writeFile(const QString& path, const std::string& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text.data(), static_cast<qint64>(text.size()));
}

TEST_F(BridgeStandinOpsTest, KeptOptionsOutliveARestartWithoutTheLoginToken) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString home = dir.filePath(QStringLiteral("config/standin"));  // made on the first write
  // This has to precede the writes: changes made while no directory is set stay in memory, as the
  // end of this test shows.
  standin::keepOptionsIn(home.toStdString());
  await(a->mainSetOption(QStringLiteral("enable-keyboard"), QStringLiteral("N")));
  await(b->mainSetLocalOption(QStringLiteral("allow-darktheme"), QStringLiteral("Y")));
  await(a->mainSetUserDefaultOption(QStringLiteral("view_style"), QStringLiteral("adaptive")));
  await(a->setLocalUiOption(QStringLiteral("peer-sorting"), QStringLiteral("Remote ID")));
  await(a->mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("t0ken-secret")));
  await(a->mainSetLocalOption(QStringLiteral("allow-darktheme"),
                              QStringLiteral("N")));  // the later value wins
  // A peer's options and window places, the proxy, the keyboard and the call devices.
  await(a->mainSetPeerOption(QStringLiteral("987654321"), QStringLiteral("view-only"),
                             QStringLiteral("Y")));
  await(a->mainSetPeerOption(QStringLiteral("987654321"), QStringLiteral("os-password"),
                             QStringLiteral("0s-secret")));
  await(a->mainSetPeerOption(QStringLiteral("987654321"), QStringLiteral("local_dir"),
                             QStringLiteral("/tmp/gone")));
  b->mainSetPeerUiOptionSync(QStringLiteral("987654321"), QStringLiteral("wm_RemoteDesktop"),
                             QStringLiteral("{\"w\":9}"));
  await(a->mainSetSocks(QStringLiteral("proxy.lan:1080"), QStringLiteral("proxy-user"),
                        QStringLiteral("s0cks-secret")));
  await(a->setLocalKbLayoutType(QStringLiteral("ISO")));
  await(a->setVoiceCallInputDevice(true, QStringLiteral("USB Headset")));

  const QString file = home + QStringLiteral("/options.json");
  // The raw text is searched, so a secret would be found under whatever key or store it was
  // written.
  for (const char* secret : {"t0ken-secret", "0s-secret", "s0cks-secret"}) {
    EXPECT_EQ(fileText(file).find(secret), std::string::npos) << secret;
  }
  EXPECT_FALSE(QFile::exists(file + QStringLiteral(".tmp")));

  // A new start: memory empties, the file comes back.
  standin::reset();
  // Shows that memory really is empty; without this, the reads below could pass on values that
  // never went through the file.
  EXPECT_EQ(a->mainGetLocalOption(QStringLiteral("allow-darktheme")), QString());
  standin::keepOptionsIn(home.toStdString());
  EXPECT_EQ(a->mainGetOptionSync(QStringLiteral("enable-keyboard")), QStringLiteral("N"));
  // `b` wrote "Y" first and `a` wrote "N" later to the same key.
  EXPECT_EQ(b->mainGetLocalOption(QStringLiteral("allow-darktheme")), QStringLiteral("N"));
  EXPECT_EQ(a->mainGetUserDefaultOption(QStringLiteral("view_style")), QStringLiteral("adaptive"));
  EXPECT_EQ(a->getLocalUiOption(QStringLiteral("peer-sorting")), QStringLiteral("Remote ID"));
  EXPECT_EQ(a->mainGetLocalOption(QStringLiteral("access_token")), QString());
  EXPECT_EQ(b->mainGetPeerOptionSync(QStringLiteral("987654321"), QStringLiteral("view-only")),
            QStringLiteral("Y"));
  // This key and local_dir were written to the same peer as view-only, yet only view-only returns.
  // What is left out is chosen by key, not by peer.
  EXPECT_EQ(b->mainGetPeerOptionSync(QStringLiteral("987654321"), QStringLiteral("os-password")),
            QString());
  EXPECT_EQ(b->mainGetPeerOptionSync(QStringLiteral("987654321"), QStringLiteral("local_dir")),
            QString());
  EXPECT_EQ(
      a->mainGetPeerUiOptionSync(QStringLiteral("987654321"), QStringLiteral("wm_RemoteDesktop")),
      QStringLiteral("{\"w\":9}"));
  // The proxy keeps its address and user. The password's place stays in the list as an empty
  // string, so there are still three elements.
  EXPECT_EQ(await(a->mainGetSocks()), (QStringList{QStringLiteral("proxy.lan:1080"),
                                                   QStringLiteral("proxy-user"), QString()}));
  EXPECT_EQ(a->getLocalKbLayoutType(), QStringLiteral("ISO"));
  EXPECT_EQ(await(a->getVoiceCallInputDevice(true)), QStringLiteral("USB Headset"));
  EXPECT_EQ(await(a->getVoiceCallInputDevice(false)), QString());

  // Without a directory the stores stay in memory.
  standin::reset();
  // reset() also dropped the directory, so this "Y" never reaches the file, and the next load
  // still gives the "N" saved earlier.
  await(a->mainSetLocalOption(QStringLiteral("allow-darktheme"), QStringLiteral("Y")));
  standin::reset();
  standin::keepOptionsIn(home.toStdString());
  EXPECT_EQ(a->mainGetLocalOption(QStringLiteral("allow-darktheme")), QStringLiteral("N"));
}

// A file with one bad part is given up as a whole: the stores start from defaults, a message names
// the file, and its text moves to a .damaged file beside it.
TEST_F(BridgeStandinOpsTest, AnUnreadableOptionsFileGivesDefaultsIsLoggedAndKeptAside) {
  const std::vector<std::string> damaged = {
      "{\"local\":{\"allow-darktheme\":\"Y\"",     // cut short
      "[\"local\"]",                               // not an object
      "{\"local\":{\"allow-darktheme\":true}}",    // not a text
      "{\"local\":\"allow-darktheme\"}",           // a store that is not an object
      "{\"peer\":{\"987654321\":\"view-only\"}}",  // a peer's store that is not an object
      "{\"socks\":{\"proxy\":1080}}",              // a proxy that is not a text
  };
  for (const auto& text : damaged) {
    standin::reset();
    // Each text gets a new directory, so a .damaged file from an earlier round cannot satisfy the
    // checks of this one.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("options.json"));
    writeFile(file, text);
    ::testing::internal::CaptureStderr();
    // The capture surrounds only this call, so the message has to come from loading the file and
    // not from a later read or write.
    standin::keepOptionsIn(dir.path().toStdString());
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("unreadable options file " + file.toStdString()), std::string::npos)
        << logged;
    // Nothing is salvaged: the first text holds a complete "Y" before it breaks off, and the
    // option still reads as unset.
    EXPECT_EQ(a->mainGetLocalOption(QStringLiteral("allow-darktheme")), QString()) << text;
    EXPECT_EQ(fileText(file + QStringLiteral(".damaged")), text);
    // The next change writes a fresh file and leaves the damaged one alone.
    await(a->mainSetLocalOption(QStringLiteral("allow-darktheme"), QStringLiteral("N")));
    EXPECT_NE(fileText(file).find("allow-darktheme"), std::string::npos) << text;
    EXPECT_EQ(fileText(file + QStringLiteral(".damaged")), text);
  }
}

// ---- connection manager -------------------------------------------------------------

zel::json::Value clientsState(QuorvexImpl& q) {
  const QString text = await(q.cmGetClientsState());
  auto parsed = zel::json::parse(text.toStdString());
  // ASSERT cannot be used in a function that returns a value, so a bad answer is recorded here and
  // an empty array is returned. The caller's own size check then fails without a dereference of a
  // missing value.
  EXPECT_TRUE(parsed && parsed->is_array()) << text.toStdString();
  return parsed ? *parsed : zel::json::Value::array();
}

standin::IncomingClient clientNumbered(int32_t id) {
  standin::IncomingClient client;
  client.id = id;
  // The number is appended as text, so client 5 becomes peer "10005". Fields not set here keep the
  // defaults of IncomingClient, and a later test counts on `keyboard` being on by default.
  client.peerId = "1000" + std::to_string(id);
  client.name = "peer " + std::to_string(id);
  return client;
}

TEST_F(BridgeStandinOpsTest, IncomingClientsAppearWithEveryKeyOfTheirRecord) {
  standin::addIncomingClient(clientNumbered(5));
  const auto list = clientsState(*a);
  ASSERT_EQ(list.as_array().size(), 1u);
  const auto& record = list.as_array()[0];
  const std::vector<std::string> keys = {
      "id",           "authorized",  "is_file_transfer", "is_view_camera",     "is_terminal",
      "port_forward", "name",        "peer_id",          "keyboard",           "clipboard",
      "audio",        "file",        "restart",          "recording",          "block_input",
      "disconnected", "from_switch", "in_voice_call",    "incoming_voice_call"};
  // The sizes must agree before the loop indexes the record, or a shorter one would be read past
  // its end. Equality also catches a key that was added to the record but not to this list.
  ASSERT_EQ(record.as_object().size(), keys.size());
  // Comparing by position checks the order of the keys as well as their presence.
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(record.as_object()[i].key, keys[i]);
  EXPECT_EQ(record.find("id")->integer_as<int>(), 5);
  EXPECT_EQ(record.find("peer_id")->as_string(), "10005");
}

TEST_F(BridgeStandinOpsTest, PermissionSwitchesLoginAndCloseActOnTheClient) {
  standin::addIncomingClient(clientNumbered(1));
  standin::addIncomingClient(clientNumbered(2));
  for (const char* name : {"keyboard", "clipboard", "audio", "file", "restart", "recording"}) {
    await(a->cmSwitchPermission(1, QString::fromLatin1(name), false));
  }
  await(
      a->cmSwitchPermission(1, QStringLiteral("block_input"), true));  // not a permission: ignored
  // A copy taken after all the switches, so the checks below look at one state of the client.
  const auto one = *standin::incomingClient(1);
  EXPECT_FALSE(one.keyboard || one.clipboard || one.audio || one.file || one.restart ||
               one.recording);
  // The call asked for true, so a value that is still false shows that the name was ignored.
  EXPECT_FALSE(one.blockInput);
  // Client 2 had no switch applied and keeps its keyboard, so the switches act on the given id
  // alone.
  EXPECT_TRUE(standin::incomingClient(2)->keyboard);

  await(a->cmLoginRes(2, true));
  EXPECT_TRUE(standin::incomingClient(2)->authorized);
  await(a->cmSendChat(2, QStringLiteral("hi")));
  EXPECT_EQ(standin::chatSentTo(2), std::vector<std::string>{"hi"});

  await(a->cmCloseConnection(1));
  // Closing removes the record at once, whereas a client that disconnects stays listed until it is
  // removed.
  EXPECT_FALSE(standin::incomingClient(1).has_value());
  EXPECT_EQ(clientsState(*b).as_array().size(), 1u);
  EXPECT_EQ(await(b->cmGetClientsLength()), 1u);
  // Unknown connection ids change nothing.
  await(a->cmCloseConnection(99));
  await(a->cmSwitchPermission(99, QStringLiteral("audio"), false));
  EXPECT_EQ(await(b->cmGetClientsLength()), 1u);
}

// The window passes the number of clients it holds, and a null answer means that the number is
// right. With two clients only 2 gives null; 0 and 1 are too few, and 3 covers a window that still
// holds one too many.
TEST_F(BridgeStandinOpsTest, ClientsLengthCheckIsNullOnlyWhenTheCountsAgree) {
  standin::addIncomingClient(clientNumbered(1));
  standin::addIncomingClient(clientNumbered(2));
  for (const auto& [held, matches] :
       std::vector<std::pair<quintptr, bool>>{{0, false}, {1, false}, {2, true}, {3, false}}) {
    SCOPED_TRACE(held);
    const auto answer = await(a->cmCheckClientsLength(held));
    EXPECT_EQ(!answer.has_value(), matches);
  }
}

TEST_F(BridgeStandinOpsTest, DisconnectedClientsAreRemovedOnlyOnceDisconnected) {
  standin::addIncomingClient(clientNumbered(3));
  // The client is still connected, so this call must leave it in place.
  await(a->cmRemoveDisconnectedConnection(3));
  EXPECT_TRUE(standin::incomingClient(3).has_value());
  standin::disconnectClient(3);
  // Disconnecting only marks the record; the second removal below is what takes it out of the
  // list.
  EXPECT_TRUE(standin::incomingClient(3)->disconnected);
  await(a->cmRemoveDisconnectedConnection(3));
  EXPECT_FALSE(standin::incomingClient(3).has_value());
  EXPECT_EQ(await(a->cmGetClientsLength()), 0u);
}

TEST_F(BridgeStandinOpsTest, VoiceCallsClickTimeAndConfig) {
  standin::addIncomingClient(clientNumbered(4));
  standin::callFromClient(4);
  EXPECT_TRUE(standin::incomingClient(4)->incomingVoiceCall);
  // A call moves between two flags: incomingVoiceCall while it waits for an answer, and
  // inVoiceCall once accepted. Accepting has to clear the first as well as set the second.
  await(a->cmHandleIncomingVoiceCall(4, true));
  EXPECT_TRUE(standin::incomingClient(4)->inVoiceCall);
  EXPECT_FALSE(standin::incomingClient(4)->incomingVoiceCall);
  await(a->cmCloseVoiceCall(4));
  EXPECT_FALSE(standin::incomingClient(4)->inVoiceCall);

  // The value needs 41 bits, so it would not survive a 32-bit integer on the way, while a double
  // holds it exactly.
  standin::setRemoteClickTime(1700000000123.0);
  await(a->cmCheckClickTime(4));
  EXPECT_DOUBLE_EQ(await(a->cmGetClickTime()), 1700000000123.0);
  // An unset entry reads as an empty string, not as "false".
  EXPECT_EQ(await(a->cmGetConfig(QStringLiteral("hide_cm"))), QString());
  standin::setHideCm("true");
  EXPECT_EQ(await(a->cmGetConfig(QStringLiteral("hide_cm"))), QStringLiteral("true"));
  EXPECT_FALSE(a->cmCanElevate());
  // The answer travels as text and comes back just as it was set.
  standin::setRemoteModifyAnswer("false");
  EXPECT_EQ(
      await(a->mainGetCommon(QStringLiteral("is-remote-modify-enabled-by-control-permissions"))),
      QStringLiteral("false"));
}

}  // namespace
}  // namespace tellmora::bridge
