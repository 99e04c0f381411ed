// Type-to-search over a list: characters typed within 1.5 s of each other
// build one search text; typing the same single character again asks for the
// next match instead.
//
// GUI thread only; time comes from the window's clock.
#pragma once

#include "bridge/clock.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace tellmora::desktop {

enum class ListSearchAction { search, next };
// "ListSearchAction." followed by the value's name.
QString listSearchActionText(ListSearchAction action);

class TimeoutStringBuffer {
 public:
  static constexpr qint64 kTimeoutMs = 1500;

  explicit TimeoutStringBuffer(bridge::Clock& clock) : clock_(clock), last_(clock.nowMs()) {}

  // The character in lower case: after more than 1.5 s it starts a new
  // search; otherwise it extends the search, unless it equals the whole
  // search text, which asks for the next match.
  ListSearchAction input(const QString& character);
  const QString& buffer() const { return buffer_; }

 private:
  bridge::Clock& clock_;
  QString buffer_;
  qint64 last_;
};

// Around `child`: takes the focus when first shown, and while it has it
// hands every typed character to the buffer, then calls onNext or onSearch
// with the search text.
class ListSearchActionListener : public QWidget {
  Q_OBJECT

 public:
  using Callback = std::function<void(const QString& text)>;

  ListSearchActionListener(TimeoutStringBuffer& buffer, QWidget* child, Callback onNext,
                           Callback onSearch, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  TimeoutStringBuffer& buffer_;
  Callback onNext_;
  Callback onSearch_;
  bool focused_ = false;
};

}  // namespace tellmora::desktop
