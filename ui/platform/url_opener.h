// Opening a web address with the platform's browser.
#pragma once

#include <QList>
#include <QUrl>

#include <memory>

namespace tellmora::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // False when the platform could not open it.
  virtual bool openUrl(const QUrl& url) = 0;
};

// The desktop's handler of web addresses.
std::unique_ptr<UrlOpener> systemUrlOpener();

// Records what it was asked to open (tests); fails when told to.
class RecordingUrlOpener : public UrlOpener {
 public:
  bool openUrl(const QUrl& url) override {
    opened << url;
    return !failing;
  }
  QList<QUrl> opened;
  bool failing = false;
};

}  // namespace tellmora::platform
