/*
 * Holds the untemplated half of the binding: setup and teardown, the check on synchronous results,
 * and the decoders that turn a core PortValue into Qt types. The constructor claims the window and
 * hands the core PortRegistry::postMessage, the function through which replies come back. A
 * synchronous result passes through takeSyncReturn before it is decoded, while asynchronous
 * replies reach the same decoders from the port callback in callAsync. The decoders are static and
 * keep no state, so their outcome depends on the payload alone.
 */
#include "bridge/quorvex_impl.h"

#include "bridge/bridge_log.h"
#include "bridge/window_context.h"

#include <cstring>
#include <limits>

namespace tellmora::bridge {

namespace {

// Declared noreturn so that callers can use the checked value straight after the call.
[[noreturn]] void typeError(const QString& expected, const PortValue& payload) {
  throw CoreTypeError(QStringLiteral("expected %1, got %2").arg(expected, payload.kindName()));
}

// Yields a reference obtained from the payload, valid only as long as that payload; the decoders
// therefore return copies.
template <typename T>
const T& expect(const PortValue& payload, const char* expected) {
  const T* value = payload.get<T>();
  if (!value) typeError(QString::fromLatin1(expected), payload);
  return *value;
}

}  // namespace

// wire_ is declared before platform_ and so is built first, which platform_ relies on because it
// is constructed from wire_.
QuorvexImpl::QuorvexImpl(WindowContext& context, CoreLibrary library)
    : wire_(std::move(library)), platform_(wire_) {
  // Claimed before the core is touched, so a refused second binding registers nothing.
  if (!context.claimBinding()) {
    throw BindingError(QStringLiteral("QuorvexImpl: this window already has a binding"));
  }
  // Shared ownership, because callStream gives each stream its own reference to the inbox.
  inbox_ = std::make_shared<PortInbox>();
  wire_.resolve<WireEntry::store_ui_post_message>()(&PortRegistry::postMessage);
}

QuorvexImpl::~QuorvexImpl() {
  // A stream may still hold the inbox, so releasing our reference is not enough to cut it off.
  if (inbox_) inbox_->detach();
}

void QuorvexImpl::logCall(const CoreTaskMeta& meta) {
  // The precision comes from the name's size, so the name needs no terminating null.
  qCDebug(lcBridge, "core call %.*s", static_cast<int>(meta.constName.size()),
          meta.constName.data());
}

// Expects [payload, flag]: ["value", true] returns "value", and ["core says no", false] throws
// CoreCallError with that text.
PortValue QuorvexImpl::takeSyncReturn(WireSyncReturn ret, const CoreTaskMeta& meta) {
  // Tested first because there is no object to copy or release.
  if (!ret) {
    throw CoreCallError(QString::fromLatin1(CoreCallError::kInvocationFailed),
                        QStringLiteral("%1 returned no result").arg(QLatin1String(meta.constName)));
  }
  // Copied first, so nothing we keep points into the core's object.
  PortValue result = PortValue::fromSyncReturn(ret);
  // Released before the checks below, so none of their exceptions can leave the object with us.
  wire_.resolve<WireEntry::free_WireSyncReturn>()(ret);
  const auto* list = result.get<PortValue::Array>();
  // Stays null for a non-list, a wrong length or a flag that is not a bool, so one test covers all
  // three.
  const bool* ok = (list && list->size() == 2) ? (*list)[1].get<bool>() : nullptr;
  if (!ok) {
    throw CoreTypeError(QStringLiteral("malformed synchronous result of %1: %2")
                            .arg(QLatin1String(meta.constName), result.toDebugText()));
  }
  if (!*ok) {
    const QString* text = (*list)[0].get<QString>();
    throw CoreCallError(QString::fromLatin1(CoreCallError::kSyncFailure),
                        text ? *text : (*list)[0].toDebugText());
  }
  return (*list)[0];
}

// Ignores the payload whatever its kind, so a success reply completes an operation without a
// result.
void QuorvexImpl::_wire2api_unit(const PortValue&) {}

QString QuorvexImpl::_wire2api_String(const PortValue& payload) {
  return expect<QString>(payload, "text");
}

std::optional<QString> QuorvexImpl::_wire2api_opt_String(const PortValue& payload) {
  if (payload.isNull()) return std::nullopt;
  return expect<QString>(payload, "text or null");
}

bool QuorvexImpl::_wire2api_bool(const PortValue& payload) { return expect<bool>(payload, "bool"); }

std::optional<bool> QuorvexImpl::_wire2api_opt_box_autoadd_bool(const PortValue& payload) {
  if (payload.isNull()) return std::nullopt;
  return expect<bool>(payload, "bool or null");
}

qint32 QuorvexImpl::_wire2api_i32(const PortValue& payload) {
  const int64_t value = expect<int64_t>(payload, "int");
  // Checked before narrowing: 2147483648 throws instead of becoming a negative number.
  if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
    throw CoreTypeError(QStringLiteral("integer %1 out of the 32-bit range").arg(value));
  }
  return static_cast<qint32>(value);
}

