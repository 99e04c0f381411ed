// The state of a transfer or deletion job, its shown text, and the transfer
// record the connection manager's file log receives.
#pragma once

#include "json/value.h"

#include <QString>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

enum class JobState { none, inProgress, done, error, paused };

struct JobStateDisplay {
  // "Waiting", "Transfer file", "Finished", "Error" (translated); "" paused.
  static QString display(bridge::WindowContext& ctx, JobState state);
};

struct TransferJobSerdeData {
  qint64 connId = 0;
  qint64 id = 0;
  QString dataSource;
  bool isRemote = false;
  qint64 totalSize = 0;
  qint64 finishedSize = 0;
  qint64 transferred = 0;
  bool done = false;
  bool cancel = false;
  QString error;

  // Absent keys take their defaults; a present value of another type throws
  // FileFormatError ("id" is text parsed as a number, 0 when it is none).
  static TransferJobSerdeData fromJson(const zel::json::Value& map);
};

}  // namespace tellmora::models
