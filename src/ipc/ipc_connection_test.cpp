/*
 * Exercises the connection over real sockets: a connected pair for framing, end of stream and
 * time-outs, and a listening path for connecting. The pair tests work on the raw peer end and
 * check what the connection reports or sends. Time comes from a manual clock that a test advances
 * by hand, and each test that installs one removes it again at its end.
 */
#include "transport/asio.h"

#include "ipc/ipc_connection.h"

#include <gtest/gtest.h>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>

#include <unistd.h>

#include "ipc/data_codec.h"
#include "ipc/ipc_test_support.h"
#include "transport/clock.h"

namespace zel::ipc {
namespace {

namespace asio = boost::asio;
using testing::frame_of;
using testing::run_to_end;
using testing::write_raw;

class IpcConnectionTest : public ::testing::Test {
 protected:
  // The clock goes in first, so that a wait started by a test cannot pick up another one.
  void SetUp() override {
    transport::set_clock(clock_);
    asio::local::connect_pair(mine_, peer_);
    conn_.emplace(std::move(mine_));
  }
  void TearDown() override { transport::set_clock(nullptr); }

  Result<std::optional<Data>> next() { return run_to_end(io_, conn_->next_data()); }

  std::shared_ptr<transport::ManualClock> clock_ = std::make_shared<transport::ManualClock>();
  asio::io_context io_;
  UnixSocket mine_{io_};
  UnixSocket peer_{io_};
  std::optional<IpcConnection> conn_;
};

// Trailing white space is accepted, while an empty payload, a second value, trailing text and
// invalid UTF-8 each give an empty result. The last frame, a valid one, proves that the earlier
// ones were consumed whole.
TEST_F(IpcConnectionTest, FramesWithoutAReadableMessageAreSkipped) {
  write_raw(peer_, frame_of(""));
  write_raw(peer_, frame_of("{\"t\":\"Close\"}\n"));
  write_raw(peer_, frame_of(R"({"t":"Close"}{"t":"Close"})"));
  write_raw(peer_, frame_of(R"({"t":"Close"} x)"));
  write_raw(peer_, frame_of("{\"t\":\"Theme\",\"c\":\"\xFF\"}"));
  write_raw(peer_, frame_of(R"({"t":"ClickTime","c":3})"));
  const char* expected[] = {nullptr, R"({"t":"Close"})",          nullptr, nullptr,
                            nullptr, R"({"t":"ClickTime","c":3})"};
  for (const char* e : expected) {
    auto got = next();
    ASSERT_TRUE(got) << got.error().message;
    if (e == nullptr) {
      EXPECT_FALSE(got->has_value());
    } else {
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ(encode_data(**got), e);
    }
  }
}

TEST_F(IpcConnectionTest, EndOfStreamInsideAFrameAndBetweenFrames) {
  std::string frame = frame_of(R"({"t":"ClickTime","c":3})");
  // The payload alone is 23 bytes, so five bytes leave the frame incomplete. The second call then
  // meets finished_, which replaces the original reason.
  write_raw(peer_, frame.substr(0, 5));
  peer_.close();
  auto first = next();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, kBytesRemaining);
  auto second = next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kResetByPeer);
}

TEST_F(IpcConnectionTest, CleanEndIsResetByThePeer) {
  write_raw(peer_, frame_of(R"({"t":"Close"})"));
  peer_.close();
  EXPECT_TRUE(next());
  auto end = next();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message, kResetByPeer);
}

TEST_F(IpcConnectionTest, TimeOutKeepsTheHalfFrame) {
  std::string frame = frame_of(R"({"t":"ClickTime","c":3})");
  write_raw(peer_, frame.substr(0, 7));
  auto waiting = testing::spawn(io_, conn_->next_timeout(1000));
  io_.restart();
  io_.poll();
  EXPECT_FALSE(waiting->result);
  clock_->advance(999);
  io_.restart();
  io_.poll();
  EXPECT_FALSE(waiting->result);
  clock_->advance(1);
  // The cancelled read completes through handlers of the io_context, which needs a restart before
  // it runs again once it has run out of work.
  while (!waiting->result) {
    io_.restart();
    io_.run_one();
  }
  ASSERT_FALSE(*waiting->result);
  EXPECT_EQ(waiting->result->error().message, "deadline has elapsed");
  write_raw(peer_, frame.substr(7));
  auto got = next();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(encode_data(**got), R"({"t":"ClickTime","c":3})");
}

