// Errors raised by the core binding.
//
//  - CoreCallError: the core reported a failure (an asynchronous [1, code,
//    message, details] reply, a stream error, or a synchronous result whose
//    success flag is false), or a synchronous invocation could not be made.
//  - CoreTypeError: a reply of the wrong kind or shape for its decoder; raised
//    where the result is delivered (awaited task, stream error callback).
//  - CoreSymbolError: an entry point missing from the process.
//  - BindingError: misuse of the binding itself (a second binding in one
//    window, no binding yet, a reply port closed under a stream).
#pragma once

#include "bridge/port_value.h"

#include <QString>

#include <exception>

#include <stdexcept>

namespace tellmora::bridge {

class BridgeError : public std::runtime_error {
 public:
  explicit BridgeError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
  const QString& text() const { return text_; }

 private:
  QString text_;
};

class CoreCallError : public BridgeError {
 public:
  CoreCallError(QString code, QString message, PortValue details = {});
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const PortValue& details() const { return details_; }

  // Codes the binding itself puts in; no caller looks at them.
  static inline const char* const kInvocationFailed = "invocation_failed";
  static inline const char* const kSyncFailure = "sync_failure";

 private:
  QString code_;
  QString message_;
  PortValue details_;
};

class CoreTypeError : public BridgeError {
 public:
  using BridgeError::BridgeError;
};

class CoreSymbolError : public BridgeError {
 public:
  explicit CoreSymbolError(const QString& symbol)
      : BridgeError(QStringLiteral("core symbol not found: %1").arg(symbol)), symbol_(symbol) {}
  const QString& symbol() const { return symbol_; }

 private:
  QString symbol_;
};

class BindingError : public BridgeError {
 public:
  using BridgeError::BridgeError;
};

// The text of a failure caught as an exception pointer, for log lines.
QString describe_error(const std::exception_ptr& error);

}  // namespace tellmora::bridge
