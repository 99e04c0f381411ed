// The user model's reader of the account server's provider list.
#include "models/user_model.h"

#include "json/reader.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tellmora::models {

using zel::json::Value;

// The parser signals failure with an empty result and a text. Here both become
// std::invalid_argument, the same kind readLoginOptions throws for a wrong shape, so a caller
// handles one exception type.
Value UserModel::parseJson(const QString& text) {
  std::string error;
  auto parsed = zel::json::parse(text.toStdString(), &error);
  if (!parsed) throw std::invalid_argument(error);
  return std::move(*parsed);
}

std::vector<Value> UserModel::readLoginOptions(const QString& body) {
  std::vector<Value> providers;
  const Value list = parseJson(body);
  if (!list.is_array()) throw std::invalid_argument("the answer is not a list");
  // The whole list is checked before a prefix is looked at, so a non-text entry throws even when
  // it stands after a usable common entry.
  std::vector<QString> entries;
  for (const Value& entry : list.as_array()) {
    if (!entry.is_string()) throw std::invalid_argument("an entry is not a text");
    entries.push_back(QString::fromStdString(entry.as_string()));
  }
  const QLatin1String kCommon("common-oidc/");
  const QLatin1String kOidc("oidc/");
  for (const QString& entry : entries) {
    if (!entry.startsWith(kCommon)) continue;
    const Value described = parseJson(entry.mid(kCommon.size()));
    if (!described.is_array()) throw std::invalid_argument("the common providers are not a list");
    for (const Value& provider : described.as_array()) {
      if (!provider.is_object()) throw std::invalid_argument("a provider is not a map");
    }
    // The first common entry decides alone, even with an empty list: its maps go out whole, icons
    // included, and plain entries are ignored.
    return described.as_array();
  }
  // Without a common entry, "oidc/github" becomes {"name":"github"}; entries with other prefixes,
  // such as "saml/x", are skipped.
  for (const QString& entry : entries) {
    if (!entry.startsWith(kOidc)) continue;
    providers.push_back(Value::object(
        {zel::json::Member{"name", Value::string(entry.mid(kOidc.size()).toStdString())}}));
  }
  return providers;
}

}  // namespace tellmora::models
