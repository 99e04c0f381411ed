// Content writers and readers of the message codec, written once for both
// reading roads: `R` is json::Reader (straight from the text) or
// json::TreeReader (the buffered value of a "c" that came before its "t").
// Every reader returns false after reporting its failure on `r`.
// Internal to the codec.
#pragma once

#include <array>
#include <bitset>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ipc/config_contents.h"
#include "ipc/data.h"
#include "json/reader.h"
#include "json/writer.h"

namespace zel::ipc::detail {

using json::Next;
using json::Writer;

// A type that describes itself through a static fields(): a tuple whose entries carry a name, a
// member pointer and a `loose` flag. Writer and reader both walk this tuple, so its order is the
// order of keys in the output and of elements in the array form.
template <typename T>
concept Record = requires {
  T::fields();
};
template <typename T>
concept HasValue = requires(T t) {
  t.value;
};

template <typename T>
struct IsVariant : std::false_type {};
template <typename... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

// Always returns false, so that callers can end with `r.ok() && wrong(...)`. The r.ok() in front
// matters: when peek has already failed on broken input, that first error stands and no type error
// is put over it.
template <typename R>
bool wrong(R& r, std::string_view expected) {
  r.fail(fmt::format("invalid type, expected {}", expected));
  return false;
}

// ---- Writers ----------------------------------------------------------------

inline void write_value(Writer& w, bool b) { w.boolean(b); }
inline void write_value(Writer& w, const std::string& s) { w.string(s); }
inline void write_value(Writer& w, float f) { w.float32(f); }
// bool also counts as integral, but it has its own overload above and must come out as a boolean,
// not as 0 or 1.
template <std::integral T>
requires(!std::same_as<T, bool>) void write_value(Writer& w, T n) {
  if constexpr (std::is_signed_v<T>)
    w.integer(n);
  else
    w.unsigned_integer(n);
}
inline void write_value(Writer& w, const Bytes& b) { w.bytes(b); }
void write_value(Writer& w, const TextMap& map);
void write_value(Writer& w, const KeyboardKey& key);
void write_value(Writer& w, MouseButton button);
void write_value(Writer& w, const ReadOutcome& outcome);
inline void write_value(Writer& w, const config::Socks5Server& s) { config_contents::write(w, s); }
inline void write_value(Writer& w, const config::Config& c) { config_contents::write(w, c); }
inline void write_value(Writer& w, const config::Config2& c) { config_contents::write(w, c); }

// The templates are declared before the first body because they call one another for nested types,
// such as a vector of pairs. For standard library types argument-dependent lookup does not search
// this namespace, so an overload declared after its caller would not be found.
template <typename T>
void write_value(Writer& w, const std::optional<T>& v);
template <typename A, typename B>
void write_value(Writer& w, const std::pair<A, B>& p);
template <typename... Ts>
void write_value(Writer& w, const std::tuple<Ts...>& t);
template <typename T>
requires(!std::same_as<T, std::uint8_t>) void write_value(Writer& w, const std::vector<T>& v);
template <Record T>
void write_value(Writer& w, const T& record);
template <typename... Ts>
void write_value(Writer& w, const std::variant<Ts...>& v);

// An empty optional becomes null and not a left-out key, because the record reader wants every
// field to be present.
template <typename T>
void write_value(Writer& w, const std::optional<T>& v) {
  if (v)
    write_value(w, *v);
  else
    w.null();
}
template <typename A, typename B>
void write_value(Writer& w, const std::pair<A, B>& p) {
  w.begin_array();
  write_value(w, p.first);
  write_value(w, p.second);
  w.end_array();
}
template <typename... Ts>
void write_value(Writer& w, const std::tuple<Ts...>& t) {
  w.begin_array();
  // The comma fold runs from left to right, so elements come out in tuple order; read_elements
  // relies on position alone.
  std::apply([&](const auto&... item) { (write_value(w, item), ...); }, t);
  w.end_array();
}
template <typename T>
requires(!std::same_as<T, std::uint8_t>) void write_value(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const T& item : v) write_value(w, item);
  w.end_array();
}
template <Record T>
void write_value(Writer& w, const T& record) {
  w.begin_object();
  std::apply([&](const auto&... f) { ((w.key(f.name), write_value(w, record.*(f.member))), ...); },
             T::fields());
  w.end_object();
}
// The "t"/"c" envelope; "c" only for alternatives with content.
template <typename... Ts>
void write_value(Writer& w, const std::variant<Ts...>& v) {
  std::visit(
      [&](const auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        w.begin_object();
        w.key("t");
        w.string(A::kName);
        // A Record alternative is its own content and becomes an object. Any other alternative
        // with content keeps it in `value`, and only that member is written.
        if constexpr (A::kPresence != Presence::Unit) {
          w.key("c");
          if constexpr (Record<A>)
            write_value(w, alt);
          else
            write_value(w, alt.value);
        }
        w.end_object();
      },
      v);
}

