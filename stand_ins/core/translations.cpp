// The stand-in core's translate: the English table, else the key itself
// (with a braced placeholder filled in).
#include "standin_core_internal.h"

#include <string>
#include <unordered_map>

namespace standin::detail {

namespace {

const std::unordered_map<std::string, std::string>& englishTable() {
  static const std::unordered_map<std::string, std::string> table{
#include "standin_translations.inc"
  };
  return table;
}

}  // namespace

std::string englishText(const std::string& key) {
  const auto& table = englishTable();
  const auto found = table.find(key);
  if (found != table.end()) return found->second;
  // A key with a braced placeholder ("Continue with {GitHub}") gives its
  // text with the value filled in.
  const std::size_t open = key.find('{');
  const std::size_t close = open == std::string::npos ? std::string::npos : key.find('}', open);
  if (close == std::string::npos) return key;
  return key.substr(0, open) + key.substr(open + 1, close - open - 1) + key.substr(close + 1);
}

}  // namespace standin::detail

namespace standin {

bool hasEnglishText(const std::string& key) { return detail::englishTable().count(key) > 0; }

}  // namespace standin
