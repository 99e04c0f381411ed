// Text-field helpers.
#pragma once

#include <QString>

class QLineEdit;

namespace tellmora::common {

// Replaces the field's text. When at least one character was selected, the
// whole new text is selected afterwards (a select-all survives reformatting);
// otherwise nothing is selected.
void updateTextAndPreserveSelection(QLineEdit& field, const QString& text);

}  // namespace tellmora::common