TEST_F(IpcConnectionTest, HeaderGrowsAt64Bytes) {
  // {"t":"SystemInfo","c":""} is 25 bytes.
  for (std::size_t size : {63u, 64u}) {
    // 38 letters give 63 bytes and 39 give 64. The frames are 64 and 66 bytes long, as the header
    // takes one byte and then two.
    Data d = data::SystemInfo{std::string(size - 25, 'a')};
    ASSERT_EQ(encode_data(d).size(), size);
    Status sent = run_to_end(io_, conn_->send_data(d));
    ASSERT_TRUE(sent);
    std::string got(size + (size < 64 ? 1 : 2), '\0');
    asio::read(peer_, asio::buffer(got.data(), got.size()));
    EXPECT_EQ(static_cast<unsigned char>(got[0]) & 3, size < 64 ? 0 : 1);
    EXPECT_EQ(got.substr(size < 64 ? 1 : 2), encode_data(d));
  }
}

// Writing to a closed peer must come back as an error value; an unhandled SIGPIPE would end the
// test process instead.
TEST_F(IpcConnectionTest, SendToAGonePeerFailsWithoutASignal) {
  peer_.close();
  Status sent = run_to_end(io_, conn_->send_data(data::Close{}));
  EXPECT_FALSE(sent);
}

TEST(IpcConnect, FailsAtOnceOrSucceedsAtOnceWithoutTheClock) {
  auto clock = std::make_shared<transport::ManualClock>();
  transport::set_clock(clock);
  asio::io_context io;
  // Nothing ever advances the clock: only an immediate outcome can end these.
  auto missing = run_to_end(io, connect_path(10000, "/tmp/no-such-dir-zel-ipc/ipc_x"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("No such file"), std::string::npos)
      << missing.error().message;
  auto too_long = run_to_end(io, connect_path(10000, "/tmp/" + std::string(120, 'a')));
  EXPECT_FALSE(too_long);
  // The length is given explicitly, since the literal would otherwise end at its NUL.
  auto with_nul = run_to_end(io, connect_path(10000, std::string("/tmp/a\0b", 8)));
  EXPECT_FALSE(with_nul);

  std::string path = "/tmp/zel-ipc-connect-" + std::to_string(::getpid());
  ::unlink(path.c_str());
  asio::local::stream_protocol::acceptor listener(io, asio::local::stream_protocol::endpoint(path));
  // Nobody accepts: the kernel queues the connection in the backlog, and an immediate success
  // returns before the deadline is consulted.
  auto connected = run_to_end(io, connect_path(0, path));
  EXPECT_TRUE(connected) << connected.error().message;
  ::unlink(path.c_str());
  transport::set_clock(nullptr);
}

TEST(IpcSleep, WaitsOnTheClock) {
  auto clock = std::make_shared<transport::ManualClock>();
  transport::set_clock(clock);
  asio::io_context io;
  // The closure is a temporary that dies before the coroutine resumes, so its body must use no
  // captured variable.
  auto slept = testing::spawn(io, [&]() -> asio::awaitable<int> {
    co_await sleep_seconds(1.5f);
    co_return 1;
  }());
  io.poll();
  // 1.5 s is 1500 ms, so the sleeper must still wait at 1499 and end one millisecond later.
  clock->advance(1499);
  io.restart();
  io.poll();
  EXPECT_FALSE(slept->result);
  clock->advance(1);
  io.restart();
  io.poll();
  EXPECT_TRUE(slept->result);
  transport::set_clock(nullptr);
}

TEST(IpcUser, EffectiveUserNameIsNeverEmpty) {
  std::string name = effective_user_name();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace zel::ipc