// ---- Readers ------------------------------------------------------------------

template <typename R>
bool read_value(R& r, bool& out) {
  if (r.peek() != Next::Bool) return r.ok() && wrong(r, "a boolean");
  return r.read_bool(out);
}

template <typename R>
bool read_value(R& r, std::string& out) {
  if (r.peek() != Next::String) return r.ok() && wrong(r, "a string");
  return r.read_string(out);
}

template <typename R, std::integral T>
requires(!std::same_as<T, bool>) bool read_value(R& r, T& out) {
  if (r.peek() != Next::Number) return r.ok() && wrong(r, "an integer");
  json::Value n;
  if (!r.read_number(n)) return false;
  // integer_as gives nothing when T cannot hold the number, for example 300 for an 8-bit field.
  // Then the error quotes the number and `out` keeps its old value.
  auto v = n.integer_as<T>();
  if (!v) {
    r.fail(fmt::format("invalid value: {}, expected an integer in range", json::describe(n)));
    return false;
  }
  out = *v;
  return true;
}

// Rounds as IEEE conversion does, beyond the float range too (there a plain
// cast is undefined): up to half a step past the largest float gives the
// largest, farther out an infinity.
inline float nearest_float(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kHalfStep = 0x1p103;  // half the spacing of floats at kMax
  if (std::fabs(d) <= kMax) return static_cast<float>(d);
  // The halfway point, 2^128 - 2^103, rounds to even and so to infinity, hence the strict
  // comparison. 3.4028235e38, just above the largest float, still gives that float; 1e39 gives
  // infinity.
  const float limit = std::fabs(d) < kMax + kHalfStep ? std::numeric_limits<float>::max()
                                                      : std::numeric_limits<float>::infinity();
  return std::signbit(d) ? -limit : limit;
}

// Any JSON number, to the nearest float.
template <typename R>
bool read_value(R& r, float& out) {
  if (r.peek() != Next::Number) return r.ok() && wrong(r, "a number");
  json::Value n;
  if (!r.read_number(n)) return false;
  // Integers go from 64 bits straight to float and are rounded once; a detour through double could
  // round twice. The unchecked dereferences rest on the tests before them: a number that is
  // neither real nor negative must fit in 64 unsigned bits.
  if (n.is_real()) {
    out = nearest_float(n.as_real());
  } else if (n.is_negative_integer()) {
    out = static_cast<float>(*n.integer_as<std::int64_t>());
  } else {
    out = static_cast<float>(*n.integer_as<std::uint64_t>());
  }
  return true;
}

