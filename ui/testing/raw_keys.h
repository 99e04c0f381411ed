// Window tests: the translation keys a window asked the stand-in core for
// (from its call journal, which the test turns on) that have no English text
// and so would show raw. A key looks like one: an underscore, or a small
// first letter; English text passes through translate as it stands.
#pragma once

#include "standin_core.h"

#include <cctype>
#include <set>
#include <string>
#include <variant>

namespace tellmora::testing {

struct TranslateCalls {
  std::set<std::string> asked;  // every text passed to translate
  std::set<std::string> raw;    // the key-like ones without English text
  std::string rawList() const {
    std::string list;
    for (const auto& key : raw) list += "\"" + key + "\" ";
    return list;
  }
};

inline TranslateCalls translateCalls() {
  TranslateCalls calls;
  for (const standin::JournalEntry& entry : standin::journal()) {
    if (entry.symbol != "wire_translate") continue;
    for (const standin::Arg& arg : entry.args) {
      const auto* key = std::get_if<std::string>(&arg.value);
      if (arg.name != "name" || !key || key->empty()) continue;
      calls.asked.insert(*key);
      const bool looksLikeKey = key->find('_') != std::string::npos ||
                                std::islower(static_cast<unsigned char>((*key)[0]));
      if (looksLikeKey && !standin::hasEnglishText(*key)) calls.raw.insert(*key);
    }
  }
  return calls;
}

}  // namespace tellmora::testing
