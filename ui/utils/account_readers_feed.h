// Feeds one arbitrary answer (status code and body bytes) to every reader of
// account-server answers: the core's answer, the body decoding, the login
// answer, the user record and the masking of shown answers. Readers may fail
// by throwing their errors; nothing else may happen. The address-book and
// group readers join here as they are built.
#pragma once

#include "bridge/core_errors.h"
#include "bridge/core_http.h"
#include "common/helpers.h"
#include "common/zels/login.h"

#include "json/reader.h"
#include "json/writer.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace tellmora::utils {

inline void feedAccountReaders(const std::uint8_t* data, std::size_t size) {
  const int status = size >= 2 ? (data[0] << 8 | data[1]) - 1000 : 200;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + (size >= 2 ? 2 : 0),
                         static_cast<qsizetype>(size >= 2 ? size - 2 : size));
  const QString body = common::decode_http_response(bytes);
  (void)bridge::maskAnswer(body);
  // As the core would hand it over, and the raw text as a (bad) core answer.
  const zel::json::Value wrapped = zel::json::Value::object(
      {zel::json::Member{"body", zel::json::Value::string(body.toStdString())},
       zel::json::Member{"headers", zel::json::Value::object()},
       zel::json::Member{"status_code", zel::json::Value::integer(status)}});
  for (const QString& answer : {common::jsonText(wrapped), body}) {
    try {
      (void)bridge::parseCoreAnswer(answer);
    } catch (const bridge::HttpRequestError&) {
    }
  }
  const auto parsed = zel::json::parse(body.toStdString());
  if (!parsed) return;
  try {
    (void)common::LoginResponse::fromJson(*parsed);
  } catch (const std::invalid_argument&) {
  }
  try {
    (void)common::UserPayload::fromJson(*parsed).toJsonText();
  } catch (const std::invalid_argument&) {
  }
}

}  // namespace tellmora::utils
