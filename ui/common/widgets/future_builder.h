// futureBuilder: a view element that waits for a pending result. A non-null
// result (not an empty std::optional, not a null pointer) is shown through
// builder(result), an optional's value unwrapped; while waiting, for a null
// result and for a failure the element stays empty. A failure's text goes to
// the debug log, never to the screen.
//
// The element owns what the builder made. It may go before the result
// arrives: the builder then never runs. Loop thread of its window only.
#pragma once

#include "bridge/spawn.h"
#include "bridge/task.h"

#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QVBoxLayout;

namespace tellmora::common {

class FutureView : public QWidget {
  Q_OBJECT
 public:
  explicit FutureView(QWidget* parent = nullptr);

  // What the builder made, null while empty.
  QWidget* content() const { return content_; }
  bool isWaiting() const { return waiting_; }

  // Ends the wait: shows `content` (taken over; null stays empty).
  void settle(QWidget* content);
  // Ends the wait with a failure: logged, the element stays empty.
  void fail(const std::exception_ptr& error);

  Q_SIGNAL void settled();

 private:
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  bool waiting_ = true;
};

namespace detail {

template <class T>
struct FutureShown {
  using type = T;
  static bool isNull(const T& value) {
    if constexpr (std::is_pointer_v<T>) {
      return value == nullptr;
    } else {
      (void)value;
      return false;
    }
  }
  static const T& shown(const T& value) { return value; }
};

template <class U>
struct FutureShown<std::optional<U>> {
  using type = U;
  static bool isNull(const std::optional<U>& value) { return !value.has_value(); }
  static const U& shown(const std::optional<U>& value) { return *value; }
};

// A free coroutine: it holds its arguments by value, whatever the caller does.
template <class T>
bridge::Task<void> fillFutureView(
    QPointer<FutureView> view, bridge::Task<T> pending,
    std::function<QWidget*(const typename FutureShown<T>::type&)> builder) {
  std::exception_ptr failure;
  std::optional<T> result;
  try {
    T value = co_await std::move(pending);
    result.emplace(std::move(value));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!view) co_return;
  if (failure) {
    view->fail(failure);
  } else if (FutureShown<T>::isNull(*result)) {
    view->settle(nullptr);
  } else {
    view->settle(builder(FutureShown<T>::shown(*result)));
  }
}

}  // namespace detail

template <class T>
FutureView* futureBuilder(
    bridge::Task<T> pending,
    std::function<QWidget*(const typename detail::FutureShown<T>::type&)> builder,
    QWidget* parent = nullptr) {
  auto* view = new FutureView(parent);
  bridge::spawn(
      detail::fillFutureView<T>(QPointer<FutureView>(view), std::move(pending), std::move(builder)),
      "futureBuilder");
  return view;
}

}  // namespace tellmora::common
