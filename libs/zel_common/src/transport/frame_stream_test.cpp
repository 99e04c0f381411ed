/*
 * Checks framing, time-outs, encryption and error handling of the stream, mostly over connected
 * socket pairs. A test runs the coroutines itself on its own `io_context`: `run` drives one to its
 * result, while a spawned one can be left waiting as the test writes bytes or moves the manual
 * clock. Faults that real sockets cannot produce on demand come from a scripted transport that
 * fails a chosen operation. Expected bytes are often written out by hand, so the wire format is
 * pinned as well as the round trip.
 */
#include "transport/frame_stream.h"

#include "transport/test_bytes.h"
#include "transport/test_loop.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

namespace zel::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::finish;
using testing::hex;
using testing::run;
using testing::settle;
using testing::Spawned;
using testing::to_hex;

using Next = Result<std::optional<Bytes>>;

// The address is read before the move, because afterwards `s` no longer holds the open socket.
FrameStream make_stream(tcp::socket s) {
  auto local = s.local_endpoint();
  return FrameStream(std::make_unique<TcpTransport>(std::move(s)), local);
}

// Encodes with a codec and buffer of its own, so the peer's bytes do not depend on the stream
// under test.
Bytes frame_of(std::span<const std::uint8_t> payload) {
  ByteBuffer out;
  EXPECT_TRUE(BytesCodec{}.encode(payload, out).ok());
  return Bytes(out.data(), out.data() + out.size());
}

std::array<std::uint8_t, 32> test_key() {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
  return k;
}

using testing::ManualClockScope;

class FrameStreamTest : public ::testing::Test {
 protected:
  FrameStreamTest() {
    auto pair = testing::socket_pair(ctx);
    peer = std::move(pair.server);
    stream.emplace(make_stream(std::move(pair.client)));
  }
  void peer_write(std::span<const std::uint8_t> bytes) {
    asio::write(peer, asio::buffer(bytes.data(), bytes.size()));
  }
  Next next() { return run(ctx, stream->next_frame()); }

  // Declared first so that it is destroyed last: the sockets below refer to it.
  asio::io_context ctx;
  tcp::socket peer{ctx};
  std::optional<FrameStream> stream;
};

TEST_F(FrameStreamTest, FramesSplitAtEveryByteArriveWhole) {
  // A two-byte header and a payload, cut once at every position.
  Bytes payload(300);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const Bytes wire = frame_of(payload);
  // The wire form is 302 bytes, so cuts run from 1 to 301. Cut 1 splits the header itself, and cut
  // 2 separates header from payload.
  for (std::size_t cut = 1; cut < wire.size(); ++cut) {
    Spawned<Next> reader(ctx, stream->next_frame());
    peer_write({wire.data(), cut});
    settle(ctx);
    // With part of the frame missing, the reader must still be waiting, not returning a short
    // payload or an end.
    ASSERT_FALSE(reader.done()) << cut;
    peer_write({wire.data() + cut, wire.size() - cut});
    auto r = finish(ctx, reader);
    ASSERT_TRUE(r.ok() && r.value().has_value()) << cut;
    ASSERT_EQ(*r.value(), payload) << cut;
  }
}

TEST_F(FrameStreamTest, LargeFramesAndEmptyOnes) {
  // Far larger than the 8192-byte read buffer, so receiving it has to grow the buffer in several
  // steps.
  Bytes big(200000);
  randombytes_buf(big.data(), big.size());
  const Bytes wire = frame_of(big);
  Bytes all = frame_of(Bytes{});
  const Bytes one = frame_of(Bytes{7});
  all.insert(all.end(), one.begin(), one.end());
  all.insert(all.end(), wire.begin(), wire.end());
  Spawned<Next> first(ctx, stream->next_frame());
  // Written from a second thread, since the peer's buffer cannot hold it all.
  std::thread writer([&] { peer_write(all); });
  auto a = finish(ctx, first);
  auto b = next();
  auto c = next();
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a joinable
  // thread would terminate the program.
  writer.join();
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // An empty payload is a value that holds no bytes, distinct from the missing value that marks
  // the end of the stream.
  EXPECT_TRUE(a.value()->empty());
  EXPECT_EQ(to_hex(*b.value()), "07");
  EXPECT_EQ(*c.value(), big);
}