template <typename R>
bool read_value(R& r, KeyboardKey& out);
template <typename R>
bool read_value(R& r, MouseButton& out);
template <typename R>
bool read_value(R& r, ReadOutcome& out);
// This overload and the next are more specialised than the general optional reader, so overload
// resolution prefers them for their types. The whole value is left to config_contents, null
// included.
template <typename R>
bool read_value(R& r, std::optional<config::Socks5Server>& out) {
  return config_contents::read_socks(r, out);
}
template <typename R>
bool read_value(R& r, std::optional<std::pair<config::Config, config::Config2>>& out) {
  return config_contents::read_sync_config(r, out);
}
template <typename R, typename T>
bool read_value(R& r, std::optional<T>& out);
template <typename R, typename A, typename B>
bool read_value(R& r, std::pair<A, B>& out);
template <typename R, typename... Ts>
bool read_value(R& r, std::tuple<Ts...>& out);
template <typename R, typename T>
bool read_value(R& r, std::vector<T>& out);
template <typename R, Record T>
bool read_value(R& r, T& out);
template <typename R, typename... Ts>
bool read_value(R& r, std::variant<Ts...>& out);
template <typename R>
bool read_value(R& r, data::RemoveTrustedDevices& out);

// A JSON string stands for the bytes of its UTF-8 text.
template <typename R>
bool read_loose_bytes(R& r, Bytes& out) {
  // The text "ab" gives the two bytes 97 and 98. Anything but a string goes on to the strict
  // reader, which takes an array or reports the failure.
  if (r.peek() == Next::String) {
    std::string_view s;
    if (!r.read_string_view(s)) return false;
    out.assign(s.begin(), s.end());
    return true;
  }
  return read_value(r, out);
}

template <typename R>
bool read_value(R& r, TextMap& out) {
  if (r.peek() != Next::Object) return r.ok() && wrong(r, "a map");
  r.begin_object();
  out.clear();
  std::string_view key;
  while (r.next_key(key)) {
    std::string name(key);
    std::string value;
    if (!read_value(r, value)) return false;
    out.insert_or_assign(std::move(name), std::move(value));  // the last of a repeated key wins
  }
  // next_key returns false at the closing brace and on broken input alike, so only r.ok() tells a
  // finished map from a failed one. The other loops over keys and elements end the same way.
  return r.ok();
}

template <typename R, typename T>
bool read_value(R& r, std::optional<T>& out) {
  Next next = r.peek();
  if (next == Next::None) return false;
  if (next == Next::Null) {
    out.reset();
    return r.read_null();
  }
  // The value is built first and filled in place, so after a failed read `out` may hold a
  // half-read one.
  out.emplace();
  return read_value(r, *out);
}

// Exactly N elements, read in order.
template <typename R, typename... Ts>
bool read_elements(R& r, Ts&... items) {
  if (r.peek() != Next::Array) return r.ok() && wrong(r, "a sequence");
  r.begin_array();
  constexpr std::size_t n = sizeof...(Ts);
  std::size_t count = 0;
  bool ok = true;
  // The fold below calls this for every item, even after a failure, so `ok` turns the remaining
  // calls into no-ops.
  auto one = [&](auto& item) {
    if (!ok) return;
    if (!r.next_element()) {
      ok = false;
      // An array that is too short is a length error: [1] read as a pair stops with count 1. If
      // the input itself is broken, that earlier error is kept.
      if (r.ok()) r.fail(json::invalid_length(count, fmt::format("a tuple of size {}", n)));
      return;
    }
    ok = read_value(r, item);
    ++count;
  };
  (one(items), ...);
  if (!ok) return false;
  // This call is needed for correct input as well: nothing else here takes the reader past the end
  // of the array.
  if (r.next_element()) {
    r.fail(fmt::format("invalid length, expected {} elements in sequence", n));
    return false;
  }
  return r.ok();
}

template <typename R, typename A, typename B>
bool read_value(R& r, std::pair<A, B>& out) {
  return read_elements(r, out.first, out.second);
}

template <typename R, typename... Ts>
bool read_value(R& r, std::tuple<Ts...>& out) {
  return std::apply([&](auto&... items) { return read_elements(r, items...); }, out);
}

template <typename R, typename T>
bool read_value(R& r, std::vector<T>& out) {
  if (r.peek() != Next::Array) return r.ok() && wrong(r, "a sequence");
  r.begin_array();
  out.clear();
  while (r.next_element()) {
    out.emplace_back();
    if (!read_value(r, out.back())) return false;
  }
  return r.ok();
}

