// Any text either fails cleanly or parses to a tree that writes and reads
// back to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = zel::json::parse(text);
  if (!value) return 0;
  std::string out;
  zel::json::Writer(out).value(*value);
  auto again = zel::json::parse(out);
  if (!again || !(*again == *value)) std::abort();
  return 0;
}