std::optional<qint32> QuorvexImpl::_wire2api_opt_box_autoadd_i32(const PortValue& payload) {
  if (payload.isNull()) return std::nullopt;
  return _wire2api_i32(payload);
}

qint64 QuorvexImpl::_wire2api_i64(const PortValue& payload) {
  return expect<int64_t>(payload, "int");
}

quintptr QuorvexImpl::_wire2api_usize(const PortValue& payload) {
  const int64_t value = expect<int64_t>(payload, "int");
  // Without this check, -1 would turn into the largest quintptr.
  if (value < 0) throw CoreTypeError(QStringLiteral("negative size %1").arg(value));
  return static_cast<quintptr>(value);
}

double QuorvexImpl::_wire2api_f64(const PortValue& payload) {
  return expect<double>(payload, "double");
}

QStringList QuorvexImpl::_wire2api_StringList(const PortValue& payload) {
  const auto& items = expect<PortValue::Array>(payload, "list of texts");
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(items.size()));
  for (const auto& item : items) texts << expect<QString>(item, "text in a list of texts");
  return texts;
}

// Null gives nullopt, while an empty array gives a present, empty list.
std::optional<QList<qint32>> QuorvexImpl::_wire2api_opt_int_32_list(const PortValue& payload) {
  if (payload.isNull()) return std::nullopt;
  const auto& data = expect<PortValue::TypedData>(payload, "int32 typed data or null");
  // TypedData also covers other element types, so matching the kind is not enough.
  if (data.type() != UiTypedData_Int32)
    typeError(QStringLiteral("int32 typed data or null"), payload);
  const auto bytes = data.bytes();
  QList<qint32> values(static_cast<qsizetype>(bytes.size() / sizeof(qint32)));
  // The pointers of empty buffers may be null, which memcpy does not allow even for zero bytes.
  if (!values.isEmpty())
    std::memcpy(values.data(), bytes.data(),
                static_cast<std::size_t>(values.size()) * sizeof(qint32));
  return values;
}

EventToUI QuorvexImpl::_wire2api_event_to_ui(const PortValue& payload) {
  const auto& items = expect<PortValue::Array>(payload, "event list");
  if (items.empty()) typeError(QStringLiteral("event list with a tag"), payload);
  const int64_t tag = expect<int64_t>(items[0], "event tag");
  // Checks the length before indexing and the range before narrowing to int.
  auto display = [&](std::size_t index) {
    if (items.size() <= index) typeError(QStringLiteral("display index"), payload);
    const int64_t value = expect<int64_t>(items[index], "display index");
    if (value < 0 || value > std::numeric_limits<int>::max()) {
      throw CoreTypeError(QStringLiteral("display index %1 out of range").arg(value));
    }
    return static_cast<int>(value);
  };
  switch (tag) {
    case 0:
      if (items.size() < 2) typeError(QStringLiteral("event text"), payload);
      return EventToUI_Event{expect<QString>(items[1], "event text")};
    case 1:
      return EventToUI_Rgba{display(1)};
    case 2: {
      // Decoded before the flag is looked at, so [2] reports the missing display and [2, 0] the
      // missing flag.
      const int shown = display(1);
      if (items.size() < 3) typeError(QStringLiteral("texture flag"), payload);
      return EventToUI_Texture{shown, expect<bool>(items[2], "texture flag")};
    }
    default:
      throw CoreTypeError(QStringLiteral("unreachable"));
  }
}

}  // namespace tellmora::bridge
