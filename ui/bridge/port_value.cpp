/*
 * Turns the core's C message tree into an owned PortValue, and renders such values as text for
 * error messages. fromPosted and fromSyncReturn both run Converter from depth 0 and differ only in
 * whether external buffers are taken over or copied. A malformed node becomes an Invalid value in
 * its own place instead of failing the whole conversion. Buffers taken over are held by a shared
 * ExternalBytes, whose destructor calls the core's release function.
 */
#include "bridge/port_value.h"

#include <QStringList>

namespace tellmora::bridge {

namespace {

// Bytes per element, or 0 for an unknown type, which the callers treat as malformed. Three Int32
// elements therefore take 3 * 4 = 12 bytes.
std::size_t elementSize(int32_t type) {
  switch (type) {
    case UiTypedData_Uint8:
      return 1;
    case UiTypedData_Int32:
      return 4;
    default:
      return 0;
  }
}

// Releases the external buffers of a subtree the converter does not walk
// (nested too deeply), without recursion.
void releaseExternals(const UiPortMessage* root) {
  // An explicit stack keeps the work on the heap, so the nesting depth that made the converter
  // stop cannot exhaust the thread's stack here. The order of visits does not matter, and null
  // children are skipped when popped.
  std::vector<const UiPortMessage*> pending{root};
  while (!pending.empty()) {
    const UiPortMessage* message = pending.back();
    pending.pop_back();
    if (!message) continue;
    if (message->kind == UiPortMessage_ExternalTypedData) {
      const auto& ext = message->value.asExternalTypedData;
      if (ext.release) ext.release(ext.releaseContext);
    } else if (message->kind == UiPortMessage_Array) {
      const auto& arr = message->value.asArray;
      if (arr.length > 0 && arr.values)
        pending.insert(pending.end(), arr.values, arr.values + arr.length);
    }
  }
}

class Converter {
 public:
  explicit Converter(bool takeExternal) : takeExternal_(takeExternal) {}

  // The root has depth 0 and each array adds one, so a node at depth 64 is still converted and one
  // at 65 becomes Invalid. Its external buffers are released at that point only when they were
  // handed over; those of a synchronous result stay with the core.
  PortValue convert(const UiPortMessage* message, int depth) {
    if (!message) return PortValue::invalid(QStringLiteral("null message"));
    if (depth > kMaxMessageDepth) {
      if (takeExternal_) releaseExternals(message);
      return PortValue::invalid(QStringLiteral("message nested too deeply"));
    }
    switch (message->kind) {
      case UiPortMessage_Null:
        return PortValue::null();
      case UiPortMessage_Bool:
        return PortValue::Storage{message->value.asBool};
      case UiPortMessage_Int32:
        // Widened so that both integer kinds end up in the same int64_t alternative and readers
        // need only one case.
        return PortValue::Storage{int64_t{message->value.asInt32}};
      case UiPortMessage_Int64:
        return PortValue::Storage{int64_t{message->value.asInt64}};
      case UiPortMessage_Double:
        return PortValue::Storage{message->value.asDouble};
      case UiPortMessage_String:
        if (!message->value.asString) return PortValue::invalid(QStringLiteral("null text"));
        return PortValue::Storage{QString::fromUtf8(message->value.asString)};
      case UiPortMessage_Array: {
        const auto& arr = message->value.asArray;
        if (arr.length < 0 || (arr.length > 0 && !arr.values)) {
          return PortValue::invalid(QStringLiteral("malformed array"));
        }
        PortValue::Array items;
        items.reserve(static_cast<std::size_t>(arr.length));
        // The loop goes on past a bad element: the Invalid value keeps its index, so later
        // elements do not shift, and external buffers further along are still taken over.
        for (intptr_t i = 0; i < arr.length; ++i)
          items.push_back(convert(arr.values[i], depth + 1));
        return PortValue::Storage{std::move(items)};
      }
      case UiPortMessage_TypedData: {
        const auto& td = message->value.asTypedData;
        const std::size_t size = elementSize(td.type);
        // Zero length with a null pointer is allowed and gives empty data. A negative length must
        // be stopped here, because QByteArray takes a negative size to mean zero-terminated text
        // and would search for the end.
        if (size == 0 || td.length < 0 || (td.length > 0 && !td.values)) {
          return PortValue::invalid(QStringLiteral("malformed typed data"));
        }
        QByteArray copy(reinterpret_cast<const char*>(td.values),
                        static_cast<qsizetype>(td.length * size));
        return PortValue::Storage{
            PortValue::TypedData(static_cast<UiTypedDataType>(td.type), std::move(copy))};
      }
      case UiPortMessage_ExternalTypedData: {
        const auto& ext = message->value.asExternalTypedData;
        const std::size_t size = elementSize(ext.type);
        std::shared_ptr<const ExternalBytes> adopted;
        if (takeExternal_) {
          // Owned from here on, so the bytes are released even when the node is malformed.
          const std::size_t bytes =
              (ext.data && ext.length > 0) ? static_cast<std::size_t>(ext.length) * size : 0;
          adopted = std::make_shared<const ExternalBytes>(ext.data, bytes, ext.releaseContext,
                                                          ext.release);
        }
        // On this return `adopted` is the only reference, so a posted buffer with an unknown
        // element type is released before convert returns. In that case its size was computed as
        // 0, and the bytes are never read.
        if (size == 0 || ext.length < 0 || (ext.length > 0 && !ext.data)) {
          return PortValue::invalid(QStringLiteral("malformed external typed data"));
        }
        if (takeExternal_) {
          return PortValue::Storage{
              PortValue::TypedData(static_cast<UiTypedDataType>(ext.type), adopted)};
        }
        // Synchronous result: the buffer remains the core's, so the value must not point into it
        // once the call is over.
        QByteArray copy(reinterpret_cast<const char*>(ext.data),
                        static_cast<qsizetype>(ext.length * size));
        return PortValue::Storage{
            PortValue::TypedData(static_cast<UiTypedDataType>(ext.type), std::move(copy))};
      }
      default:
        return PortValue::invalid(QStringLiteral("unsupported message kind %1").arg(message->kind));
    }
  }

