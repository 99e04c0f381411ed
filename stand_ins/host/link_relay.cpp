/*
 * Passes one link per connection between two processes over a local socket. A caller gets the path
 * from socketPath, which vets the directory first, and then either serves it with listen or sends
 * to it with handOverLink. The sending side blocks on its socket, while the serving side works
 * from signals and so needs a running event loop on its thread.
 */
#include "link_relay.h"

#include <QByteArray>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace standin::host {

Q_LOGGING_CATEGORY(lcLinkRelay, "tellmora.host.links")

namespace {

constexpr int kAnswerWaitMs = 2000;

bool ownPrivateDirectory(const QByteArray& path) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link fails the directory test even when its target
  // would pass. Mode 0755 fails too, since 0755 & 077 leaves 055.
  if (::lstat(path.constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

LinkRelay::LinkRelay() = default;

// Defined here because the header only forward-declares QLocalServer, and unique_ptr needs the
// complete type to delete it.
LinkRelay::~LinkRelay() = default;

std::optional<QString> LinkRelay::socketPath(const QString& base) {
  QString root = base;
  if (root.isEmpty()) root = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (root.isEmpty()) root = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (root.isEmpty()) return std::nullopt;
  const QString directory = QDir(root).filePath(QStringLiteral("tellmora"));
  const QByteArray native = QFile::encodeName(directory);
  // A directory that already exists is no failure here; the ownership and mode check below decides
  // whether it may be used.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    qCWarning(lcLinkRelay) << "cannot make the link directory" << directory;
    return std::nullopt;
  }
  if (!ownPrivateDirectory(native)) {
    qCWarning(lcLinkRelay) << "the link directory" << directory
                           << "is not this user's alone; links stay here";
    return std::nullopt;
  }
  return QDir(directory).filePath(QStringLiteral("links"));
}

LinkRelay::HandOver LinkRelay::handOverLink(const QString& path, const QString& link,
                                            int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(path);
  // The timeout applies afresh to the connection and to each wait for data, not to the exchange as
  // a whole.
  if (!socket.waitForConnected(timeoutMs)) return HandOver::noHost;
  socket.write(link.toUtf8() + '\n');
  QByteArray answer;
  while (!answer.contains('\n')) {
    // The running host may answer (a refusal) before it read everything.
    if (!socket.waitForReadyRead(timeoutMs)) return HandOver::noHost;
    // The answer may come in pieces, so it is gathered until its line feed arrives.
    answer += socket.readAll();
  }
  if (answer.startsWith("ok\n")) return HandOver::taken;
  return answer.startsWith("too long\n") ? HandOver::tooLong : HandOver::noHost;
}

bool LinkRelay::handOver(const QString& path, const QString& link, int timeoutMs) {
  return handOverLink(path, link, timeoutMs) == HandOver::taken;
}

bool LinkRelay::listen(const QString& path, std::function<void(const QString&)> onLink) {
  // A live host answers; a socket left by one that died does not and goes.
  {
    // The probe sends nothing, so a live host that accepts it sees no link. The block closes it
    // before the path is cleared.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(200)) return false;
  }
  QLocalServer::removeServer(path);
  onLink_ = std::move(onLink);
  // The directory alone keeps others out: the socket needs no options (with
  // options Qt would silently replace a socket in the way).
  server_ = std::make_unique<QLocalServer>();
  if (!server_->listen(path)) {
    qCWarning(lcLinkRelay) << "cannot listen for links at" << path << ":" << server_->errorString();
    server_.reset();
    return false;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // The link and its line feed: whole, or not at all. A link cut at
        // the limit would open without what followed (a password).
        const QByteArray pending = socket->peek(kMaxLinkBytes + 1);
        // Peeking leaves an unfinished link in the socket for the next readyRead. One byte beyond
        // the limit leaves room for the line feed: a link of 65536 bytes has it at index 65536 and
        // passes, while 65537 bytes without one are refused.
        const qsizetype end = pending.indexOf('\n');
        if (end < 0 && pending.size() <= kMaxLinkBytes) return;  // more to come
        if (end < 0) {
          qCWarning(lcLinkRelay).noquote()
              << QStringLiteral("a handed link is longer than %1 bytes; dropped whole")
                     .arg(kMaxLinkBytes);
          socket->write("too long\n");
          socket->flush();
          socket->disconnectFromServer();
          return;
        }
        const QString link = QString::fromUtf8(socket->read(end + 1).chopped(1));
        // The answer goes out before the callback runs, so the sender does not wait on whatever
        // the callback does.
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        qCInfo(lcLinkRelay) << "a link was handed over";
        if (onLink_) onLink_(link);
      });
    }
  });
  return true;
}

}  // namespace standin::host
