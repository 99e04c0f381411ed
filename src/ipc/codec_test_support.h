// Test helpers of the message codec: decode tables and random values.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "ipc/codec_detail.h"
#include "ipc/data_codec.h"

namespace zel::ipc::testing {

// A text and the canonical encoding of what it decodes to; nullptr when the
// text must be refused.
struct DecodeCase {
  // Need not be canonical: it may use another spelling or shape, since only the re-encoded result
  // is compared.
  std::string input;
  const char* expected;
};

// Checks each case by decoding and then encoding again, so one text comparison covers every kind
// of message without printing or comparing values by type. Failures are non-fatal, so the rest of
// the table still runs.
inline void expect_decodes(std::span<const DecodeCase> cases) {
  for (const DecodeCase& c : cases) {
    std::string error;
    auto decoded = decode_data(c.input, error);
    if (c.expected == nullptr) {
      // gtest evaluates the streamed part only when the expectation fails, so `*decoded` is read
      // only when there is a value.
      EXPECT_FALSE(decoded) << c.input << " decoded to " << encode_data(*decoded);
    } else if (!decoded) {
      ADD_FAILURE() << c.input << " refused: " << error;
    } else {
      EXPECT_EQ(encode_data(*decoded), c.expected) << c.input;
    }
  }
}

// `emplace` needs its index at compile time, so the fold tests the runtime index against each `I`
// and emplaces on the one match. Index 3 builds a `data::SystemInfo`; an index past the end
// matches nothing and leaves the default first alternative.
template <std::size_t... I>
Data default_of(std::size_t index, std::index_sequence<I...>) {
  Data d;
  ((index == I ? (void)d.emplace<I>() : void()), ...);
  return d;
}
inline Data default_of(std::size_t index) {
  return default_of(index, std::make_index_sequence<std::variant_size_v<Data>>{});
}

// Values of every kind from a fixed seed, with texts that need escapes and
// multi-byte characters, extreme integers and sizes from empty up.
class RandomData {
 public:
  // One engine feeds all fills, so a value depends on the seed and on the order of the calls
  // before it.
  explicit RandomData(std::uint32_t seed) : gen_(seed) {}

  Data data(std::size_t index) {
    Data d = default_of(index);
    std::visit([&](auto& alt) { fill_alternative(alt); }, d);
    return d;
  }

  // Unit alternatives have no `value`, so their branch must be discarded at compile time. Records
  // are filled through `fields()`, the others through `value`.
  template <typename A>
  void fill_alternative(A& alt) {
    using detail::Record;
    if constexpr (A::kPresence == Presence::Unit) {
    } else if constexpr (Record<A>) {
      fill(alt);
    } else {
      fill(alt.value);
    }
  }

  // Gives 0 to n - 1. `n` must be at least 1, since 0 - 1 wraps to the largest size.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen_);
  }
  bool coin() { return below(2) == 1; }

