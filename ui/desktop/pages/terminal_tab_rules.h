// The terminal window's rules as plain functions: tab keys and labels, the
// keyboard shortcuts, the next terminal id, the restore order, the
// "active_session" answer and the page padding.
#pragma once

#include <QString>
#include <Qt>

#include <optional>
#include <vector>

namespace tellmora::desktop {

// Peer id, "_", terminal id.
QString terminalTabKey(const QString& peerId, int terminalId);
// The peer id before the first "_"; none for a key without one.
std::optional<QString> peerOfTabKey(const QString& key);
std::optional<int> terminalIdOfTabKey(const QString& key);
// The alias, or the peer id when it is empty, then " #" and the terminal id.
QString terminalTabLabel(const QString& alias, const QString& peerId, int terminalId);

enum class TerminalShortcut { newTab, closeSelected, select };
struct TerminalKeyAction {
  TerminalShortcut action;
  int index = -1;  // select: the tab to select; -1: handled, nothing moves
};
// Command is Meta, Option is Alt (never Control: the shell's keys). None:
// the key is not handled and goes on to the terminal.
std::optional<TerminalKeyAction> terminalShortcut(int key, Qt::KeyboardModifiers modifiers,
                                                  int tabCount, int selected);

// The id a new tab takes and the next id after it.
struct TerminalIdChoice {
  int id;
  int next;
};
TerminalIdChoice takeTerminalId(int next, std::optional<int> given);

// The integer ids of {"persistent_sessions": [...]} in ascending order, or
// the parse error of a text that is no JSON object.
struct RestoreOrder {
  std::vector<int> ids;
  std::optional<QString> error;
};
RestoreOrder restoreOrder(const QString& argumentsJson);

// True when there is a selected tab and its key starts with peerId + "_".
bool isActiveSession(const std::optional<QString>& selectedKey, const QString& peerId);

struct TerminalPadding {
  double left = 5, top = 2, right = 5, bottom = 2;
  friend bool operator==(const TerminalPadding&, const TerminalPadding&) = default;
};
// Whole rows fill the height exactly once the cell height is known.
TerminalPadding terminalPadding(double pageHeight, std::optional<int> cellHeight);

}  // namespace tellmora::desktop
