// One mutable value shared by a page and the callbacks it hands out, where an
// observable would be too much: nobody is told when it changes.
#pragma once

#include <utility>

namespace tellmora::common {

template <class T>
struct SimpleWrapper {
  SimpleWrapper() = default;
  explicit SimpleWrapper(T initial) : value(std::move(initial)) {}
  T value{};
};

}  // namespace tellmora::common
