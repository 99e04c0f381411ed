// libFuzzer target: arbitrary answers to the account-server readers.
#include "utils/account_readers_feed.h"

#include <QtGlobal>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return true;
  }();
  (void)quiet;
  tellmora::utils::feedAccountReaders(data, size);
  return 0;
}
