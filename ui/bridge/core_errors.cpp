/*
 * Builds the error for a failure reported by the core, and turns a caught exception into log text.
 */
#include "bridge/core_errors.h"

namespace tellmora::bridge {

CoreCallError::CoreCallError(QString code, QString message, PortValue details)
    : BridgeError(QStringLiteral("%1: %2").arg(code, message)),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

QString describe_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const BridgeError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace tellmora::bridge
