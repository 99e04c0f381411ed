// What a window reads of the platform when it starts.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace tellmora::platform {

class DeviceInfo {
 public:
  virtual ~DeviceInfo() = default;
  // The user's documents directory; throws std::runtime_error when there is none.
  virtual QString documentsDirectory() = 0;
  virtual QString computerName() = 0;
  // The system's GUID; nothing when the platform reports none.
  virtual std::optional<QString> systemGuid() = 0;
  // The application's package version.
  virtual QString packageVersion() = 0;
  // The platform's locale name, e.g. "en_US".
  virtual QString localeName() = 0;
};

// The running system's values (Qt's standard paths and system information).
std::unique_ptr<DeviceInfo> systemDeviceInfo();

}  // namespace tellmora::platform
