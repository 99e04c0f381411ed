#include "utils/account_readers_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tellmora::utils {
namespace {

// The fuzzer's feed over a few answers that once were hard cases.
TEST(AccountReadersFeed, TakesAnyAnswer) {
  const std::vector<std::string> samples{
      "", "\x03\xe8", "\x04\xb0{\"user\":{\"status\":\"x\",\"is_admin\":1}}", "\x04\xb0\xff\xfe{",
      "\x04\xb0{\"access_token\":[],\"body\":\"\\\\\\\"secret\\\\\\\":\\\\\\\"\"}", "\x04\xb0[1,2,{\"a\":null}]"};
  for (const auto& sample : samples) {
    feedAccountReaders(reinterpret_cast<const std::uint8_t*>(sample.data()), sample.size());
  }
  SUCCEED();
}

}  // namespace
}  // namespace tellmora::utils
