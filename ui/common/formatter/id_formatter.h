// Peer IDs as users read them: groups of three digits ("123 456 789"), and
// back to the plain digits before an ID is used. A text that is no number
// (letters, say) is never regrouped.
#pragma once

#include "common/observable.h"

#include <QString>

namespace tellmora::common {

// Groups of three from the end, the first group the rest; a trailing relay
// mark ("\r" as backslash and r, or "/r") is kept after the groups.
QString formatID(const QString& text);
// Every space (U+0020) removed.
QString trimID(const QString& text);

// A field's text with its selection (offsets in UTF-16 units).
struct TextEditValue {
  QString text;
  int selectionBase = 0;
  int selectionExtent = 0;
  int composingStart = -1;
  int composingEnd = -1;

  bool operator==(const TextEditValue&) const = default;
};

// Regroups an ID while it is typed: the value a field takes after an edit
// from `oldValue` to `newValue`. The caret keeps its distance from the end
// of the text, clamped into the text.
struct IDTextInputFormatter {
  static TextEditValue formatEditUpdate(const TextEditValue& oldValue,
                                        const TextEditValue& newValue);
};

// The text of an ID field as shown; id() is the plain form, setId() shows
// the grouped form.
class IDTextEditingController : public Observable<QString> {
 public:
  explicit IDTextEditingController(QString text = QString(), QObject* parent = nullptr)
      : Observable<QString>(std::move(text), parent) {}
  QString text() const { return value(); }
  void setText(QString text) { set(std::move(text)); }
  QString id() const { return trimID(value()); }
  void setId(const QString& id) { set(formatID(id)); }
};

}  // namespace tellmora::common
