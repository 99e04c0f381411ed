/*
 * Answers the start-up questions about the system from Qt's own queries and keeps no values
 * itself. A missing documents directory is an exception, while a missing machine id is an empty
 * optional.
 */
#include "platform/device_info.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QSysInfo>

#include <stdexcept>

namespace tellmora::platform {

namespace {

class SystemDeviceInfo : public DeviceInfo {
 public:
  QString documentsDirectory() override {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt reports an unknown location as an empty path, which would otherwise pass for a relative
    // one.
    if (dir.isEmpty()) throw std::runtime_error("no documents directory on this system");
    return dir;
  }
  QString computerName() override { return QSysInfo::machineHostName(); }
  std::optional<QString> systemGuid() override {
    const QByteArray id = QSysInfo::machineUniqueId();
    if (id.isEmpty()) return std::nullopt;
    return QString::fromLatin1(id);
  }
  // The application's version as its host set it, else the project's.
  QString packageVersion() override {
    const QString version = QCoreApplication::applicationVersion();
    // TELLMORA_VERSION must be a string literal at compile time, as QStringLiteral accepts nothing
    // else.
    return version.isEmpty() ? QStringLiteral(TELLMORA_VERSION) : version;
  }
  QString localeName() override { return QLocale::system().name(); }
};

}  // namespace

std::unique_ptr<DeviceInfo> systemDeviceInfo() { return std::make_unique<SystemDeviceInfo>(); }

}  // namespace tellmora::platform