TEST_F(FrameStreamTest, PeerClosingAfterWholeFramesEndsTheStream) {
  // The header byte is the length times four: 08 announces two bytes, 04 one.
  peer_write(hex("08 61 62 04 63"));
  peer.shutdown(tcp::socket::shutdown_send);
  auto a = next();
  auto b = next();
  auto end = next();
  // Asking once more checks that the end is lasting and that the stream does not try to read
  // again.
  auto again = next();
  ASSERT_TRUE(a.ok() && b.ok() && end.ok() && again.ok());
  EXPECT_EQ(to_hex(*a.value()), "61 62");
  EXPECT_EQ(to_hex(*b.value()), "63");
  EXPECT_FALSE(end.value().has_value());
  EXPECT_FALSE(again.value().has_value());
}

TEST_F(FrameStreamTest, PeerClosingInsideAFrameIsAnErrorThenTheEnd) {
  // Each tail is an unfinished frame: 0c announces three bytes but one or none follows, and 01
  // does not form a whole frame by itself.
  for (const char* tail : {"0c 64", "0c", "01"}) {
    auto pair = testing::socket_pair(ctx);
    tcp::socket p = std::move(pair.server);
    FrameStream s = make_stream(std::move(pair.client));
    Bytes bytes = hex("08 61 62 04 63");
    const Bytes t = hex(tail);
    bytes.insert(bytes.end(), t.begin(), t.end());
    asio::write(p, asio::buffer(bytes));
    p.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(run(ctx, s.next_frame()).value().has_value());
    EXPECT_TRUE(run(ctx, s.next_frame()).value().has_value());
    auto err = run(ctx, s.next_frame());
    ASSERT_FALSE(err.ok()) << tail;
    EXPECT_EQ(err.error().message, "bytes remaining on stream") << tail;
    // The error is reported once; `errored_` turns the following call into a plain end.
    auto end = run(ctx, s.next_frame());
    ASSERT_TRUE(end.ok()) << tail;
    EXPECT_FALSE(end.value().has_value()) << tail;
  }
}

TEST_F(FrameStreamTest, TimeoutReadsAsEndAndKeepsWhatArrived) {
  // Installed before any read starts, because a deadline is armed on the clock in force when it is
  // created.
  ManualClockScope clock;
  Spawned<Next> reader(ctx, stream->next_frame_timeout(1000));
  // 14 announces five bytes and only two arrive, so the read stays open until the deadline.
  peer_write(hex("14 01 02"));
  settle(ctx);
  // Stops one millisecond short to pin the limit: 999 must not expire the read, and 1000 must.
  clock->advance(999);
  settle(ctx);
  ASSERT_FALSE(reader.done());
  clock->advance(1);
  settle(ctx);
  ASSERT_TRUE(reader.done());
  auto r = reader.take();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());

  Spawned<Next> again(ctx, stream->next_frame_timeout(1000));
  // Sends only the three missing bytes. The frame completes only if the header and the first two
  // bytes survived the time-out.
  peer_write(hex("03 04 05"));
  auto done = finish(ctx, again);
  ASSERT_TRUE(done.ok() && done.value().has_value());
  EXPECT_EQ(to_hex(*done.value()), "01 02 03 04 05");
  // The second deadline never expired, so this shows that finishing the read disarmed it.
  EXPECT_EQ(clock->pending(), 0u);
}

TEST_F(FrameStreamTest, EncryptedStreamsInteroperateBothWays) {
  // Takes over the fixture's peer socket, so `peer` must not be used after this line.
  FrameStream server = make_stream(std::move(peer));
  stream->set_key(test_key());
  server.set_key(test_key());
  const std::vector<Bytes> payloads = {testing::bytes_of("hello"), Bytes(5000, 0x5a),
                                       testing::bytes_of("third")};
  for (const auto& p : payloads) {
    ASSERT_TRUE(run(ctx, stream->send_payload(p)).ok());
    auto got = run(ctx, server.next_frame());
    ASSERT_TRUE(got.ok() && got.value().has_value());
    EXPECT_EQ(*got.value(), p);
    ASSERT_TRUE(run(ctx, server.send_payload(*got.value())).ok());
    auto back = run(ctx, stream->next_frame());
    ASSERT_TRUE(back.ok() && back.value().has_value());
    EXPECT_EQ(*back.value(), p);
  }
  // Three payloads went each way. Sending and receiving are counted apart, so both counters stand
  // at 3, not 6.
  EXPECT_EQ(stream->cipher()->send_counter, 3u);
  EXPECT_EQ(stream->cipher()->recv_counter, 3u);
  EXPECT_EQ(server.cipher()->recv_counter, 3u);
}