template <typename R, typename F, typename C>
bool read_field(R& r, const F& f, C& record) {
  if constexpr (F::loose)
    return read_loose_bytes(r, record.*(f.member));
  else
    return read_value(r, record.*(f.member));
}

// Members have different types and cannot be indexed at run time. Callers therefore visit every
// field and compare the running index with the one they want; the left-to-right fold keeps that
// index equal to the position in the tuple.
template <typename Tuple, typename F>
void for_each_field(const Tuple& fields, F&& f) {
  std::apply(
      [&](const auto&... each) {
        std::size_t i = 0;
        (f(i++, each), ...);
      },
      fields);
}

// A record: an object with every field once, in any order, other keys passed
// over; records that accept it also an array of exactly their fields.
template <typename R, Record T>
bool read_value(R& r, T& out) {
  constexpr auto fields = T::fields();
  constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
  if constexpr (requires { T::kAcceptsArray; }) {
    if (r.peek() == Next::Array)
      return std::apply([&](const auto&... f) { return read_elements(r, out.*(f.member)...); },
                        fields);
  }
  if (r.peek() != Next::Object) return r.ok() && wrong(r, "a struct");
  r.begin_object();
  std::bitset<n> seen;
  std::string_view key;
  while (r.next_key(key)) {
    std::size_t index = n;
    for_each_field(fields, [&](std::size_t i, const auto& f) {
      if (index == n && f.name == key) index = i;
    });
    if (index == n) {
      if (!r.skip_value()) return false;
      continue;
    }
    // A repeated field is an error here, unlike a repeated key in a TextMap.
    if (seen[index]) {
      for_each_field(fields, [&](std::size_t i, const auto& f) {
        if (i == index) r.fail(json::duplicate_field(f.name));
      });
      return false;
    }
    seen[index] = true;
    bool ok = true;
    for_each_field(fields, [&](std::size_t i, const auto& f) {
      if (i == index) ok = read_field(r, f, out);
    });
    if (!ok) return false;
  }
  if (!r.ok()) return false;
  // Optional fields count too: one without a value has to be present as null.
  if (seen.all()) return true;
  // The first missing field in field order is named.
  for_each_field(fields, [&](std::size_t i, const auto& f) {
    // This runs for every missing field, so naming the first one relies on the reader keeping its
    // first failure.
    if (!seen[i]) r.fail(fmt::format("missing field `{}`", f.name));
  });
  return false;
}

// ---- Tagged unions ------------------------------------------------------------

template <typename V>
struct UnionNames;
// Names stand in the order of the alternatives, so a position in this array is also the index in
// the variant.
template <typename... Ts>
struct UnionNames<std::variant<Ts...>> {
  static constexpr std::array<std::string_view, sizeof...(Ts)> names{Ts::kName...};
};

// Returns the number of alternatives when no name matches; callers test for that before using the
// result as an index.
template <typename V>
std::size_t union_index(std::string_view name) {
  const auto& names = UnionNames<V>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}

template <typename V, typename R>
bool unknown_variant(R& r, std::string_view name) {
  r.fail(fmt::format("unknown variant `{}`, expected one of `{}`", name,
                     fmt::join(UnionNames<V>::names, "`, `")));
  return false;
}

// The value under the one key of a tag or key object: null, and on the
// buffered road also an empty object.
template <typename R>
bool read_unit_marker(R& r) {
  // On the direct road this branch is not compiled, and {} is refused by the null check below.
  if constexpr (R::buffered) {
    if (r.peek() == Next::Object) {
      r.begin_object();
      std::string_view key;
      if (r.next_key(key)) {
        r.fail("invalid type: map, expected unit");
        return false;
      }
      return r.ok();
    }
  }
  if (r.peek() != Next::Null) return r.ok() && wrong(r, "unit");
  return r.read_null();
}

