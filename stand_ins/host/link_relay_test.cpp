/*
 * Exercises the relay over real local sockets in temporary directories, with the serving and
 * sending ends in one process. The serving relay lives on the test thread, whose event loop has to
 * be pumped while a sender blocks on another thread. Received links are collected in a list, so
 * the tests check both the answer the sender got and what reached the callback.
 */
#include "link_relay.h"

#include "bridge/testing/event_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

namespace standin::host {
namespace {

using tellmora::bridge::testing::pumpPending;
using tellmora::bridge::testing::pumpUntil;
using tellmora::bridge::testing::testApp;

// The running host serves on this thread's loop; the second start blocks on
// its own thread, as it would in its own process.
bool handOverFromAnotherThread(const QString& path, const QString& link) {
  auto sent = std::async(std::launch::async,
                         [path, link] { return LinkRelay::handOver(path, link, 5000); });
  // Pumping lets the relay accept, read and answer. Calling get() straight away would block this
  // thread, and the sender would run into its 5000 ms timeout.
  EXPECT_TRUE(pumpUntil(
      [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return sent.get();
}

TEST(LinkRelayTest, ASecondStartHandsItsLinkToTheRunningHost) {
  testApp();
  QTemporaryDir base;
  const auto path = LinkRelay::socketPath(base.path());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, base.filePath(QStringLiteral("tellmora/links")));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(base.filePath(QStringLiteral("tellmora"))).constData(), &info),
            0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // socketPath has made the directory but no socket, so the connection fails at once and no
  // pumping is needed.
  EXPECT_FALSE(LinkRelay::handOver(*path, QStringLiteral("tellmora://1"), 200));  // nobody runs yet
  QStringList received;
  LinkRelay running;
  ASSERT_TRUE(running.listen(*path, [&](const QString& link) { received << link; }));
  LinkRelay second;
  // The refusal needs no pumping either: the system completes the probe's connection to a
  // listening socket before the first relay accepts it.
  EXPECT_FALSE(second.listen(*path, [](const QString&) {}));

  EXPECT_TRUE(handOverFromAnotherThread(*path, QStringLiteral("tellmora://987654321")));
  EXPECT_TRUE(handOverFromAnotherThread(*path, QStringLiteral("tellmora://connect/5?password=x")));
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (QStringList{QStringLiteral("tellmora://987654321"),
                                   QStringLiteral("tellmora://connect/5?password=x")}));
}

// A link at the limit arrives whole; one byte more is refused whole, never
// cut: what followed the cut (here the password) would be lost silently.
TEST(LinkRelayTest, ALinkOverTheLimitIsRefusedWholeAndOneAtTheLimitArrivesWhole) {
  testApp();
  QTemporaryDir base;
  const auto path = LinkRelay::socketPath(base.path());
  ASSERT_TRUE(path);
  QStringList received;
  LinkRelay running;
  ASSERT_TRUE(running.listen(*path, [&](const QString& link) { received << link; }));
  const auto linkOf = [](qsizetype bytes) {
    // Head and tail take 23 and 16 characters, so a link at the limit gets 65497 fillers between
    // them. All are ASCII, which makes characters and UTF-8 bytes equal in number. The password
    // sits at the very end, where a cut would hit it first.
    const QString head = QStringLiteral("tellmora://987654321?x=");
    const QString tail = QStringLiteral("&password=s3cret");
    return head + QString(bytes - head.size() - tail.size(), u'a') + tail;
  };
  const auto handOver = [&](const QString& link) {
    auto sent =
        std::async(std::launch::async, [&] { return LinkRelay::handOverLink(*path, link, 5000); });
    EXPECT_TRUE(pumpUntil(
        [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return sent.get();
  };
  const QString atLimit = linkOf(LinkRelay::kMaxLinkBytes);
  ASSERT_EQ(atLimit.toUtf8().size(), LinkRelay::kMaxLinkBytes);
  EXPECT_EQ(handOver(linkOf(LinkRelay::kMaxLinkBytes + 1)), LinkRelay::HandOver::tooLong);
  // Well past the 65537 bytes the relay peeks at, so the refusal does not depend on the line feed
  // having arrived.
  EXPECT_EQ(handOver(linkOf(70000)), LinkRelay::HandOver::tooLong);
  EXPECT_EQ(handOver(atLimit), LinkRelay::HandOver::taken);
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(received.front(), atLimit);
  // Gives a wrongly delivered extra link the chance to show up before the count is checked again.
  pumpPending();
  EXPECT_EQ(received.size(), 1);
}

TEST(LinkRelayTest, AStaleSocketIsReplacedAndAnOpenDirectoryRefused) {
  testApp();
  QTemporaryDir base;
  const auto path = LinkRelay::socketPath(base.path());
  ASSERT_TRUE(path);
  // What a host that died left there: nothing answers on it.
  QFile stale(*path);
  // A plain file is enough to stand in for the dead socket: the probe cannot connect to it, and
  // listen then removes whatever holds the path.
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  LinkRelay relay;
  EXPECT_TRUE(relay.listen(*path, [](const QString&) {}));

  QTemporaryDir open;
  ASSERT_TRUE(QDir(open.path()).mkdir(QStringLiteral("tellmora")));
  ::chmod(QFile::encodeName(open.filePath(QStringLiteral("tellmora"))).constData(), 0755);
  // mkdir reports that the directory exists, which socketPath accepts, so it is the mode check
  // that refuses: 0755 lets group and others in. The explicit chmod keeps the result independent
  // of the umask.
  EXPECT_FALSE(LinkRelay::socketPath(open.path()));
}

}  // namespace
}  // namespace standin::host