TEST_F(FrameStreamTest, EncryptionFormatAndCounters) {
  stream->set_key(test_key());
  // The first box uses counter 1, little-endian in the first nonce bytes.
  FrameCipher sender(test_key());
  Bytes good = sender.seal(testing::bytes_of("abc"));
  ASSERT_EQ(good.size(), 3u + 16u);
  // Written by hand instead of taken from the stream's code, so a change of nonce layout on both
  // sides would still be caught.
  std::uint8_t nonce[crypto_secretbox_NONCEBYTES] = {1};
  Bytes check(3);
  ASSERT_EQ(
      crypto_secretbox_open_easy(check.data(), good.data(), good.size(), nonce, test_key().data()),
      0);

  // Short frames pass undecrypted; a bad box is an error that still moves
  // the counter, so the next box (counter 3 at the sender) opens.
  Bytes bad = sender.seal(testing::bytes_of("xyz"));
  // Flips one bit of the tag, which comes first in the box; the ciphertext itself is intact.
  bad[0] ^= 1;
  Bytes third = sender.seal(testing::bytes_of("ok"));
  Bytes wire;
  for (const Bytes& f : {Bytes{}, Bytes{9}, good, bad, third}) {
    const Bytes w = frame_of(f);
    wire.insert(wire.end(), w.begin(), w.end());
  }
  peer_write(wire);
  EXPECT_TRUE(next().value()->empty());
  EXPECT_EQ(to_hex(*next().value()), "09");
  // The 0-byte and 1-byte frames have been read, and neither used up a counter value.
  EXPECT_EQ(stream->cipher()->recv_counter, 0u);
  EXPECT_EQ(*next().value(), testing::bytes_of("abc"));
  auto err = next();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "decryption error");
  // "abc" took counter 1 and the damaged box took 2, which leaves 3 for the last box, as at the
  // sender.
  EXPECT_EQ(stream->cipher()->recv_counter, 2u);
  auto ok = next();
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok.value(), testing::bytes_of("ok"));
}

TEST_F(FrameStreamTest, SendTimeoutLeavesTheRestForTheNextFrame) {
  ManualClockScope clock;
  stream->set_send_timeout(1000);
  // Far more than the socket buffers hold while the peer reads nothing.
  Bytes big(16 * 1024 * 1024, 0x42);
  Spawned<Status> sender(ctx, stream->send_payload(big));
  // Lets the sender fill the socket buffers until its write has to wait; only then does moving the
  // clock interrupt a write in progress.
  settle(ctx);
  ASSERT_FALSE(sender.done());
  clock->advance(1000);
  settle(ctx);
  ASSERT_TRUE(sender.done());
  auto s = sender.take();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "deadline has elapsed");
  EXPECT_EQ(s.error().kind, ErrorKind::TimedOut);

  // The peer drains everything; the big frame comes out whole, then the next.
  FrameStream reader = make_stream(std::move(peer));
  stream->set_send_timeout(0);
  // Spawned and not run to completion, since it cannot finish until the reader below drains the
  // old bytes. Those go out first, whether flushed before framing or ahead of the new frame in the
  // same buffer.
  Spawned<Status> second(ctx, stream->send_payload(testing::bytes_of("next")));
  auto a = run(ctx, reader.next_frame());
  auto b = run(ctx, reader.next_frame());
  ASSERT_TRUE(finish(ctx, second).ok());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a.value(), big);
  EXPECT_EQ(*b.value(), testing::bytes_of("next"));
}