// The tag: a name; in the object form also {"Name":null}; in the array form on
// the buffered road of a nested union also the position.
template <typename V, typename R>
bool read_tag(R& r, bool object_form, bool nested, std::size_t& index) {
  constexpr std::size_t n = std::variant_size_v<V>;
  switch (r.peek()) {
    case Next::String: {
      std::string_view name;
      if (!r.read_string_view(name)) return false;
      index = union_index<V>(name);
      return index < n || unknown_variant<V>(r, name);
    }
    case Next::Object: {
      if (!object_form) break;
      r.begin_object();
      std::string_view key;
      if (!r.next_key(key)) return r.ok() && wrong(r, "a variant name");
      index = union_index<V>(key);
      if (index == n) return unknown_variant<V>(r, key);
      if (!read_unit_marker(r)) return false;
      if (r.next_key(key)) {
        r.fail("invalid type: map with more than one key, expected a variant name");
        return false;
      }
      return r.ok();
    }
    case Next::Number: {
      if (object_form || !nested || !R::buffered) break;
      json::Value number;
      if (!r.read_number(number)) return false;
      auto position = number.integer_as<std::size_t>();
      // With three alternatives, 2 picks the last one and 3 fails.
      if (!position || *position >= n) {
        r.fail(fmt::format("invalid value: {}, expected variant index 0 <= i < {}",
                           json::describe(number), n));
        return false;
      }
      index = *position;
      return true;
    }
    case Next::None:
      return false;
    default:
      break;
  }
  return r.ok() && wrong(r, "a variant name");
}

template <typename A, typename R>
bool read_alternative_content(R& r, A& alt) {
  if constexpr (A::kPresence == Presence::Unit) {
    // A unit alternative needs no content but may be given null, so {"t":"X","c":null} is accepted
    // for a unit named X.
    if (r.peek() != Next::Null) return r.ok() && wrong(r, "unit variant");
    return r.read_null();
  } else if constexpr (std::is_same_v<A, data::RemoveTrustedDevices>) {
    return read_value(r, alt);
  } else if constexpr (Record<A>) {
    // Checked here because the record reader also accepts an array for types with kAcceptsArray;
    // inside a union the content must be an object.
    if (r.peek() != Next::Object)
      return r.ok() && wrong(r, fmt::format("struct variant {}", A::kName));
    return read_value(r, alt);
  } else {
    return read_value(r, alt.value);
  }
}

template <typename V, typename R, std::size_t... I>
bool read_content_at(R& r, std::size_t index, V& out, std::index_sequence<I...>) {
  bool ok = false;
  ((index == I ? (ok = read_alternative_content(r, out.template emplace<I>())) : false), ...);
  return ok;
}
template <typename V, typename R>
bool read_content_at(R& r, std::size_t index, V& out) {
  return read_content_at(r, index, out, std::make_index_sequence<std::variant_size_v<V>>{});
}

template <typename V, std::size_t... I>
bool missing_content_at(std::size_t index, V& out, std::index_sequence<I...>) {
  bool ok = false;
  // The position travels as a type, so J is a constant that `if constexpr` can use. An alternative
  // with Required content leaves `out` alone and `ok` false, which the caller reports as a missing
  // "c".
  auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (index != J) return;
    if constexpr (std::variant_alternative_t<J, V>::kPresence != Presence::Required) {
      out.template emplace<J>();
      ok = true;
    }
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
  return ok;
}

