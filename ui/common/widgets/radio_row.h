// getRadio: one row of a radio list: the title at the start, the radio at
// the trailing end, compact density (rows of 40 px dense, 48 px otherwise).
// The radio is on when the row's value is the group's value. A click on the
// row or its radio while it is off calls the change handler with the row's
// value; the owner then changes the group value (and rebuilds or calls
// setSelected). Without a handler the row is disabled.
#pragma once

#include <QWidget>

#include <functional>

class QRadioButton;
class QMouseEvent;

namespace tellmora::common {

class RadioRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDenseHeight = 40;
  static constexpr int kHeight = 48;

  // Takes over `title` (may be null).
  RadioRow(QWidget* title, bool selected, bool enabled, bool dense, QWidget* parent = nullptr);

  QRadioButton* radio() const { return radio_; }
  QWidget* title() const { return title_; }
  bool isSelected() const { return selected_; }
  bool isDense() const { return dense_; }
  void setSelected(bool selected);

  // The user chose this row while it was off.
  Q_SIGNAL void chosen();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void choose();

  QWidget* title_;
  QRadioButton* radio_;
  bool selected_;
  bool dense_;
};

template <class T>
RadioRow* getRadio(QWidget* title, const T& value, const T& groupValue,
                   std::function<void(const T&)> onChanged, bool dense = false,
                   QWidget* parent = nullptr) {
  auto* row = new RadioRow(title, value == groupValue, static_cast<bool>(onChanged), dense, parent);
  if (onChanged)
    QObject::connect(row, &RadioRow::chosen, row, [onChanged, value] { onChanged(value); });
  return row;
}

}  // namespace tellmora::common
