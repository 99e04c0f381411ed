// Test helper: a capture of the process's log lines.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tellmora::bridge::testing {

// Collects the messages of the bridge's log category while it lives.
class LogCapture {
 public:
  LogCapture() {
    current() = this;
    previous_ = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const QStringList& lines() const { return lines_; }
  bool contains(const QString& part) const {
    for (const auto& line : lines_) {
      if (line.contains(part)) return true;
    }
    return false;
  }

 private:
  static LogCapture*& current() {
    static LogCapture* capture = nullptr;
    return capture;
  }
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (auto* capture = current()) capture->lines_ << message;
  }
  QtMessageHandler previous_ = nullptr;
  QStringList lines_;
};

}  // namespace tellmora::bridge::testing