// Reads a union in the envelope form; `nested` for every union inside a
// content (Data itself is always read straight from the text).
template <typename V, typename R>
bool read_union(R& r, V& out, bool nested) {
  // Two shapes are accepted: an array of tag and content, or an object with "t" and "c" in either
  // order. The array needs both elements even for a unit alternative, whose content is then null.
  Next next = r.peek();
  if (next == Next::Array) {
    r.begin_array();
    std::size_t index = 0;
    if (!r.next_element())
      return r.ok() && (r.fail("invalid length 0, expected tuple variant"), false);
    if (!read_tag<V>(r, false, nested, index)) return false;
    if (!r.next_element())
      return r.ok() && (r.fail("invalid length 1, expected tuple variant"), false);
    if (!read_content_at(r, index, out)) return false;
    if (r.next_element()) {
      r.fail("invalid length, expected 2 elements in sequence");
      return false;
    }
    return r.ok();
  }
  if (next != Next::Object) return r.ok() && wrong(r, "an adjacently tagged enum");
  r.begin_object();
  std::optional<std::size_t> index;
  bool have_content = false;
  std::optional<typename R::Held> held;
  std::string_view key;
  while (r.next_key(key)) {
    if (key == "t") {
      if (index) {
        r.fail("duplicate field `t`");
        return false;
      }
      std::size_t i = 0;
      if (!read_tag<V>(r, true, nested, i)) return false;
      index = i;
      if (held) {
        // "c" came first: its buffered value is read now that the tag is known.
        json::TreeReader sub(R::held_value(*held));
        if (!read_content_at(sub, i, out) || !sub.finish()) {
          // `sub` keeps its own error state, so its message has to be carried over to `r`, which
          // callers look at.
          r.fail(sub.error());
          return false;
        }
        held.reset();
      }
    } else if (key == "c") {
      if (have_content) {
        r.fail("duplicate field `c`");
        return false;
      }
      // Set for both orders, before the content is read, so that a second "c" is caught whether
      // the first was read or only held.
      have_content = true;
      if (index) {
        if (!read_content_at(r, *index, out)) return false;
      } else {
        held.emplace();
        if (!r.hold(*held)) return false;
      }
    } else if (!r.skip_value()) {
      return false;
    }
  }
  if (!r.ok()) return false;
  if (!index) {
    r.fail("missing field `t`");
    return false;
  }
  // This can be decided only after the loop, since "c" may follow "t". The tag alone is enough for
  // alternatives whose content is not Required; they are default-built here.
  if (!have_content &&
      !missing_content_at(*index, out, std::make_index_sequence<std::variant_size_v<V>>{})) {
    r.fail("missing field `c`");
    return false;
  }
  return true;
}

template <typename R, typename... Ts>
bool read_value(R& r, std::variant<Ts...>& out) {
  return read_union(r, out, true);
}

// ---- Plain enums in the single-key form -------------------------------------------

template <typename R>
bool read_value(R& r, MouseButton& out) {
  // The index in kMouseButtonNames is cast to the enum, so table and enum must keep the same
  // order.
  constexpr std::size_t n = std::size(kMouseButtonNames);
  auto lookup = [&](std::string_view name) {
    for (std::size_t i = 0; i < n; ++i)
      if (kMouseButtonNames[i] == name) {
        out = static_cast<MouseButton>(i);
        return true;
      }
    r.fail(fmt::format("unknown variant `{}` of MouseButton", name));
    return false;
  };
  Next next = r.peek();
  if (next == Next::String) {
    std::string_view name;
    return r.read_string_view(name) && lookup(name);
  }
  if (next != Next::Object) return r.ok() && wrong(r, "a mouse button");
  r.begin_object();
  std::string_view key;
  if (!r.next_key(key)) return r.ok() && wrong(r, "a mouse button");
  if (!lookup(key) || !read_unit_marker(r)) return false;
  if (r.next_key(key)) {
    r.fail("invalid type: map with more than one key, expected a mouse button");
    return false;
  }
  return r.ok();
}

// Exactly one Unicode scalar value in UTF-8.
inline bool single_character(std::string_view s, char32_t& out) {
  if (s.empty()) return false;
  auto c = static_cast<unsigned char>(s[0]);
  // The first byte gives the length. For the bytes C3 A9 it is 2, the lead byte keeps 3, and (3 <<
  // 6) | 0x29 is 0xE9. The text must already be valid UTF-8, as continuation bytes are only
  // masked.
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (s.size() != len) return false;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  out = cp;
  return true;
}

