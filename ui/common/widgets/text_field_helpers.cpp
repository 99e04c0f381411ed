/*
 * Swaps a line edit's text, reading the selection state first because `setText()` clears it.
 */
#include "common/widgets/text_field_helpers.h"

#include <QLineEdit>

namespace tellmora::common {

void updateTextAndPreserveSelection(QLineEdit& field, const QString& text) {
  const bool hadSelection = field.hasSelectedText();
  field.setText(text);
  if (hadSelection) field.setSelection(0, static_cast<int>(text.size()));
}

}  // namespace tellmora::common
