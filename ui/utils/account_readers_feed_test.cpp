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
      "\x04\xb0{\"access_token\":[],\"body\":\"\\\\\\\"secret\\\\\\\":\\\\\\\"\"}",
      "\x04\xb0[1,2,{\"a\":null}]",
      // Pages of the page loop, one a line; a huge total with repeated records.
      "\x04\xb0{\"total\":99999999999,\"data\":[{\"id\":\"1\"}]}\n{\"total\":1,\"data\":[{\"id\":"
      "\"1\"}]}",
      "\x04\xb0{\"total\":\"3\",\"data\":[{\"guid\":1}]}\n{\"error\":{\"x\":1}}",
      // The legacy book's document nested as text, with mistyped parts.
      "\x04\xb0{\"data\":\"{\\\"peers\\\":[{\\\"id\\\":2}],\\\"tag_colors\\\":\\\"{"
      "\\\\\\\"a\\\\\\\":1.5}\\\"}\"}",
      // Provider lists.
      "\x04\xb0[\"common-oidc/[1]\",\"oidc/x\"]", "\x04\xb0[\"common-oidc/{\"]"};
  for (const auto& sample : samples) {
    feedAccountReaders(reinterpret_cast<const std::uint8_t*>(sample.data()), sample.size());
  }
  SUCCEED();
}

}  // namespace
}  // namespace tellmora::utils
