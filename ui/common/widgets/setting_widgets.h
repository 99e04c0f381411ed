// Shared controls of the settings page and the session dialogs.
//
// Loop thread of the window only.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

#include <functional>

namespace tellmora::common {

// A drop-down showing `values`; it starts on the value at the position of
// `initialKey` (the first when the key is not listed). Choosing a different
// value calls onChanged with the key at the position of the first equal value.
class ComboBox : public QComboBox {
  Q_OBJECT
 public:
  ComboBox(QStringList keys, QStringList values, const QString& initialKey, std::function<void(const QString&)> onChanged,
           bool enabled = true, QWidget* parent = nullptr);
  QString currentKey() const;

 private:
  QStringList keys_;
  QStringList values_;
};

}  // namespace tellmora::common
