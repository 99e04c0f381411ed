// The stand-in core's translate: the English table, else the key itself.
#include "standin_core_internal.h"

#include <string>
#include <unordered_map>

namespace standin::detail {

std::string englishText(const std::string& key) {
  static const std::unordered_map<std::string, std::string> table{
#include "standin_translations.inc"
  };
  const auto found = table.find(key);
  return found == table.end() ? key : found->second;
}

}  // namespace standin::detail
