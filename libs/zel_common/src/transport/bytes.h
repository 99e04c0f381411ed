// Owned byte vectors and the growable buffer that connections read into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zel::transport {

using Bytes = std::vector<std::uint8_t>;

// A growable buffer whose live bytes are [head, tail) of its storage.
// Bytes are appended at the tail (directly, or by reading into `free_room`
// and then `commit`ting) and taken off the front. Not thread-safe.
class ByteBuffer {
 public:
  explicit ByteBuffer(std::size_t capacity = 0) : storage_(capacity) {}

  std::size_t size() const { return tail_ - head_; }
  bool empty() const { return tail_ == head_; }
  // Room allocated for live plus free bytes.
  std::size_t capacity() const { return storage_.size() - head_; }
  const std::uint8_t* data() const { return storage_.data() + head_; }
  std::uint8_t operator[](std::size_t i) const { return storage_[head_ + i]; }
  std::span<const std::uint8_t> live() const { return {data(), size()}; }

  void append(std::span<const std::uint8_t> bytes);
  // Drops `n` (at most `size()`) bytes from the front.
  void consume(std::size_t n);
  // Takes the first `n` (at most `size()`) bytes off as an owned vector. A
  // large frame that fills most of the buffer is handed out without copying it.
  Bytes split_front(std::size_t n);
  // Makes sure at least `n` bytes of free room follow the live bytes.
  void reserve_free(std::size_t n);
  // Moves the live bytes to the start of the storage.
  void compact();
  std::span<std::uint8_t> free_room() { return {storage_.data() + tail_, storage_.size() - tail_}; }
  // Counts `n` bytes written into `free_room` as live.
  void commit(std::size_t n) { tail_ += n; }
  void clear() { head_ = tail_ = 0; }

 private:
  Bytes storage_;  // its size is the allocated room
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

}  // namespace zel::transport
