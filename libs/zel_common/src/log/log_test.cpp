/*
 * Checks the log's line format, its level filter and its start-up. The first two tests call the
 * formatter and the spec parser directly. The last starts the process-wide log once under a
 * temporary HOME, writes through the macros and through `emit` and `write`, then reads the file
 * back. As a second start has no effect, another test in this process could not start the log
 * afresh.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config_paths.h"
#include "testing/temp_home.h"

namespace zel::log {
namespace {

namespace fs = std::filesystem;

TEST(LogLine, LayoutToTheCharacter) {
  ::setenv("TZ", "UTC-2", 1);  // two hours ahead of UTC
  ::tzset();
  // 2024-05-01 07:05:02.000123 UTC
  const long long micros = 1714547102LL * 1000000 + 123;
  // POSIX TZ offsets count west of Greenwich as positive, so "UTC-2" prints as +02:00 and 07:05
  // UTC becomes 09:05. The microseconds keep their leading zeros.
  EXPECT_EQ(format_line(micros, Level::Info, "src/service/main.cpp", 12, "Username: u"),
            "[2024-05-01 09:05:02.000123 +02:00] INFO [src/service/main.cpp:12] Username: u");
  // Without a file name the position is `<unnamed>:0`; the line number 99 passed in is dropped.
  EXPECT_EQ(format_line(micros, Level::Warn, nullptr, 99, "m"),
            "[2024-05-01 09:05:02.000123 +02:00] WARN [<unnamed>:0] m");
  ::setenv("TZ", "UTC+5:30", 1);
  ::tzset();
  // 07:05 less 5:30 gives 01:35, which also covers an offset that is not a whole hour.
  EXPECT_EQ(format_line(micros, Level::Error, "f", 1, "x"),
            "[2024-05-01 01:35:02.000123 -05:30] ERROR [f:1] x");
}

TEST(LevelSpec, LongestPrefixWinsElseDefault) {
  auto spec = LevelSpec::parse(kDefaultSpec);
  ASSERT_TRUE(spec);
  const struct {
    Level level;
    const char* target;
    bool written;
  } cases[] = {
      {Level::Debug, "service", true},       {Level::Trace, "service", false},
      {Level::Debug, "openssl", false},      {Level::Warn, "openssl", true},
      {Level::Debug, "openssl::ssl", false}, {Level::Error, "webrtc::sctp", true},
      {Level::Info, "webrtc::sctp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(spec->enabled(c.level, c.target), c.written) << c.target;

  auto custom = LevelSpec::parse("warn,zel=trace,zel::noisy=error");
  ASSERT_TRUE(custom);
  EXPECT_TRUE(custom->enabled(Level::Trace, "zel::config"));
  // Both `zel` and `zel::noisy` match this target; the longer one wins, so its `error` level hides
  // a warning that `zel=trace` would let through.
  EXPECT_FALSE(custom->enabled(Level::Warn, "zel::noisy::x"));
  EXPECT_FALSE(custom->enabled(Level::Info, "other"));
  EXPECT_FALSE(LevelSpec::parse("zel=loud"));
  // A spec may hold one bare default level, not two.
  EXPECT_FALSE(LevelSpec::parse("debug,trace"));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One process, one facility: the whole life cycle in one test.
TEST(InitLog, StartsOnceUnderLogPathAndFilters) {
  // Must come before `init_log`, which puts its directory under HOME.
  testing::TempHome home;
  ::unsetenv(kSpecEnv);
  std::optional<Handle> slot;
  init_log("service", false, slot);
  ASSERT_TRUE(slot);
  const fs::path dir = home.path() / "Library/Logs/Tellmora/service";
  const fs::path file = dir / "zel_log_test_rCURRENT.log";

  ZLOG_INFO("Username: {}", "u");
  ZLOG_TRACE("not written at the default level");
  emit(Level::Debug, "openssl", __FILE__, __LINE__, "hidden");
  emit(Level::Warn, "openssl", __FILE__, __LINE__, "shown");
  write(Level::Info, "service", nullptr, 0, "no position");

  // A second start changes nothing.
  std::optional<Handle> other;
  init_log("elsewhere", true, other);
  // The slot stays empty when the log is already running, so the first handle remains the only
  // one.
  EXPECT_FALSE(other);
  ZLOG_DEBUG("still here");

  // The handle is still alive and nothing was flushed by hand, so this relies on lines reaching
  // the file as they are written.
  const std::string text = read_file(file);
  EXPECT_NE(text.find("] INFO [libs/zel_common/src/log/log_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("Username: u\n"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("] WARN ["), std::string::npos);
  EXPECT_NE(text.find("] INFO [<unnamed>:0] no position\n"), std::string::npos);
  EXPECT_NE(text.find("still here"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.path() / "Library/Logs/Tellmora/elsewhere"));
}

}  // namespace
}  // namespace zel::log
