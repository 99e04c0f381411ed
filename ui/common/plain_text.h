// Text from outside (peer, host and file names, aliases, chat senders, server
// and core errors) as it is shown: these never change the stored or sent
// value, only what is drawn.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringView>

namespace tellmora::common {

// The visible mark drawn in place of a line break inside one-line text.
inline constexpr QChar kLineBreakMark = QChar(0x23CE);  // ⏎

// `raw` made safe to draw as one line of plain text: bidirectional embedding,
// override and isolate controls (U+202A–U+202E, U+2066–U+2069) are dropped, so
// they cannot reorder what follows; each line break (CR LF, CR, LF, U+2028,
// U+2029) becomes kLineBreakMark; other control characters are dropped. Text
// of only such characters becomes empty.
QString displayLine(QStringView raw);

// displayLine(raw), elided at the right with "…" to fit `width` pixels of
// `metrics` (no eliding when width <= 0).
QString displayLine(QStringView raw, const QFontMetrics& metrics, int width);

// `raw` made safe to draw as plain text of several lines (an error text): the
// direction controls are dropped as in displayLine, line breaks stay (CR LF,
// CR, U+2028 and U+2029 become LF), tabs become a blank, other controls are
// dropped.
QString displayText(QStringView raw);

}  // namespace tellmora::common
