// Framing plus encryption against raw secret-box throughput on the same
// buffers, in the same run. Prints the ratio per payload size; the target at
// 64 KiB is at least 0.90 on both the sending and the receiving side.
#include "transport/bytes_codec.h"
#include "transport/frame_stream.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using zel::transport::ByteBuffer;
using zel::transport::Bytes;
using zel::transport::BytesCodec;
using zel::transport::FrameCipher;

// Makes a fresh random key for each call, so two sides that must understand each other have to
// share one result. It relies on sodium_init having run in main.
std::array<std::uint8_t, 32> key() {
  std::array<std::uint8_t, 32> k{};
  randombytes_buf(k.data(), k.size());
  return k;
}

void BM_RawSecretbox(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Secretbox output is 16 bytes longer than its input, for the authentication tag: a 64-byte
  // payload needs 80 bytes.
  Bytes plain(n, 0x5a), boxed(n + 16);
  const auto k = key();
  std::uint8_t nonce[crypto_secretbox_NONCEBYTES] = {};
  for (auto _ : state) {
    // The byte wraps to 0 after 255, so nonces repeat every 256 passes; the cost of sealing does
    // not depend on the nonce's value.
    ++nonce[0];
    crypto_secretbox_easy(boxed.data(), plain.data(), plain.size(), nonce, k.data());
    benchmark::DoNotOptimize(boxed.data());
  }
  // Counts the payload alone, without tag or frame header. The framed rows count the same way,
  // which is what makes the rates comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// What `send_payload` does before the socket: frame and seal into the write buffer.
void BM_FrameAndEncrypt(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Bytes plain(n, 0x5a);
  FrameCipher cipher(key());
  ByteBuffer out(8192);
  for (auto _ : state) {
    if (!zel::transport::encode_sealed(cipher, plain, out).ok())
      state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
    // Empties the buffer so that each pass writes one frame; otherwise the frames would pile up
    // and memory growth would enter the figure.
    out.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_RawSecretboxOpen(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Bytes plain(n, 0x5a), boxed(n + 16), out(n);
  const auto k = key();
  std::uint8_t nonce[crypto_secretbox_NONCEBYTES] = {1};
  // Sealed once before timing; each pass then opens the same box, which needs the same nonce and
  // key.
  crypto_secretbox_easy(boxed.data(), plain.data(), plain.size(), nonce, k.data());
  for (auto _ : state) {
    if (crypto_secretbox_open_easy(out.data(), boxed.data(), boxed.size(), nonce, k.data()) != 0)
      state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// What `next_frame` does after the socket: split the frame off and open it.
void BM_DeframeAndDecrypt(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto k = key();
  FrameCipher sender(k);
  Bytes plain(n, 0x5a);
  ByteBuffer wire;
  BytesCodec codec;
  if (!codec.encode(sender.seal(plain), wire).ok()) state.SkipWithError("encode failed");
  // Keeps a copy of the encoded frame, because decoding takes it out of the input buffer and each
  // pass has to put it back.
  const Bytes frame(wire.data(), wire.data() + wire.size());
  ByteBuffer in(8192);
  FrameCipher receiver(k);
  for (auto _ : state) {
    // Every frame is opened with counter 1, as a fresh receiver would.
    receiver.recv_counter = 0;
    in.append(frame);
    auto r = codec.decode(in);
    // Covers both a codec error and an incomplete frame. The loop is left at once because the code
    // below uses the decoded value.
    if (!r.ok() || !r.value()) {
      state.SkipWithError("decode failed");
      break;
    }
    if (!zel::transport::decrypt_frame(receiver, *r.value()).ok())
      state.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(r.value()->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// The sizes become part of the reported names, such as "BM_RawSecretbox/4096", and must stay in
// step with the list in print_ratios.
#define SIZES Arg(64)->Arg(4096)->Arg(65536)
BENCHMARK(BM_RawSecretbox)->SIZES;
BENCHMARK(BM_FrameAndEncrypt)->SIZES;
BENCHMARK(BM_RawSecretboxOpen)->SIZES;
BENCHMARK(BM_DeframeAndDecrypt)->SIZES;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // The library adds this counter for rows that call SetBytesProcessed. If a name is reported
      // again, the later rate replaces the earlier one.
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    for (const char* size : {"64", "4096", "65536"}) {
      auto ratio = [&](const char* ours, const char* raw) {
        auto a = rates_.find(std::string(ours) + "/" + size);
        auto b = rates_.find(std::string(raw) + "/" + size);
        // Gives 0.000 when either row did not run or has no rate. These are rates, not times, so
        // higher is better: 900 MB/s against 1000 MB/s prints 0.900.
        return a == rates_.end() || b == rates_.end() || b->second == 0 ? 0.0
                                                                        : a->second / b->second;
      };
      std::printf(
          "payload %6s B: send ratio %.3f, receive ratio %.3f (framing+encryption / raw secret "
          "box)\n",
          size, ratio("BM_FrameAndEncrypt", "BM_RawSecretbox"),
          ratio("BM_DeframeAndDecrypt", "BM_RawSecretboxOpen"));
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // A negative result means failure; 0 and 1 both mean the library is ready. It comes first
  // because the benchmarks draw random keys.
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed last, since the rates are only complete once every selected benchmark has reported.
  reporter.print_ratios();
  return 0;
}