  void fill(bool& b) { b = coin(); }
  template <std::integral T>
  requires(!std::same_as<T, bool>) void fill(T& n) {
    // Each edge gets a quarter of the draws. For unsigned types the minimum is also 0, so about
    // half of the results are 0.
    switch (below(4)) {
      case 0:
        n = std::numeric_limits<T>::min();
        break;
      case 1:
        n = std::numeric_limits<T>::max();
        break;
      case 2:
        n = 0;
        break;
      default:
        n = std::uniform_int_distribution<T>(std::numeric_limits<T>::min(),
                                             std::numeric_limits<T>::max())(gen_);
    }
  }
  // The standard distribution is not defined for 8-bit types, so the byte is drawn as a size and
  // narrowed.
  void fill(std::uint8_t& n) { n = static_cast<std::uint8_t>(below(256)); }
  void fill(float& f) {
    // Random bits reach subnormal and huge values. NaN and infinity are drawn again, as JSON has
    // no number for them.
    do {
      std::uint32_t bits = static_cast<std::uint32_t>(gen_());
      std::memcpy(&f, &bits, sizeof f);
    } while (!std::isfinite(f));
    // One in four becomes a whole number from -1000 to 999.
    if (below(4) == 0) f = static_cast<float>(below(2000)) - 1000.0f;
  }
  void fill(std::string& s) {
    // Multi-byte sequences are added as whole pieces, so the text stays valid UTF-8.
    static const char* pieces[] = {
        "a",    "Z", "\"",   "\\",       "\n",           "\x01",
        "\x1b", "/", "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        " ",    "t", "c"};
    s.clear();
    std::size_t n = below(8);
    for (std::size_t i = 0; i < n; ++i) s += pieces[below(std::size(pieces))];
  }
  void fill(KeyboardKey& k) {
    // Kinds take turns instead of being drawn, so 82 keys from one generator cover them all.
    auto kind = static_cast<KeyboardKey::Kind>(turn<KeyboardKey>(KeyboardKey::kKinds));
    if (kind == KeyboardKey::Kind::Layout) {
      static const char32_t chars[] = {U'a', U'"', U'\\', U'\x01', U'\xe9', U'\x20ac', U'\x1F600'};
      k = KeyboardKey::layout(chars[below(std::size(chars))]);
    } else if (kind == KeyboardKey::Kind::Raw) {
      std::uint16_t code;
      fill(code);
      k = KeyboardKey::raw(code);
    } else {
      k = KeyboardKey::named(kind);
    }
  }
  void fill(MouseButton& b) {
    b = static_cast<MouseButton>(turn<MouseButton>(std::size(kMouseButtonNames)));
  }
  // `ReadOk` and `ReadErr` have no `kPresence`, which `fill_alternative` needs, so this overload
  // takes the place of the variant template.
  void fill(ReadOutcome& o) {
    if (coin()) {
      ReadOk ok;
      fill(ok.value);
      o = ok;
    } else {
      ReadErr err;
      fill(err.value);
      o = err;
    }
  }
  void fill(TextMap& m) {
    m.clear();
    std::size_t n = below(4);
    for (std::size_t i = 0; i < n; ++i) {
      std::string k, v;
      fill(k);
      fill(v);
      // A repeated key overwrites the earlier entry, so the map may end with fewer than `n`.
      m[k] = v;
    }
  }
  void fill(config::Socks5Server& s) {
    fill(s.proxy);
    fill(s.username);
    fill(s.password);
  }
  void fill(config::Config& c) {
    fill(c.id);
    fill(c.enc_id);
    fill(c.password);
    fill(c.salt);
    fill(c.key_pair.secret_key);
    fill(c.key_pair.public_key);
    fill(c.key_confirmed);
    std::size_t n = below(3);
    for (std::size_t i = 0; i < n; ++i) {
      std::string k;
      fill(k);
      c.keys_confirmed[k] = coin();
    }
  }
  void fill(config::Config2& c) {
    fill(c.rendezvous_server);
    fill(c.nat_type);
    fill(c.serial);
    fill(c.unlock_pin);
    fill(c.trusted_devices);
    fill(c.socks);
    fill(c.options);
  }
  template <typename T>
  void fill(std::optional<T>& o) {
    if (coin()) {
      o.emplace();
      fill(*o);
    } else {
      o.reset();
    }
  }
  template <typename A, typename B>
  void fill(std::pair<A, B>& p) {
    fill(p.first);
    fill(p.second);
  }
  template <typename... Ts>
  void fill(std::tuple<Ts...>& t) {
    // The comma fold runs left to right, which keeps the order of draws fixed.
    std::apply([&](auto&... item) { (fill(item), ...); }, t);
  }
  template <typename T>
  void fill(std::vector<T>& v) {
    v.resize(below(5));
    for (T& item : v) fill(item);
  }
  // Members missing from `fields()`, such as `FileBlockFromCM::block`, keep their defaults.
  template <detail::Record T>
  void fill(T& record) {
    detail::for_each_field(T::fields(),
                           [&](std::size_t, const auto& f) { fill(record.*(f.member)); });
  }
  // Alternatives of a nested union take turns, so enough rounds reach each.
  template <typename... Ts>
  void fill(std::variant<Ts...>& v) {
    std::size_t index = turn<std::variant<Ts...>>(sizeof...(Ts));
    fill_variant(v, index, std::index_sequence_for<Ts...>{});
  }
  template <typename V, std::size_t... I>
  void fill_variant(V& v, std::size_t index, std::index_sequence<I...>) {
    ((index == I ? fill_alternative(v.template emplace<I>()) : void()), ...);
  }

 private:
  template <typename T>
  std::size_t turn(std::size_t n) {
    // Each type has its own counter, which starts at 0 on first use. With n = 3 the results run 0,
    // 1, 2, 0.
    return turns_[std::type_index(typeid(T))]++ % n;
  }

  std::mt19937 gen_;
  std::map<std::type_index, std::size_t> turns_;
};

}  // namespace zel::ipc::testing
