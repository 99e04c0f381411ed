#include "common/plain_text.h"

namespace tellmora::common {
namespace {

bool isDirectionControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool isLineBreak(char32_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x0085; }

}  // namespace

QString displayLine(QStringView raw) {
  QString out;
  out.reserve(raw.size());
  const qsizetype n = raw.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = raw[i];
    const char32_t u = c.unicode();
    if (isLineBreak(u)) {
      if (u == u'\r' && i + 1 < n && raw[i + 1] == u'\n') ++i;  // CR LF is one break
      out += kLineBreakMark;
    } else if (isDirectionControl(u)) {
      continue;
    } else if (c.category() == QChar::Other_Control) {
      continue;  // C0/C1 controls (tab included) would draw as boxes or move the pen
    } else {
      out += c;
    }
  }
  return out;
}

QString displayText(QStringView raw) {
  QString out;
  out.reserve(raw.size());
  const qsizetype n = raw.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = raw[i];
    const char32_t u = c.unicode();
    if (isLineBreak(u)) {
      if (u == u'\r' && i + 1 < n && raw[i + 1] == u'\n') ++i;
      out += u'\n';
    } else if (u == u'\t') {
      out += u' ';
    } else if (isDirectionControl(u) || c.category() == QChar::Other_Control) {
      continue;
    } else {
      out += c;
    }
  }
  return out;
}

QString displayLine(QStringView raw, const QFontMetrics& metrics, int width) {
  const QString line = displayLine(raw);
  if (width <= 0) return line;
  return metrics.elidedText(line, Qt::ElideRight, width);
}

}  // namespace tellmora::common
