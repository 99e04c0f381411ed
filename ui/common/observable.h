// Observable<T>: a value that tells its readers when it changes, so views
// that read it while they build rebuild on change.
//
// set() emits changed() only when the new value differs. Loop thread of its
// window only.
#pragma once

#include <QObject>

#include <utility>

namespace tellmora {

class ObservableNotifier : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_SIGNAL void changed();
};

template <class T>
class Observable : public ObservableNotifier {
 public:
  explicit Observable(T initial = T(), QObject* parent = nullptr)
      : ObservableNotifier(parent), value_(std::move(initial)) {}

  const T& value() const { return value_; }
  const T& operator()() const { return value_; }

  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    Q_EMIT changed();
  }

 private:
  T value_;
};

}  // namespace tellmora