TEST(BindTcpSocket, TwoSocketsLeaveFromOneLocalPort) {
  asio::io_context ctx;
  auto l1 = testing::listen_loopback(ctx);
  auto l2 = testing::listen_loopback(ctx);
  // Port 0 lets the system choose a free port; `local_endpoint` below then gives the real one for
  // the second bind.
  auto first = bind_tcp_socket(ctx.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(first.ok()) << first.error().message;
  const tcp::endpoint local = first->local_endpoint();
  first->connect(l1.local_endpoint());
  auto second = bind_tcp_socket(ctx.get_executor(), local);
  ASSERT_TRUE(second.ok()) << second.error().message;
  // A different listener is needed, because two TCP connections cannot share both the local and
  // the remote address and port.
  second->connect(l2.local_endpoint());
  EXPECT_EQ(second->local_endpoint(), first->local_endpoint());
  EXPECT_EQ(l1.accept().remote_endpoint(), local);
  EXPECT_EQ(l2.accept().remote_endpoint(), local);
}

TEST(BindTcpSocket, BindFailureIsTheSystemError) {
  asio::io_context ctx;
  // 192.0.2.1 is not an address of this machine, so it cannot be bound.
  auto r = bind_tcp_socket(ctx.get_executor(), {asio::ip::make_address("192.0.2.1"), 0});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
}

// A transport over scripted reads that fails its n-th operation.
class ScriptedTransport : public ByteTransport {
 public:
  // `fail_at` counts reads and writes together, starting at 1. With 0 nothing fails, as the
  // counter is already 1 at its first comparison.
  ScriptedTransport(asio::io_context& ctx, Bytes input, int fail_at, bool write_zero = false)
      : ctx_(ctx), input_(std::move(input)), fail_at_(fail_at), write_zero_(write_zero) {}
  asio::awaitable<IoResult> read_some(asio::mutable_buffer b) override {
    if (++ops_ == fail_at_) co_return IoResult{asio::error::connection_reset, 0};
    if (pos_ == input_.size()) co_return IoResult{asio::error::eof, 0};
    // One byte at a time, the worst a socket can do.
    static_cast<std::uint8_t*>(b.data())[0] = input_[pos_++];
    co_return IoResult{{}, 1};
  }
  asio::awaitable<IoResult> write_some(asio::const_buffer b) override {
    if (++ops_ == fail_at_) co_return IoResult{asio::error::broken_pipe, 0};
    if (write_zero_) co_return IoResult{{}, 0};
    // Takes at most three bytes per call, so a longer frame needs several rounds of the flush
    // loop.
    const std::size_t n = std::min<std::size_t>(b.size(), 3);
    const auto* p = static_cast<const std::uint8_t*>(b.data());
    written.insert(written.end(), p, p + n);
    co_return IoResult{{}, n};
  }
  // Can stay empty because the tests that use this transport set no time-out, so no deadline calls
  // it.
  void cancel() override {}
  asio::any_io_executor get_executor() override { return ctx_.get_executor(); }
  Bytes written;

 private:
  asio::io_context& ctx_;
  Bytes input_;
  std::size_t pos_ = 0;
  int ops_ = 0;
  int fail_at_;
  bool write_zero_;
};

TEST(FrameStreamFaults, EveryFailedReadIsReportedThenTheStreamEnds) {
  const Bytes input = hex("08 61 62 08 63 64");
  // The input takes six one-byte reads, and the seventh would report the end. Failing at 1 to 7
  // therefore covers each read, including that last one.
  for (int fail_at = 1; fail_at <= 7; ++fail_at) {
    asio::io_context ctx;
    FrameStream s(std::make_unique<ScriptedTransport>(ctx, input, fail_at), {});
    int frames = 0;
    bool failed = false;
    // Two frames and a failure need three rounds; the bound of four keeps a faulty stream from
    // looping forever.
    for (int i = 0; i < 4; ++i) {
      auto r = run(ctx, s.next_frame());
      if (!r.ok()) {
        EXPECT_EQ(r.error().kind, ErrorKind::Io);
        failed = true;
        auto after = run(ctx, s.next_frame());
        ASSERT_TRUE(after.ok());
        EXPECT_FALSE(after.value().has_value());
        break;
      }
      if (!r.value()) break;
      ++frames;
    }
    EXPECT_TRUE(failed) << fail_at;
    // Each frame takes three reads. A failure at read 3 comes before the first is whole, at 4 to 6
    // after one, and at 7 after both.
    EXPECT_EQ(frames, fail_at <= 3 ? 0 : fail_at <= 6 ? 1 : 2) << fail_at;
  }
}

TEST(FrameStreamFaults, WriteErrorsPassThrough) {
  // "hello" makes a six-byte frame, written as 3 + 3, so 1 and 2 hit the first write and the one
  // after partial progress.
  for (int fail_at = 1; fail_at <= 2; ++fail_at) {
    asio::io_context ctx;
    auto t = std::make_unique<ScriptedTransport>(ctx, Bytes{}, fail_at);
    FrameStream s(std::move(t), {});
    auto r = run(ctx, s.send_payload(testing::bytes_of("hello")));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Io);
  }
  asio::io_context ctx;
  FrameStream ok(std::make_unique<ScriptedTransport>(ctx, Bytes{}, 0), {});
  ASSERT_TRUE(run(ctx, ok.send_payload(testing::bytes_of("hello"))).ok());
  // No cipher is set, so the payload appears in clear after its header 14, which is 5 times 4. The
  // cast holds because this stream was built on a `ScriptedTransport`.
  EXPECT_EQ(to_hex(static_cast<ScriptedTransport&>(ok.transport()).written), "14 68 65 6c 6c 6f");

  // Accepts no bytes yet reports no error, which the stream must turn into an error of its own.
  FrameStream zero(std::make_unique<ScriptedTransport>(ctx, Bytes{}, 0, true), {});
  auto r = run(ctx, zero.send_payload(testing::bytes_of("x")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::WriteZero);
  EXPECT_EQ(r.error().message, "failed to write frame to transport");
}

}  // namespace
}  // namespace zel::transport
