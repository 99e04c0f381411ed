// Arguments as log lines show them, with secrets hidden: the item after
// "--password", the "password" and "connToken" members (at any depth) of an
// item that is a JSON object, and the value of a "password" query parameter
// (any letter case) of an item that is a link, become "***". Everything else
// is kept as it stands; a JSON item is written again in its member order.
//
// Every log line of launch, link and call arguments goes through this.
#pragma once

#include <QString>
#include <QStringList>

namespace tellmora {

QStringList maskSecrets(const QStringList& args);

// One text (a call's argument, a link) masked the same way.
QString maskSecrets(const QString& text);

// "[a, b, c]" of the masked items.
QString describeArgs(const QStringList& args);

}  // namespace tellmora
