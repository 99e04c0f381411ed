// A message the core posted to a port (or returned from a synchronous call),
// converted into an owned C++ value.
//
// Conversion copies everything except external typed data, whose bytes stay
// where the core put them and are released through the core's release
// function when the last PortValue referring to them goes away (on whatever
// thread that happens). PortValue is immutable once built and may be moved
// between threads.
#pragma once

#include "bridge/core_abi.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace tellmora::bridge {

class PortValue {
 public:
  struct Null {};
  // A message kind the binding does not accept, or a malformed message.
  struct Invalid {
    QString reason;
  };
  // Bytes of typed data: copied, or a view of core memory released with the
  // last reference.
  class TypedData {
   public:
    TypedData(UiTypedDataType type, QByteArray copy);
    TypedData(UiTypedDataType type, std::shared_ptr<const class ExternalBytes> external);
    UiTypedDataType type() const { return type_; }
    std::span<const uint8_t> bytes() const;
    bool isExternal() const { return external_ != nullptr; }

   private:
    UiTypedDataType type_;
    QByteArray copy_;
    std::shared_ptr<const ExternalBytes> external_;
  };
  using Array = std::vector<PortValue>;
  using Storage = std::variant<Null, bool, int64_t, double, QString, Array, TypedData, Invalid>;

  PortValue() = default;
  PortValue(Storage storage) : storage_(std::move(storage)) {}  // NOLINT: implicit by design

  static PortValue null() { return {}; }
  static PortValue invalid(QString reason) { return Storage{Invalid{std::move(reason)}}; }

  // From a posted message: external typed data is taken over (see the ABI's
  // ownership rules). Never fails; a malformed message gives an Invalid value.
  static PortValue fromPosted(const UiPortMessage* message);
  // From a synchronous result: everything is copied, nothing taken over.
  static PortValue fromSyncReturn(const UiPortMessage* message);

  const Storage& storage() const { return storage_; }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }
  bool isNull() const { return std::holds_alternative<Null>(storage_); }
  bool isInvalid() const { return std::holds_alternative<Invalid>(storage_); }

  // Short kind name for error texts: "null", "bool", "int", "double", "text", "array", ...
  QString kindName() const;
  // The whole value as text, for error texts of malformed replies.
  QString toDebugText() const;

 private:
  Storage storage_;
};

// External bytes handed over by the core; releases them on destruction.
class ExternalBytes {
 public:
  ExternalBytes(const uint8_t* data, std::size_t size, void* releaseContext, UiReleaseFn release)
      : data_(data), size_(size), releaseContext_(releaseContext), release_(release) {}
  ~ExternalBytes();
  ExternalBytes(const ExternalBytes&) = delete;
  ExternalBytes& operator=(const ExternalBytes&) = delete;
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  void* releaseContext_;
  UiReleaseFn release_;
};

// Deepest nesting of arrays accepted in one message; deeper ones are invalid
// rather than a risk to the receiving thread's stack.
inline constexpr int kMaxMessageDepth = 64;

}  // namespace tellmora::bridge
