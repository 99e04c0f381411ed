// Text from outside (peer, host and file names, aliases, chat senders, server
// and core errors) put on a label the one safe way: as plain text (markup such
// as "<b>x</b>" shows as written), with the display form of common/plain_text.h
// (direction controls dropped, line breaks of a one-line name drawn as a
// mark). Only what is drawn changes; the raw value stays with the caller and
// is kept on the label (outsideText) for redrawing.
//
// GUI thread only.
#pragma once

#include <QString>

class QLabel;

namespace tellmora::common {

// One line (a name): displayLine(raw), elided at the right with "…" in the
// width the label gets, at most `maxWidth` pixels of text when > 0 (the
// label's maximum width is then set to fit it). The label asks its layout
// for the text's width but may be squeezed, so a 10,000-character name never
// widens its window. While the text is cut, the tooltip shows the whole
// display line (as plain text); elision follows every resize. Calling again
// replaces the text.
void setOutsideLine(QLabel* label, const QString& raw, int maxWidth = 0);

// Several lines (an error text): displayText(raw), plain, word-wrapped; a
// long unbroken run wraps inside the label's width instead of widening it.
void setOutsideText(QLabel* label, const QString& raw);

// displayText(raw) with break chances (zero-width spaces) in long unbroken
// runs, for drawing word-wrapped outside text (chat messages) whose long
// runs must wrap inside their width.
QString wrappableText(const QString& raw);

// A tooltip that shows `raw` as plain text (a tooltip would render markup):
// direction controls dropped, line breaks kept, at most 1000 characters.
QString plainToolTip(const QString& raw);

// The raw text last given to setOutsideLine or setOutsideText (empty if none).
QString outsideText(const QLabel* label);

// The text the label shows now, elision included (what a user reads).
QString shownOutsideText(const QLabel* label);

}  // namespace tellmora::common
