#include "common/widgets/setting_widgets.h"

#include <algorithm>

namespace tellmora::common {

ComboBox::ComboBox(QStringList keys, QStringList values, const QString& initialKey,
                   std::function<void(const QString&)> onChanged, bool enabled, QWidget* parent)
    : QComboBox(parent), keys_(std::move(keys)), values_(std::move(values)) {
  addItems(values_);
  setCurrentIndex(std::max<qsizetype>(0, keys_.indexOf(initialKey)));
  setEnabled(enabled);
  connect(this, &QComboBox::currentIndexChanged, this, [this, onChanged = std::move(onChanged)](int index) {
    // Equal values share the key of the first of them.
    const qsizetype first = values_.indexOf(values_.value(index));
    if (onChanged && first >= 0 && first < keys_.size()) onChanged(keys_[first]);
  });
}

QString ComboBox::currentKey() const {
  const qsizetype first = values_.indexOf(currentText());
  return first >= 0 ? keys_.value(first) : QString();
}

}  // namespace tellmora::common
