/*
 * Implements the buffer's storage moves: appending makes room at the tail, consuming advances the
 * head, and splitting either copies a frame out or gives the whole storage away.
 */
#include "transport/bytes.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zel::transport {

namespace {
// Below this a frame is cheaper to copy than to hand over with a fresh buffer.
constexpr std::size_t kHandOverMin = 8192;
}  // namespace

void ByteBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  reserve_free(bytes.size());
  std::memcpy(storage_.data() + tail_, bytes.data(), bytes.size());
  tail_ += bytes.size();
}

void ByteBuffer::consume(std::size_t n) {
  assert(n <= size());
  head_ += n;
  if (head_ == tail_) head_ = tail_ = 0;
}

void ByteBuffer::compact() {
  if (head_ == 0) return;
  std::memmove(storage_.data(), storage_.data() + head_, size());
  tail_ -= head_;
  head_ = 0;
}

// Sliding comes before growing: with 10 bytes of storage, head 6 and tail 9, a request for 5 is
// met by compacting to tail 3. Either step invalidates earlier pointers and spans.
void ByteBuffer::reserve_free(std::size_t n) {
  if (storage_.size() - tail_ >= n) return;
  compact();
  if (storage_.size() - tail_ >= n) return;
  storage_.resize(tail_ + n);
}

Bytes ByteBuffer::split_front(std::size_t n) {
  assert(n <= size());
  const std::size_t rest = size() - n;
  // The storage can only become the frame if the frame starts at its first byte; `rest <= n` keeps
  // the copied remainder no larger than the frame.
  if (head_ == 0 && n >= kHandOverMin && rest <= n) {
    Bytes fresh(std::max(kHandOverMin, rest));
    if (rest > 0) std::memcpy(fresh.data(), storage_.data() + n, rest);
    Bytes frame = std::move(storage_);
    frame.resize(n);
    storage_ = std::move(fresh);
    head_ = 0;
    tail_ = rest;
    return frame;
  }
  Bytes frame(data(), data() + n);
  consume(n);
  return frame;
}

}  // namespace zel::transport
