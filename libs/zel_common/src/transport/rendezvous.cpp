#include "transport/rendezvous.h"

#include "config/utf8.h"

#include <algorithm>
#include <limits>

namespace zel::transport {

namespace {

enum class T { I32, I64, Bool, Str, Byt, Holder, RepStr, RepByt };

struct FieldSpec {
  std::uint32_t number;
  T type;
  int oneof = 0;  // 0: not in a one-of; otherwise the group within the message
};

struct KindSpec {
  std::uint32_t kind;
  std::vector<FieldSpec> fields;
};

// Members the service never looks into, with their fields by number.
const std::vector<KindSpec>& opaque_kinds() {
  static const std::vector<KindSpec> kinds = {
      {6, {{1, T::Str}, {2, T::I32}}},
      {7, {{2, T::Bool}}},
      {8,
       {{1, T::Str},
        {2, T::I32},
        {3, T::Str},
        {4, T::I32},
        {5, T::Str},
        {6, T::Str},
        {7, T::I32},
        {8, T::Bool},
        {9, T::I32},
        {10, T::Byt}}},
      {9,
       {{1, T::Byt},
        {2, T::Str},
        {3, T::I32},
        {4, T::I32},
        {5, T::Bool},
        {6, T::I32},
        {7, T::Byt},
        {8, T::Holder}}},
      {10,
       {{1, T::Byt}, {2, T::Str}, {3, T::Str}, {4, T::I32}, {5, T::Str}, {6, T::I32}, {7, T::Byt}}},
      {11,
       {{1, T::Byt},
        {2, T::Byt},
        {3, T::I32},
        {4, T::Str},
        {5, T::I32, 1},
        {6, T::Bool, 1},
        {7, T::Str},
        {8, T::I32},
        {9, T::Bool},
        {10, T::I32},
        {11, T::Byt}}},
      {12, {{1, T::Byt}, {2, T::Str}, {3, T::Byt}, {4, T::Holder}}},
      {13, {{1, T::Byt}, {2, T::Byt}, {3, T::Str}, {4, T::Str}, {5, T::Str}, {6, T::Byt}}},
      {15, {{1, T::Str}, {2, T::Byt}, {3, T::Byt}, {4, T::Str}, {5, T::Bool}}},
      {16, {{1, T::I32}, {2, T::I32}}},
      {17, {{1, T::Str}}},
      {18,
       {{1, T::Str},
        {2, T::Str},
        {3, T::Byt},
        {4, T::Str},
        {5, T::Bool},
        {6, T::Str},
        {7, T::I32},
        {8, T::Str},
        {9, T::Holder}}},
      {19,
       {{1, T::Byt},
        {2, T::Str},
        {3, T::Str},
        {4, T::Str, 1},
        {5, T::Byt, 1},
        {6, T::Str},
        {7, T::Str},
        {9, T::I32},
        {10, T::Byt},
        {11, T::I32}}},
      {22,
       {{1, T::Str}, {2, T::Str}, {3, T::Str}, {4, T::Str}, {5, T::Str}, {6, T::Str}, {7, T::Str}}},
      {23, {{1, T::Str}, {2, T::RepStr}}},
      {24, {{1, T::Byt}}},
      {25, {{1, T::RepByt}}},
      {26, {{1, T::Str}}},
  };
  return kinds;
}

const KindSpec* find_kind(std::uint32_t kind) {
  for (const auto& k : opaque_kinds())
    if (k.kind == kind) return &k;
  return nullptr;
}

const FieldSpec* find_field(const KindSpec& kind, std::uint32_t number) {
  for (const auto& f : kind.fields)
    if (f.number == number) return &f;
  return nullptr;
}

bool value_matches(T type, const FieldValue& v) {
  switch (type) {
    case T::I32:
      return std::holds_alternative<std::int32_t>(v);
    case T::I64:
      return std::holds_alternative<std::int64_t>(v);
    case T::Bool:
      return std::holds_alternative<bool>(v);
    case T::Str:
      return std::holds_alternative<std::string>(v);
    case T::Byt:
      return std::holds_alternative<Bytes>(v);
    case T::Holder:
      return std::holds_alternative<Int64Holder>(v);
    case T::RepStr:
      return std::holds_alternative<std::vector<std::string>>(v);
    case T::RepByt:
      return std::holds_alternative<std::vector<Bytes>>(v);
  }
  return false;
}

constexpr int kWireVarint = 0;
constexpr int kWireFixed64 = 1;
constexpr int kWireLen = 2;
constexpr int kWireStartGroup = 3;
constexpr int kWireEndGroup = 4;
constexpr int kWireFixed32 = 5;
// Deeper nesting than this is refused, whatever the message set allows.
constexpr int kMaxDepth = 100;

// ---- writing ----

void put_varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_tag(Bytes& out, std::uint32_t number, int wire) {
  put_varint(out, (static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(wire));
}

void put_len(Bytes& out, std::uint32_t number, std::span<const std::uint8_t> bytes) {
  put_tag(out, number, kWireLen);
  put_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_str(Bytes& out, std::uint32_t number, const std::string& s) {
  put_len(out, number, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

void put_i32(Bytes& out, std::uint32_t number, std::int32_t v) {
  put_tag(out, number, kWireVarint);
  // Negative values are sign-extended to 64 bits, so they take ten bytes.
  put_varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}

void put_i64(Bytes& out, std::uint32_t number, std::int64_t v) {
  put_tag(out, number, kWireVarint);
  put_varint(out, static_cast<std::uint64_t>(v));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes encode_holder(const Int64Holder& h) {
  Bytes out;
  if (h.value != 0) put_i64(out, 1, h.value);
  append(out, h.unknown_fields);
  return out;
}

Bytes encode_update(const ServerListUpdate& m) {
  Bytes out;
  if (m.serial != 0) put_i32(out, 1, m.serial);
  for (const auto& s : m.servers) put_str(out, 2, s);
  append(out, m.unknown_fields);
  return out;
}

Bytes encode_request(const NatTestRequest& m) {
  Bytes out;
  if (m.serial != 0) put_i32(out, 1, m.serial);
  append(out, m.unknown_fields);
  return out;
}

Bytes encode_response(const NatTestResponse& m) {
  Bytes out;
  if (m.port != 0) put_i32(out, 1, m.port);
  if (m.update) put_len(out, 2, encode_update(*m.update));
  append(out, m.unknown_fields);
  return out;
}

// Writes one field; `presence` writes default values too (one-of members).
void put_value(Bytes& out, std::uint32_t number, const FieldValue& v, bool presence) {
  std::visit(
      [&](const auto& x) {
        using V = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<V, std::int32_t>) {
          if (presence || x != 0) put_i32(out, number, x);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          if (presence || x != 0) put_i64(out, number, x);
        } else if constexpr (std::is_same_v<V, bool>) {
          if (presence || x) {
            put_tag(out, number, kWireVarint);
            put_varint(out, x ? 1 : 0);
          }
        } else if constexpr (std::is_same_v<V, std::string>) {
          if (presence || !x.empty()) put_str(out, number, x);
        } else if constexpr (std::is_same_v<V, Bytes>) {
          if (presence || !x.empty()) put_len(out, number, x);
        } else if constexpr (std::is_same_v<V, Int64Holder>) {
          put_len(out, number, encode_holder(x));
        } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
          for (const auto& s : x) put_str(out, number, s);
        } else {
          for (const auto& b : x) put_len(out, number, b);
        }
      },
      v);
}

Result<Bytes> encode_opaque(const OpaqueMessage& m) {
  const KindSpec* kind = find_kind(m.kind);
  if (!kind) return Error{ErrorKind::InvalidInput, "unknown message kind"};
  Bytes out;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [number, value] : m.fields) {
      const FieldSpec* f = find_field(*kind, number);
      if (!f || !value_matches(f->type, value))
        return Error{ErrorKind::InvalidInput, "field does not belong to message"};
      if ((f->oneof != 0) != (pass == 1)) continue;
      put_value(out, number, value, f->oneof != 0);
    }
  }
  append(out, m.unknown_fields);
  return out;
}

// ---- parsing ----

Error parse_error(const char* what) { return Error{ErrorKind::InvalidData, what}; }

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
  bool done() const { return pos_ == data_.size(); }
  std::size_t pos() const { return pos_; }
  std::span<const std::uint8_t> slice(std::size_t from, std::size_t to) const {
    return data_.subspan(from, to - from);
  }

  bool varint(std::uint64_t& v) {
    v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= data_.size()) return false;
      const std::uint8_t b = data_[pos_++];
      if (i == 9 && b > 1) return false;  // more than 64 bits
      v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool skip(std::size_t n) {
    if (data_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  bool bytes(std::span<const std::uint8_t>& out) {
    std::uint64_t len;
    if (!varint(len) || len > data_.size() - pos_) return false;
    out = data_.subspan(pos_, static_cast<std::size_t>(len));
    pos_ += static_cast<std::size_t>(len);
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

struct Tag {
  std::uint32_t number;
  int wire;
};

Result<Tag> read_tag(Reader& r) {
  std::uint64_t v;
  if (!r.varint(v)) return parse_error("invalid varint");
  if (v > std::numeric_limits<std::uint32_t>::max()) return parse_error("invalid tag value");
  const int wire = static_cast<int>(v & 7);
  const auto number = static_cast<std::uint32_t>(v >> 3);
  if (number == 0) return parse_error("invalid tag value: 0");
  if (wire == 6 || wire == 7) return parse_error("invalid wire type");
  return Tag{number, wire};
}

// Skips the value of a field whose tag was just read; groups are skipped to
// their matching end, one level deeper each.
Status skip_value(Reader& r, Tag tag, int depth) {
  std::uint64_t v;
  std::span<const std::uint8_t> b;
  switch (tag.wire) {
    case kWireVarint:
      if (!r.varint(v)) return parse_error("invalid varint");
      return Ok{};
    case kWireFixed64:
      if (!r.skip(8)) return parse_error("buffer underflow");
      return Ok{};
    case kWireLen:
      if (!r.bytes(b)) return parse_error("buffer underflow");
      return Ok{};
    case kWireFixed32:
      if (!r.skip(4)) return parse_error("buffer underflow");
      return Ok{};
    case kWireStartGroup:
      if (depth + 1 > kMaxDepth) return parse_error("recursion limit reached");
      for (;;) {
        if (r.done()) return parse_error("unexpected end of group");
        auto inner = read_tag(r);
        if (!inner) return std::move(inner).error();
        if (inner->wire == kWireEndGroup) {
          if (inner->number != tag.number) return parse_error("unexpected end group tag");
          return Ok{};
        }
        auto s = skip_value(r, *inner, depth + 1);
        if (!s) return s;
      }
    default:
      return parse_error("unexpected end group tag");
  }
}

// Reads the fields of one message. `known` handles a field it recognises
// (returning true) or declines it; declined fields are kept as unknown.
template <typename Known>
Status read_message(std::span<const std::uint8_t> data, int depth, Bytes& unknown, Known&& known) {
  if (depth > kMaxDepth) return parse_error("recursion limit reached");
  Reader r(data);
  while (!r.done()) {
    const std::size_t start = r.pos();
    auto tag = read_tag(r);
    if (!tag) return std::move(tag).error();
    auto handled = known(r, *tag);
    if (!handled) return std::move(handled).error();
    if (handled.value()) continue;
    auto s = skip_value(r, *tag, depth);
    if (!s) return s;
    auto raw = r.slice(start, r.pos());
    unknown.insert(unknown.end(), raw.begin(), raw.end());
  }
  return Ok{};
}

Result<std::int32_t> read_i32(Reader& r) {
  std::uint64_t v;
  if (!r.varint(v)) return parse_error("invalid varint");
  const auto s = static_cast<std::int64_t>(v);
  if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max())
    return parse_error("int32 value out of range");
  return static_cast<std::int32_t>(s);
}

Result<std::string> read_string(Reader& r) {
  std::span<const std::uint8_t> b;
  if (!r.bytes(b)) return parse_error("buffer underflow");
  std::string s(b.begin(), b.end());
  if (!zel::config::is_valid_utf8(s))
    return parse_error("invalid string value: data is not UTF-8 encoded");
  return s;
}

Result<Bytes> read_bytes(Reader& r) {
  std::span<const std::uint8_t> b;
  if (!r.bytes(b)) return parse_error("buffer underflow");
  return Bytes(b.begin(), b.end());
}

Result<Int64Holder> parse_holder(std::span<const std::uint8_t> data, int depth) {
  Int64Holder m;
  auto s = read_message(data, depth, m.unknown_fields, [&](Reader& r, Tag t) -> Result<bool> {
    if (t.number == 1 && t.wire == kWireVarint) {
      std::uint64_t v;
      if (!r.varint(v)) return parse_error("invalid varint");
      m.value = static_cast<std::int64_t>(v);
      return true;
    }
    return false;
  });
  if (!s) return std::move(s).error();
  return m;
}

Result<ServerListUpdate> parse_update(std::span<const std::uint8_t> data, int depth) {
  ServerListUpdate m;
  auto s = read_message(data, depth, m.unknown_fields, [&](Reader& r, Tag t) -> Result<bool> {
    if (t.number == 1 && t.wire == kWireVarint) {
      auto v = read_i32(r);
      if (!v) return std::move(v).error();
      m.serial = *v;
      return true;
    }
    if (t.number == 2 && t.wire == kWireLen) {
      auto v = read_string(r);
      if (!v) return std::move(v).error();
      m.servers.push_back(std::move(*v));
      return true;
    }
    return false;
  });
  if (!s) return std::move(s).error();
  return m;
}

Result<NatTestRequest> parse_request(std::span<const std::uint8_t> data, int depth) {
  NatTestRequest m;
  auto s = read_message(data, depth, m.unknown_fields, [&](Reader& r, Tag t) -> Result<bool> {
    if (t.number == 1 && t.wire == kWireVarint) {
      auto v = read_i32(r);
      if (!v) return std::move(v).error();
      m.serial = *v;
      return true;
    }
    return false;
  });
  if (!s) return std::move(s).error();
  return m;
}

Result<NatTestResponse> parse_response(std::span<const std::uint8_t> data, int depth) {
  NatTestResponse m;
  auto s = read_message(data, depth, m.unknown_fields, [&](Reader& r, Tag t) -> Result<bool> {
    if (t.number == 1 && t.wire == kWireVarint) {
      auto v = read_i32(r);
      if (!v) return std::move(v).error();
      m.port = *v;
      return true;
    }
    if (t.number == 2 && t.wire == kWireLen) {
      std::span<const std::uint8_t> b;
      if (!r.bytes(b)) return parse_error("buffer underflow");
      auto u = parse_update(b, depth + 1);
      if (!u) return std::move(u).error();
      m.update = std::move(*u);  // a second occurrence replaces the first
      return true;
    }
    return false;
  });
  if (!s) return std::move(s).error();
  return m;
}

int wire_of(T type) {
  switch (type) {
    case T::I32:
    case T::I64:
    case T::Bool:
      return kWireVarint;
    default:
      return kWireLen;
  }
}

// A singular field outside a one-of that holds its default is the same as
// an unset one; it is not kept, so that equal messages compare equal.
bool is_plain_default(const FieldSpec& f, const FieldValue& v) {
  if (f.oneof != 0) return false;
  return std::visit(
      [](const auto& x) {
        using V = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<V, Int64Holder>) {
          return false;
        } else if constexpr (std::is_same_v<V, bool>) {
          return !x;
        } else if constexpr (std::is_arithmetic_v<V>) {
          return x == 0;
        } else {
          return x.empty();
        }
      },
      v);
}

void clear_oneof_partner(const KindSpec& kind, const FieldSpec& f, OpaqueMessage& m) {
  if (f.oneof == 0) return;
  for (const auto& other : kind.fields)
    if (other.oneof == f.oneof && other.number != f.number) m.fields.erase(other.number);
}

Result<OpaqueMessage> parse_opaque(const KindSpec& kind, std::span<const std::uint8_t> data,
                                   int depth) {
  OpaqueMessage m;
  m.kind = kind.kind;
  auto s = read_message(data, depth, m.unknown_fields, [&](Reader& r, Tag t) -> Result<bool> {
    const FieldSpec* f = find_field(kind, t.number);
    if (!f || wire_of(f->type) != t.wire) return false;
    FieldValue value;
    switch (f->type) {
      case T::I32: {
        auto v = read_i32(r);
        if (!v) return std::move(v).error();
        value = *v;
        break;
      }
      case T::I64: {
        std::uint64_t v;
        if (!r.varint(v)) return parse_error("invalid varint");
        value = static_cast<std::int64_t>(v);
        break;
      }
      case T::Bool: {
        std::uint64_t v;
        if (!r.varint(v)) return parse_error("invalid varint");
        value = v != 0;
        break;
      }
      case T::Str: {
        auto v = read_string(r);
        if (!v) return std::move(v).error();
        value = std::move(*v);
        break;
      }
      case T::Byt: {
        auto v = read_bytes(r);
        if (!v) return std::move(v).error();
        value = std::move(*v);
        break;
      }
      case T::Holder: {
        std::span<const std::uint8_t> b;
        if (!r.bytes(b)) return parse_error("buffer underflow");
        auto h = parse_holder(b, depth + 1);
        if (!h) return std::move(h).error();
        value = std::move(*h);
        break;
      }
      case T::RepStr: {
        auto v = read_string(r);
        if (!v) return std::move(v).error();
        auto& list = m.fields.try_emplace(t.number, std::vector<std::string>{}).first->second;
        std::get<std::vector<std::string>>(list).push_back(std::move(*v));
        return true;
      }
      case T::RepByt: {
        auto v = read_bytes(r);
        if (!v) return std::move(v).error();
        auto& list = m.fields.try_emplace(t.number, std::vector<Bytes>{}).first->second;
        std::get<std::vector<Bytes>>(list).push_back(std::move(*v));
        return true;
      }
    }
    clear_oneof_partner(kind, *f, m);
    if (is_plain_default(*f, value)) {
      m.fields.erase(t.number);
    } else {
      m.fields.insert_or_assign(t.number, std::move(value));
    }
    return true;
  });
  if (!s) return std::move(s).error();
  return m;
}

}  // namespace

bool OpaqueMessage::set(std::uint32_t field, FieldValue value) {
  const KindSpec* k = find_kind(kind);
  if (!k) return false;
  const FieldSpec* f = find_field(*k, field);
  if (!f || !value_matches(f->type, value)) return false;
  clear_oneof_partner(*k, *f, *this);
  if (is_plain_default(*f, value)) {
    fields.erase(field);
  } else {
    fields.insert_or_assign(field, std::move(value));
  }
  return true;
}

std::uint32_t RendezvousPacket::member_field() const {
  return std::visit(
      [](const auto& m) -> std::uint32_t {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<M, OpaqueMessage>) {
          return m.kind;
        } else {
          return M::kField;
        }
      },
      member);
}

RendezvousPacket RendezvousPacket::nat_test_request(std::int32_t serial) {
  RendezvousPacket p;
  p.member = NatTestRequest{serial, {}};
  return p;
}

std::optional<RendezvousPacket> RendezvousPacket::opaque(std::uint32_t kind) {
  if (!find_kind(kind)) return std::nullopt;
  RendezvousPacket p;
  p.member = OpaqueMessage{kind, {}, {}};
  return p;
}

Result<Bytes> proto_message_write(const RendezvousPacket& packet) {
  Bytes out;
  const std::uint32_t field = packet.member_field();
  if (field != 0) {
    Bytes inner;
    if (const auto* m = std::get_if<OpaqueMessage>(&packet.member)) {
      auto r = encode_opaque(*m);
      if (!r) return std::move(r).error();
      inner = std::move(*r);
    } else if (const auto* u = std::get_if<ServerListUpdate>(&packet.member)) {
      inner = encode_update(*u);
    } else if (const auto* q = std::get_if<NatTestRequest>(&packet.member)) {
      inner = encode_request(*q);
    } else {
      inner = encode_response(std::get<NatTestResponse>(packet.member));
    }
    put_len(out, field, inner);
  }
  append(out, packet.unknown_fields);
  out.shrink_to_fit();
  return out;
}

Result<RendezvousPacket> proto_message_parse(std::span<const std::uint8_t> payload) {
  RendezvousPacket p;
  auto s = read_message(payload, 0, p.unknown_fields, [&](Reader& r, Tag t) -> Result<bool> {
    if (t.number < 6 || t.number > 26 || t.wire != kWireLen) return false;
    std::span<const std::uint8_t> b;
    if (!r.bytes(b)) return parse_error("buffer underflow");
    // The last member read is the one that is set; earlier ones are dropped.
    switch (t.number) {
      case ServerListUpdate::kField: {
        auto m = parse_update(b, 1);
        if (!m) return std::move(m).error();
        p.member = std::move(*m);
        return true;
      }
      case NatTestRequest::kField: {
        auto m = parse_request(b, 1);
        if (!m) return std::move(m).error();
        p.member = std::move(*m);
        return true;
      }
      case NatTestResponse::kField: {
        auto m = parse_response(b, 1);
        if (!m) return std::move(m).error();
        p.member = std::move(*m);
        return true;
      }
      default: {
        auto m = parse_opaque(*find_kind(t.number), b, 1);
        if (!m) return std::move(m).error();
        p.member = std::move(*m);
        return true;
      }
    }
  });
  if (!s) return std::move(s).error();
  return p;
}

std::optional<std::string_view> nat_type_name(std::int32_t value) {
  switch (value) {
    case 0:
      return "UNKNOWN_NAT";
    case 1:
      return "ASYMMETRIC";
    case 2:
      return "SYMMETRIC";
    default:
      return std::nullopt;
  }
}

}  // namespace zel::transport
