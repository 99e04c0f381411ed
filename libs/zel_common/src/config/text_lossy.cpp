/*
 * Turns arbitrary bytes into valid UTF-8 and counts characters. utf8_lossy walks the input, asking
 * valid_sequence at each position whether to copy a sequence or to put one U+FFFD in place of the
 * bad bytes.
 */
#include "config/text_lossy.h"

namespace zel::config {
namespace {

// Length of the valid sequence at `p`, or 0 with `bad` set to the length of
// the maximal prefix of a valid sequence that has to be replaced.
std::size_t valid_sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad) {
  const unsigned char c = *p;
  // `bad` is at least 1 on failure, so the caller's loop moves on.
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Narrower ranges for the second byte: E0 and F0 would otherwise admit overlong forms, ED
    // surrogates, and F4 values above U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (p + i >= end) {
      bad = i;
      return 0;
    }
    const unsigned char limit_lo = i == 1 ? lo : 0x80;
    const unsigned char limit_hi = i == 1 ? hi : 0xBF;
    if (p[i] < limit_lo || p[i] > limit_hi) {
      // The offending byte is left for the next round: E2 82 41 fails at i = 2, so two bytes
      // become one U+FFFD and 41 is then read as "A".
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::size_t bad = 0;
    const std::size_t n = valid_sequence(p, end, bad);
    if (n) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out += "\xEF\xBF\xBD";
      p += bad;
    }
  }
  return out;
}

std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace zel::config