 private:
  // True for posted messages, whose external buffers become ours to release; false for synchronous
  // results, where calling release would free memory the core still owns.
  bool takeExternal_;
};

}  // namespace

// The release function is optional. ExternalBytes cannot be copied and is shared through
// shared_ptr, so it runs once per buffer.
ExternalBytes::~ExternalBytes() {
  if (release_) release_(releaseContext_);
}

PortValue::TypedData::TypedData(UiTypedDataType type, QByteArray copy)
    : type_(type), copy_(std::move(copy)) {}

PortValue::TypedData::TypedData(UiTypedDataType type, std::shared_ptr<const ExternalBytes> external)
    : type_(type), external_(std::move(external)) {}

// A non-null external_ selects the core's memory, otherwise copy_ is used. The span owns nothing,
// so it must not outlive the value it came from.
std::span<const uint8_t> PortValue::TypedData::bytes() const {
  if (external_) return external_->bytes();
  return {reinterpret_cast<const uint8_t*>(copy_.constData()),
          static_cast<std::size_t>(copy_.size())};
}

PortValue PortValue::fromPosted(const UiPortMessage* message) {
  Converter converter(true);
  return converter.convert(message, 0);
}

PortValue PortValue::fromSyncReturn(const UiPortMessage* message) {
  Converter converter(false);
  return converter.convert(message, 0);
}

QString PortValue::kindName() const {
  struct Visitor {
    QString operator()(const Null&) const { return QStringLiteral("null"); }
    QString operator()(bool) const { return QStringLiteral("bool"); }
    QString operator()(int64_t) const { return QStringLiteral("int"); }
    QString operator()(double) const { return QStringLiteral("double"); }
    QString operator()(const QString&) const { return QStringLiteral("text"); }
    QString operator()(const Array&) const { return QStringLiteral("array"); }
    // Naming every other type uint8 is enough for converted values, since convert rejects types
    // other than Uint8 and Int32.
    QString operator()(const TypedData& t) const {
      return t.type() == UiTypedData_Int32 ? QStringLiteral("int32 typed data")
                                           : QStringLiteral("uint8 typed data");
    }
    QString operator()(const Invalid& i) const {
      return QStringLiteral("invalid (%1)").arg(i.reason);
    }
  };
  return std::visit(Visitor{}, storage_);
}

// Arrays recurse into their elements, and typed data shows only its size: a list of 0 and three
// bytes reads [0, <typed data, 3 bytes>]. Quotes inside a text are not escaped, so the result is
// for reading, not for parsing back.
QString PortValue::toDebugText() const {
  struct Visitor {
    QString operator()(const Null&) const { return QStringLiteral("null"); }
    QString operator()(bool b) const {
      return b ? QStringLiteral("true") : QStringLiteral("false");
    }
    QString operator()(int64_t i) const { return QString::number(i); }
    QString operator()(double d) const { return QString::number(d); }
    QString operator()(const QString& s) const { return QLatin1Char('"') + s + QLatin1Char('"'); }
    QString operator()(const Array& a) const {
      QStringList parts;
      for (const auto& item : a) parts << item.toDebugText();
      return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    QString operator()(const TypedData& t) const {
      return QStringLiteral("<typed data, %1 bytes>").arg(t.bytes().size());
    }
    QString operator()(const Invalid& i) const {
      return QStringLiteral("<invalid: %1>").arg(i.reason);
    }
  };
  return std::visit(Visitor{}, storage_);
}

}  // namespace tellmora::bridge
