#include "common/connect.h"

#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"
#include "common/shell_log.h"
#include "json/reader.h"

#include <exception>

namespace tellmora {

QString getDesktopTabLabel(bridge::WindowContext& ctx, const QString& peerId, const QString& alias) {
  QString label = alias.isEmpty() ? peerId : alias;
  try {
    const QString stored = ctx.bind().mainGetPeerSync(peerId);
    if (stored.isEmpty()) return label;
    std::string error;
    const auto peer = zel::json::parse(stored.toStdString(), &error);
    if (!peer) throw std::runtime_error(error);
    const zel::json::Value* info = peer->is_object() ? peer->find("info") : nullptr;
    const zel::json::Value* host = info && info->is_object() ? info->find("hostname") : nullptr;
    if (host && host->is_string() && !host->as_string().empty()) {
      const QString hostname = QString::fromStdString(host->as_string());
      if (!label.toLower().contains(hostname.toLower())) label += QLatin1Char('@') + hostname;
    }
  } catch (...) {
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to get hostname:") + bridge::describe_error(std::current_exception());
  }
  return label;
}

QString nonBreaking(const QString& text) {
  QString out = text;
  out.replace(u' ', QChar(0x00A0));
  return out;
}

}  // namespace tellmora
