/*
 * Strips spaces from an ID, sets a relay mark aside, and regroups what is left if it is a whole
 * number. Because old spaces go first, already grouped text comes out unchanged. The edit
 * formatter runs this on typed text and then places the caret.
 */
#include "common/formatter/id_formatter.h"

#include <algorithm>

namespace tellmora::common {

namespace {

// An optional sign and ASCII digits, any length.
bool isInteger(const QString& text) {
  qsizetype start = 0;
  if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) start = 1;
  if (start >= text.size()) return false;
  for (qsizetype i = start; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
  }
  return true;
}

}  // namespace

QString trimID(const QString& text) {
  QString out = text;
  out.remove(u' ');
  return out;
}

QString formatID(const QString& text) {
  QString rest = trimID(text);
  QString suffix;
  if (rest.endsWith(QLatin1String("\\r")) || rest.endsWith(QLatin1String("/r"))) {
    suffix = rest.right(2);
    rest.chop(2);
  }
  if (!isInteger(rest)) return text;
  if (rest.size() <= 3) return rest + suffix;
  const qsizetype n = rest.size();
  // 8 characters leave 2 for the first group, then 3 and 3. A remainder of 0 becomes 3, or the
  // result would begin with a space.
  qsizetype first = n % 3;
  if (first == 0) first = 3;
  QString out = rest.left(first);
  for (qsizetype i = first; i < n; i += 3) {
    out += u' ';
    out += rest.mid(i, 3);
  }
  return out + suffix;
}

TextEditValue IDTextInputFormatter::formatEditUpdate(const TextEditValue& oldValue,
                                                     const TextEditValue& newValue) {
  if (newValue.text.isEmpty()) {
    TextEditValue empty = newValue;
    empty.text.clear();
    return empty;
  }
  if (newValue.text == oldValue.text) return newValue;
  TextEditValue out = newValue;
  out.text = formatID(newValue.text);
  const auto formatted = static_cast<int>(out.text.size());
  // "1234" with the caret at 4 gives 5 + 4 - 4 = 5. Dropped spaces can push this below zero: "1
  // 2" at 1 gives 2 + 1 - 6 = -3, clamped to 0.
  const int caret = formatted + newValue.selectionExtent - static_cast<int>(newValue.text.size());
  out.selectionBase = out.selectionExtent = std::clamp(caret, 0, formatted);
  return out;
}

}  // namespace tellmora::common
