/*
 * Turns terminal tab state into small decisions and keeps no state of its own. A tab key is joined
 * from a peer id and a terminal id and is later taken apart at its first underscore. The shortcut
 * and id functions only return what should happen, so the caller has to apply the action and store
 * the returned next id.
 */
#include "desktop/pages/terminal_tab_rules.h"

#include "bridge/event_map.h"

#include <algorithm>
#include <cmath>

namespace tellmora::desktop {

QString terminalTabKey(const QString& peerId, int terminalId) {
  return peerId + QLatin1Char('_') + QString::number(terminalId);
}

std::optional<QString> peerOfTabKey(const QString& key) {
  const auto at = key.indexOf(QLatin1Char('_'));
  if (at < 0) return std::nullopt;
  return key.left(at);
}

std::optional<int> terminalIdOfTabKey(const QString& key) {
  const auto at = key.indexOf(QLatin1Char('_'));
  if (at < 0) return std::nullopt;
  bool ok = false;
  // The whole rest after the first underscore must be a number: "123_4" gives 4, while "123_4_5"
  // gives none because "4_5" does not convert.
  const int id = key.mid(at + 1).toInt(&ok);
  if (!ok) return std::nullopt;
  return id;
}

QString terminalTabLabel(const QString& alias, const QString& peerId, int terminalId) {
  return (alias.isEmpty() ? peerId : alias) + QStringLiteral(" #") + QString::number(terminalId);
}

std::optional<TerminalKeyAction> terminalShortcut(int key, Qt::KeyboardModifiers modifiers,
                                                  int tabCount, int selected) {
  const bool command = modifiers.testFlag(Qt::MetaModifier);
  const bool option = modifiers.testFlag(Qt::AltModifier);
  const bool shift = modifiers.testFlag(Qt::ShiftModifier);
  if (command && !shift && key == Qt::Key_T) return TerminalKeyAction{TerminalShortcut::newTab};
  if (command && !shift && key == Qt::Key_W) {
    // The last remaining tab is not closed from the keyboard; with one tab the key counts as
    // unhandled.
    if (tabCount > 1) return TerminalKeyAction{TerminalShortcut::closeSelected};
    return std::nullopt;
  }
  // At either end the result still has a value, with index -1, so the key is consumed. With 3
  // tabs, Left from 2 selects 1 and Left from 0 moves nothing.
  if (option && key == Qt::Key_Left)
    return TerminalKeyAction{TerminalShortcut::select, selected > 0 ? selected - 1 : -1};
  if (option && key == Qt::Key_Right) {
    return TerminalKeyAction{TerminalShortcut::select, selected + 1 < tabCount ? selected + 1 : -1};
  }
  if (command && key >= Qt::Key_1 && key <= Qt::Key_9) {
    // The digit key codes are consecutive, so Key_3 gives index 2. A digit beyond the last tab
    // falls through to none.
    const int index = key - Qt::Key_1;
    if (index < tabCount) return TerminalKeyAction{TerminalShortcut::select, index};
  }
  return std::nullopt;
}

TerminalIdChoice takeTerminalId(int next, std::optional<int> given) {
  if (!given) return {next, next + 1};
  // The counter never moves back: with next 6 a given 3 leaves it at 6, and with next 2 a given 5
  // raises it to 6.
  return {*given, *given >= next ? *given + 1 : next};
}

RestoreOrder restoreOrder(const QString& argumentsJson) {
  QString error;
  const auto parsed = bridge::EventMap::parse(argumentsJson, &error);
  if (!parsed) return {{}, error.isEmpty() ? QStringLiteral("not a JSON object") : error};
  RestoreOrder out;
  // A missing key or a value that is not an array gives an empty list without an error.
  if (const auto* list = parsed->value(QStringLiteral("persistent_sessions"));
      list && list->is_array()) {
    for (const auto& item : list->as_array()) {
      if (!item.is_integer()) continue;
      if (const auto id = item.integer_as<int>()) out.ids.push_back(*id);
    }
  }
  std::sort(out.ids.begin(), out.ids.end());
  return out;
}

bool isActiveSession(const std::optional<QString>& selectedKey, const QString& peerId) {
  return selectedKey && selectedKey->startsWith(peerId + QLatin1Char('_'));
}

TerminalPadding terminalPadding(double pageHeight, std::optional<int> cellHeight) {
  if (!cellHeight || *cellHeight < 1) return {};
  const double rows = std::floor(pageHeight / *cellHeight);
  // The height left over by whole rows is split between top and bottom: 100 with 17 high cells
  // holds 5 rows, or 85, and leaves 7.5 on each side.
  const double vertical = (pageHeight - rows * *cellHeight) / 2;
  return {5, vertical, 5, vertical};
}

}  // namespace tellmora::desktop
