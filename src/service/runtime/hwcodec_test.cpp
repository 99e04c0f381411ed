/*
 * Checks how the hardware codec configuration is read, written and stored, and how the checker
 * starts and supervises a child process. The JSON tests call the reader and the two writers
 * directly. The store test works under a temporary home and resets the received configuration at
 * both ends, because that state outlives a single test. The checker tests replace the hooks, so
 * pauses are counted or tied to the child's end instead of being slept through, while two of them
 * still run real shell scripts as children.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <toml++/toml.h>

#include <filesystem>
#include <fstream>

#include "config/config_paths.h"
#include "runtime/hwcodec_check.h"
#include "runtime/hwcodec_config.h"
#include "testing/temp_home.h"

namespace zel::runtime {
namespace {

namespace fs = std::filesystem;

// The negative priority makes sure that the sign survives both reading and writing.
const CodecInfo kEncoder{"h264_videotoolbox", std::nullopt, CodecFormat::H264, -2,
                         HwDeviceType::VIDEOTOOLBOX};
const CodecInfo kDecoder{"hevc", std::nullopt, CodecFormat::H265, 7, HwDeviceType::NONE};

// Two shapes are read: an object with named members, and an array holding signature, encoders and
// decoders by position, with each codec an array as well. Missing members take their defaults and
// unknown ones such as "extra" are skipped. The signature must hold the whole unsigned 64-bit
// range, and a format may be written as "H264" or as {"H265":null}.
TEST(HwCodecConfigJson, AcceptedForms) {
  const struct {
    std::string text;
    HwCodecConfig expected;
  } cases[] = {
      {"{}", {}},
      {" [ ] ", {}},
      {R"({"signature":18446744073709551615,"ram_encode":[{"name":"h264_videotoolbox","format":"H264","priority":-2,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX","mc_name":"x"}],"extra":[1]})",
       {18446744073709551615u, {kEncoder}, {}}},
      {R"([5,[],[["hevc",{"H265":null},7,"AV_HWDEVICE_TYPE_NONE"]]])", {5, {}, {kDecoder}}},
  };
  for (const auto& c : cases) {
    auto read = read_hwcodec_config(c.text);
    // An assertion, since the next line dereferences the result.
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

// Reading is strict where guessing would be possible: a signature of 1e2 is refused although it is
// a whole number, a repeated key is refused, and so is a second value after the first. 2147483648
// is one more than a signed 32-bit priority can hold. A fourth item in the array form is refused,
// unlike an unknown key in the object form.
TEST(HwCodecConfigJson, RefusedForms) {
  // Everything but the priority is present, so only its absence can cause the refusal; codec
  // members get no defaults, unlike those at the top level.
  const std::string codec_without_priority =
      R"({"name":"a","format":"H264","hwdevice":"AV_HWDEVICE_TYPE_NONE"})";
  for (
      const std::string& text : {
          std::string("not json"),
          std::string(R"({"signature":-1})"),
          std::string(R"({"signature":1.5})"),
          std::string(R"({"signature":1e2})"),
          std::string(R"({"ram_encode":null})"),
          std::string(R"({"ram_encode":[],"ram_encode":[]})"),
          R"({"ram_encode":[)" + codec_without_priority + "]}",
          std::string(
              R"({"ram_decode":[{"name":"a","format":"MPEG2","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})"),
          std::string(
              R"({"ram_decode":[{"name":"a","format":"H264","priority":2147483648,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})"),
          std::string(R"([1,[],[],4])"),
          std::string(R"({} {})"),
      }) {
    EXPECT_FALSE(read_hwcodec_config(text)) << text;
  }
}

// Pins the exact text of both writers: the file form is indented by two spaces with empty lists
// kept on one line, the reply form has no whitespace. The last check reads the file form back and
// must get an equal value.
TEST(HwCodecConfigJson, FileAndReplyForms) {
  EXPECT_EQ(hwcodec_config_file_json({}),
            "{\n  \"signature\": 0,\n  \"ram_encode\": [],\n  \"ram_decode\": []\n}");
  const HwCodecConfig full{9, {kEncoder}, {}};
  EXPECT_EQ(hwcodec_config_file_json(full),
            "{\n"
            "  \"signature\": 9,\n"
            "  \"ram_encode\": [\n"
            "    {\n"
            "      \"name\": \"h264_videotoolbox\",\n"
            "      \"format\": \"H264\",\n"
            "      \"priority\": -2,\n"
            "      \"hwdevice\": \"AV_HWDEVICE_TYPE_VIDEOTOOLBOX\"\n"
            "    }\n"
            "  ],\n"
            "  \"ram_decode\": []\n"
            "}");
  EXPECT_EQ(
      hwcodec_config_reply_json(full),
      R"({"signature":9,"ram_encode":[{"name":"h264_videotoolbox","format":"H264","priority":-2,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"}],"ram_decode":[]})");
  EXPECT_EQ(read_hwcodec_config(hwcodec_config_file_json(full)), full);
}

TEST(HwCodecConfigStore, UnreadableTextStoresTheDefaultAndMarksReceived) {
  testing::TempHome home;
  reset_hwcodec_config_for_testing();
  EXPECT_FALSE(received_hwcodec_config());
  // Text that cannot be read still counts as an arrival, so the received flag is set and the
  // default configuration is stored in memory and on disk.
  set_hwcodec_config("garbage");
  ASSERT_TRUE(hwcodec_config_received());
  EXPECT_EQ(received_hwcodec_config(), HwCodecConfig{});
  auto table = toml::parse_file(config::config_file_path("_hwcodec").string());
  EXPECT_EQ(table["config"].value<std::string>(), hwcodec_config_file_json({}));

  // A later readable reply replaces the stored default. It arrives in the compact form, yet the
  // file holds the indented one, as a string under "config".
  set_hwcodec_config(hwcodec_config_reply_json({3, {}, {kDecoder}}));
  EXPECT_EQ(received_hwcodec_config(), (HwCodecConfig{3, {}, {kDecoder}}));
  table = toml::parse_file(config::config_file_path("_hwcodec").string());
  EXPECT_EQ(table["config"].value<std::string>(), hwcodec_config_file_json({3, {}, {kDecoder}}));
  reset_hwcodec_config_for_testing();
}

// A child that ignores its argument and never ends by itself, or ends at once.
fs::path child_script(const fs::path& dir, const std::string& body) {
  const fs::path script = dir / "child.sh";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before it is executed; running a file still open for writing can fail.
  std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// The hooks made here capture this object by pointer, so it must outlive the checker and stay in
// place. In return, a test can change option and received between calls and the same checker sees
// the new values.
struct CheckerRun {
  std::string option = "";
  bool received = false;
  int worker_starts = 0;
  int seconds_slept = 0;
  std::function<void()> pending;

  HwcodecChecker make(const fs::path& exe) {
    HwcodecChecker::Hooks hooks;
    hooks.enable_hwcodec = [this] { return option; };
    hooks.config_received = [this] { return received; };
    hooks.executable = [exe] { return std::optional<fs::path>(exe); };
    hooks.sleep = [this](std::chrono::milliseconds d) {
      // Only pauses of a second or more are counted; shorter ones are dropped, so they cannot
      // disturb the number of polls.
      if (d >= std::chrono::seconds(1)) ++seconds_slept;
    };
    hooks.start_worker = [this](std::function<void()> work) {
      ++worker_starts;
      // The work is kept but not run, so check() can be tested without starting a child.
      pending = std::move(work);
    };
    return HwcodecChecker(std::move(hooks));
  }
};

TEST(HwcodecCheck, GatesComeBeforeTheOneTimeGuard) {
  CheckerRun run;
  auto checker = run.make("/bin/true");
  const struct {
    std::string option;
    bool received;
    int starts_after;
  } steps[] = {
      {"N", false, 0},  // refused: the guard stays unused
      {"", true, 0},    // a configuration arrived: refused as well
      {"n", false, 1},  // only "N" disables
      {"Y", false, 1},  // the single check is used up
      {"No", false, 1},
  };
  // One checker goes through all steps, so their order matters: the first two leave the count at
  // 0, the third raises it to 1, and the rest must not raise it again.
  for (const auto& step : steps) {
    run.option = step.option;
    run.received = step.received;
    checker.check();
    EXPECT_EQ(run.worker_starts, step.starts_after) << step.option;
  }
}

TEST(HwcodecCheck, HangingChildIsKilledAfterThirtyPolls) {
  char pattern[] = "/tmp/zel-hwcodec-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  CheckerRun run;
  // With exec, sleep takes over the shell's process, so the kill hits the sleeper itself and
  // leaves no orphan behind.
  auto checker = run.make(child_script(dir, "exec sleep 1000"));
  // Empties the captured log, so that the text taken after the run belongs to this run alone.
  testing::LogCapture::instance().take();
  checker.run_checker();
  EXPECT_EQ(run.seconds_slept, kHwcodecPolls);
  const std::string log = testing::LogCapture::instance().take();
  EXPECT_NE(log.find("Check hwcodec config, "), std::string::npos) << log;
  EXPECT_NE(log.find("SIGKILL"), std::string::npos) << log;
  fs::remove_all(dir);
}

TEST(HwcodecCheck, ChildThatEndsIsReapedWithItsStatus) {
  char pattern[] = "/tmp/zel-hwcodec-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path marker = dir / "args";
  // The script records its arguments in the marker file and ends with status 3, which gives the
  // test one trace of the call and one of the exit.
  const fs::path exe = child_script(dir, "echo \"$@\" > " + marker.string() + "; exit 3");
  HwcodecChecker::Hooks hooks;
  hooks.enable_hwcodec = [] { return std::string(); };
  hooks.config_received = [] { return false; };
  hooks.executable = [&] { return std::optional<fs::path>(exe); };
  int polls = 0;
  hooks.sleep = [&](std::chrono::milliseconds d) {
    if (d < std::chrono::seconds(1)) return;
    // The first pause lasts until the child has ended (without reaping it).
    if (++polls == 1) {
      // WNOWAIT leaves the ended child waitable, so the checker can still collect status 3 itself.
      // Blocking here also makes the child's end certain before the next poll, which is why
      // exactly one pause is expected.
      siginfo_t info{};
      ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
    }
  };
  testing::LogCapture::instance().take();
  HwcodecChecker(std::move(hooks)).run_checker();
  EXPECT_EQ(polls, 1);
  std::ifstream in(marker);
  std::string args;
  std::getline(in, args);
  EXPECT_EQ(args, kCheckHwcodecArgument);
  const std::string log = testing::LogCapture::instance().take();
  EXPECT_NE(log.find("Check hwcodec config, exit with: exit status: 3"), std::string::npos) << log;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zel::runtime
