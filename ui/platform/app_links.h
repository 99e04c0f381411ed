// App links of this window's process, from the host: the link the
// application was opened with, and the links that arrive while it runs (a
// link opened while the application runs, or handed over by a second start).
// Without a host there are none. Loop thread of its window only.
#pragma once

#include <QString>

#include <functional>

namespace tellmora::bridge {
class HostWindowServices;
}

namespace tellmora::platform {

class AppLinks {
 public:
  explicit AppLinks(bridge::HostWindowServices* host) : host_(host) {}
  // Stops listening.
  ~AppLinks();
  AppLinks(const AppLinks&) = delete;
  AppLinks& operator=(const AppLinks&) = delete;

  // Empty when the application was opened without a link.
  QString initialLink() const;
  // Links received from now on go to `onLink` until cancel() or the end of
  // this object; a later listen (in any window of the process) takes over.
  void listen(std::function<void(const QString& link)> onLink);
  void cancel();

 private:
  bridge::HostWindowServices* host_;
  bool listening_ = false;
};

}  // namespace tellmora::platform
