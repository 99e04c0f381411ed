// Arguments as log lines show them, with secrets hidden: the item after
// "--password", and the "password" and "connToken" members (at any depth) of
// an item that is a JSON object, become "***". Everything else is kept as it
// stands; a JSON item is written again in its member order.
//
// Every log line of launch, link and call arguments goes through this.
#pragma once

#include <QString>
#include <QStringList>

namespace tellmora {

QStringList maskSecrets(const QStringList& args);

// "[a, b, c]" of the masked items.
QString describeArgs(const QStringList& args);

}  // namespace tellmora
