// Feeds one arbitrary answer (status code and body bytes) to every reader of
// account-server answers: the core's answer, the body decoding, a change
// request's answer, the login answer, the user record, the masking of shown
// answers, the list and map decoders, the paged-fetch loop (the body's lines
// are its pages, each page's records read by the address-book and
// device-group readers, the devices as the group model takes them), the
// legacy book's document nested as text in "data", the tag colours and the
// provider list. Readers may fail by throwing their errors; nothing else may
// happen.
#pragma once

#include "bridge/core_errors.h"
#include "bridge/core_http.h"
#include "common/helpers.h"
#include "common/zels/ab.h"
#include "common/zels/group.h"
#include "common/zels/login.h"
#include "common/zels/paged_fetch.h"
#include "models/address_book.h"
#include "models/group_model.h"
#include "models/peer_model.h"
#include "models/user_model.h"

#include "json/reader.h"
#include "json/writer.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tellmora::utils {

namespace detail {

// Each page of `pages` through the page loop as fetchPaged runs it, each
// record through `take` (true: a record not seen before).
inline void feedPagesInto(const QList<QByteArray>& pages, int status,
                          const std::function<bool(const zel::json::Value&)>& take) {
  common::PageState state;
  const common::PagedFetch fetch;
  for (const QByteArray& page : pages) {
    try {
      const auto answer = common::jsonDecodeRespMap(common::decode_http_response(page), status);
      if (!common::takePage(answer, status, fetch, state, take)) return;
    } catch (const std::exception&) {
      return;
    }
  }
}

// The same, the records through `read`, keyed as the models key them.
inline void feedPages(const QList<QByteArray>& pages, int status,
                      const std::function<QString(const zel::json::Value&)>& read) {
  common::KeyedList<bool> found;
  feedPagesInto(pages, status,
                [&](const zel::json::Value& record) { return found.put(read(record), true); });
}

// The legacy book's answer: {"data": "<document as JSON text>", "licensed_devices": n}.
inline void feedLegacyDocument(const zel::json::Value& answer) {
  const zel::json::Value* data = answer.is_object() ? answer.find("data") : nullptr;
  if (!data || !data->is_string()) return;
  const auto document = zel::json::parse(data->as_string());
  if (!document || !document->is_object()) return;
  if (const zel::json::Value* peers = document->find("peers"); peers && peers->is_array()) {
    for (const zel::json::Value& item : peers->as_array()) {
      try {
        (void)models::Peer::fromJson(item).toJson();
      } catch (const models::PeerFormatError&) {
      }
    }
  }
  if (const zel::json::Value* colors = document->find("tag_colors");
      colors && colors->is_string()) {
    try {
      (void)models::encodeTagColors(
          models::decodeTagColors(QString::fromStdString(colors->as_string())));
    } catch (const std::invalid_argument&) {
    }
  }
}

}  // namespace detail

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
  for (const auto decode : {&common::jsonDecodeRespMap, &common::jsonDecodeRespList}) {
    try {
      (void)decode(body, status);
    } catch (const std::runtime_error&) {
    }
  }
  // As a change request's answer.
  (void)common::jsonDecodeActionResp(
      bridge::HttpResponse{.statusCode = status, .headers = {}, .body = body, .bodyBytes = bytes});
  try {
    (void)models::UserModel::readLoginOptions(body);
  } catch (const std::exception&) {
  }
  try {
    (void)models::decodeTagColors(body);
  } catch (const std::invalid_argument&) {
  }
  const QList<QByteArray> pages = bytes.split('\n');
  using zel::json::Value;
  detail::feedPages(pages, status,
                    [](const Value& record) { return models::Peer::fromJson(record).id; });
  detail::feedPages(pages, status,
                    [](const Value& record) { return common::AbProfile::fromJson(record).guid; });
  detail::feedPages(pages, status,
                    [](const Value& record) { return common::AbTag::fromJson(record).name; });
  detail::feedPages(pages, status, [](const Value& record) {
    return common::DeviceGroupPayload::fromJson(record).name;
  });
  {
    common::KeyedList<std::shared_ptr<models::Peer>> devices;
    detail::feedPagesInto(pages, status, [&devices](const Value& record) {
      return models::takeDevice(record, devices);
    });
  }
  const auto parsed = zel::json::parse(body.toStdString());
  if (!parsed) return;
  (void)common::answerError(*parsed);
  detail::feedLegacyDocument(*parsed);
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