template <typename R>
bool read_value(R& r, KeyboardKey& out) {
  // `limit` sets how much of the name table counts. A plain string may only name one of the first
  // kNamedKeys entries; the object form searches up to kKinds, since Layout and Raw carry a value
  // that a bare string has no room for.
  auto lookup = [&](std::string_view name, std::size_t limit) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < limit; ++i)
      if (kKeyboardKeyNames[i] == name) return i;
    r.fail(fmt::format("unknown variant `{}` of KeyboardKey", name));
    return std::nullopt;
  };
  Next next = r.peek();
  if (next == Next::String) {
    std::string_view name;
    if (!r.read_string_view(name)) return false;
    auto i = lookup(name, KeyboardKey::kNamedKeys);
    if (!i) return false;
    out = KeyboardKey::named(static_cast<KeyboardKey::Kind>(*i));
    return true;
  }
  if (next != Next::Object) return r.ok() && wrong(r, "a keyboard key");
  r.begin_object();
  std::string_view key;
  if (!r.next_key(key)) return r.ok() && wrong(r, "a keyboard key");
  auto i = lookup(key, KeyboardKey::kKinds);
  if (!i) return false;
  // The table index becomes the Kind, so both must keep the same order.
  auto kind = static_cast<KeyboardKey::Kind>(*i);
  if (kind == KeyboardKey::Kind::Layout) {
    std::string_view s;
    if (r.peek() != Next::String) return r.ok() && wrong(r, "a character");
    if (!r.read_string_view(s)) return false;
    char32_t c = 0;
    if (!single_character(s, c)) {
      r.fail("invalid value: string, expected a character");
      return false;
    }
    out = KeyboardKey::layout(c);
  } else if (kind == KeyboardKey::Kind::Raw) {
    // Reading into a 16-bit integer makes the integer reader refuse codes above 65535.
    std::uint16_t code = 0;
    if (!read_value(r, code)) return false;
    out = KeyboardKey::raw(code);
  } else {
    if (!read_unit_marker(r)) return false;
    out = KeyboardKey::named(kind);
  }
  if (r.next_key(key)) {
    r.fail("invalid type: map with more than one key, expected a keyboard key");
    return false;
  }
  return r.ok();
}

template <typename R>
bool read_value(R& r, ReadOutcome& out) {
  if (r.peek() != Next::Object) return r.ok() && wrong(r, "Ok or Err");
  r.begin_object();
  std::string_view key;
  if (!r.next_key(key)) return r.ok() && wrong(r, "Ok or Err");
  if (key == "Ok") {
    // Read with the strict reader: a JSON string is not taken as bytes here, unlike in
    // read_loose_bytes.
    Bytes bytes;
    if (!read_value(r, bytes)) return false;
    out = ReadOk{std::move(bytes)};
  } else if (key == "Err") {
    std::string text;
    if (!read_value(r, text)) return false;
    out = ReadErr{std::move(text)};
  } else {
    r.fail(fmt::format("unknown variant `{}`, expected `Ok` or `Err`", key));
    return false;
  }
  // `out` is already set at this point, so after a false return its content must not be used.
  if (r.next_key(key)) {
    r.fail("invalid type: map with more than one key, expected Ok or Err");
    return false;
  }
  return r.ok();
}

// Each element a byte array or a text taken as its UTF-8 bytes.
template <typename R>
bool read_value(R& r, data::RemoveTrustedDevices& out) {
  // ["ab",[1]] gives two entries, the bytes 97 and 98 and the single byte 1. Old entries are
  // dropped first, so nothing from an earlier read stays.
  if (r.peek() != Next::Array) return r.ok() && wrong(r, "a sequence");
  r.begin_array();
  out.value.clear();
  while (r.next_element()) {
    out.value.emplace_back();
    if (!read_loose_bytes(r, out.value.back())) return false;
  }
  return r.ok();
}

}  // namespace zel::ipc::detail
