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

// A link is a short text; anything longer is not one.
constexpr qint64 kMaxLinkBytes = 64 * 1024;
constexpr int kAnswerWaitMs = 2000;

bool ownPrivateDirectory(const QByteArray& path) {
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

LinkRelay::LinkRelay() = default;

LinkRelay::~LinkRelay() = default;

std::optional<QString> LinkRelay::socketPath(const QString& base) {
  QString root = base;
  if (root.isEmpty()) root = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (root.isEmpty()) root = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (root.isEmpty()) return std::nullopt;
  const QString directory = QDir(root).filePath(QStringLiteral("tellmora"));
  const QByteArray native = QFile::encodeName(directory);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    qCWarning(lcLinkRelay) << "cannot make the link directory" << directory;
    return std::nullopt;
  }
  if (!ownPrivateDirectory(native)) {
    qCWarning(lcLinkRelay) << "the link directory" << directory << "is not this user's alone; links stay here";
    return std::nullopt;
  }
  return QDir(directory).filePath(QStringLiteral("links"));
}

bool LinkRelay::handOver(const QString& path, const QString& link, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(link.toUtf8() + '\n');
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  while (!answer.contains('\n')) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    answer += socket.readAll();
  }
  return answer.startsWith("ok\n");
}

bool LinkRelay::listen(const QString& path, std::function<void(const QString&)> onLink) {
  // A live host answers; a socket left by one that died does not and goes.
  {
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
        if (socket->bytesAvailable() > kMaxLinkBytes && !socket->canReadLine()) {
          qCWarning(lcLinkRelay) << "a handed link is too long; dropped";
          socket->abort();
          return;
        }
        if (!socket->canReadLine()) return;
        const QString link = QString::fromUtf8(socket->readLine(kMaxLinkBytes + 1)).chopped(1);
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
