// App links between starts of the host, as the system hands a link to an
// application that is already running: the running host listens on a local
// socket in a directory of the user's own (mode 0700) under the runtime
// directory; a second start with a link sends it there and ends.
//
// Wire: the link in UTF-8 and a line feed; the running host answers "ok" and
// a line feed once it took it, "too long" and a line feed when the link is
// over kMaxLinkBytes (dropped whole, logged). GUI thread only.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;

namespace standin::host {

class LinkRelay {
 public:
  LinkRelay();
  ~LinkRelay();
  LinkRelay(const LinkRelay&) = delete;
  LinkRelay& operator=(const LinkRelay&) = delete;

  // "<base>/tellmora/links", the directory made 0700 when missing. None when
  // it is not a directory of this user's alone (a link, another owner, open to
  // others). `base`: $XDG_RUNTIME_DIR, else Qt's runtime location.
  static std::optional<QString> socketPath(const QString& base = QString());

  // A link is at most this many bytes of UTF-8; a longer one is dropped
  // whole (never cut: what followed the cut, a password, would be lost).
  static constexpr qint64 kMaxLinkBytes = 64 * 1024;

  enum class HandOver { taken, tooLong, noHost };
  // What the running host did with the link within `timeoutMs`: took it,
  // refused it as longer than kMaxLinkBytes ("too long" and a line feed),
  // or no host answered.
  static HandOver handOverLink(const QString& path, const QString& link, int timeoutMs = 2000);
  // True when a running host took the link.
  static bool handOver(const QString& path, const QString& link, int timeoutMs = 2000);

  // Listens at `path`, taking the place of a socket no host answers on any
  // more; every link received goes to `onLink`. False when a live host
  // listens there already or the socket cannot be made.
  bool listen(const QString& path, std::function<void(const QString& link)> onLink);

 private:
  std::unique_ptr<QLocalServer> server_;
  std::function<void(const QString&)> onLink_;
};

}  // namespace standin::host
