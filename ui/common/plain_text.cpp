#include "common/plain_text.h"

namespace tellmora::common {
namespace {

bool isDirectionControl(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isLineBreak(char32_t c) {
  return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x0085;
}

// One pass over `raw`: a line break (CR LF counted once) becomes `lineBreak`,
// a tab `tab` (dropped when null), and direction and other controls go.
QString cleaned(QStringView raw, QChar lineBreak, QChar tab) {
  QString out;
  out.reserve(raw.size());
  const qsizetype n = raw.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = raw[i];
    const char32_t u = c.unicode();
    if (isLineBreak(u)) {
      if (u == u'\r' && i + 1 < n && raw[i + 1] == u'\n') ++i;
      out += lineBreak;
    } else if (u == u'\t' && !tab.isNull()) {
      out += tab;
    } else if (isDirectionControl(u) || c.category() == QChar::Other_Control) {
      continue;  // C0/C1 controls would draw as boxes or move the pen
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

QString displayLine(QStringView raw) { return cleaned(raw, kLineBreakMark, QChar()); }

QString displayText(QStringView raw) { return cleaned(raw, QChar(u'\n'), QChar(u' ')); }

QString displayLine(QStringView raw, const QFontMetrics& metrics, int width) {
  const QString line = displayLine(raw);
  if (width <= 0) return line;
  return metrics.elidedText(line, Qt::ElideRight, width);
}

}  // namespace tellmora::common
