// zel_ipc_data: decodes `Data` messages given as JSON texts (arguments, or one
// per line on standard input) and prints, per text, the variant name and the
// message as the codec writes it, or "refused: <reason>".
#include <iostream>
#include <string>

#include "ipc/data_codec.h"

namespace {

bool show(const std::string& text) {
  std::string error;
  auto data = zel::ipc::decode_data(text, error);
  if (!data) {
    std::cout << "refused: " << error << "\n";
    return false;
  }
  std::cout << zel::ipc::data_name(*data) << "\n" << zel::ipc::encode_data(*data) << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool all = true;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) all = show(argv[i]) && all;
  } else {
    std::string line;
    while (std::getline(std::cin, line)) all = show(line) && all;
  }
  return all ? 0 : 1;
}
