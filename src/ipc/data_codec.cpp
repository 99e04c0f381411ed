/*
 * Turns a `Data` variant into JSON text and back. Encoding runs through the `detail::write_value`
 * overloads, and those defined here spell out forms such as the UTF-8 text of a layout key.
 * Decoding lets `detail::read_union` fill a local `Data`, which is handed out once the reader has
 * also confirmed the end of the input. Names come from tables indexed by variant position or enum
 * value, so table order must match declaration order.
 */
#include "ipc/data_codec.h"

#include "ipc/codec_detail.h"

namespace zel::ipc {

// Stringizes each entry of the key list, so an entry's place in that list is the index under which
// `write_value` finds it by `kind`.
#define ZEL_IPC_KEY_NAME(name) #name,
const std::string_view kKeyboardKeyNames[KeyboardKey::kKinds] = {
    ZEL_IPC_KEYBOARD_KEYS(ZEL_IPC_KEY_NAME)};
#undef ZEL_IPC_KEY_NAME

std::string_view data_name(const Data& data) {
  return detail::UnionNames<Data>::names[data.index()];
}

namespace detail {

void write_value(Writer& w, const TextMap& map) {
  w.begin_object();
  for (const auto& [key, value] : map) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
}

void write_value(Writer& w, const KeyboardKey& key) {
  switch (key.kind) {
    case KeyboardKey::Kind::Layout: {
      std::string text;
      char32_t c = key.character;
      if (c < 0x80) {
        text.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        // Two-byte example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        text.push_back(static_cast<char>(0xC0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (c >> 12)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        text.push_back(static_cast<char>(0xF0 | (c >> 18)));
        text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
      w.begin_object();
      w.key("Layout");
      w.string(text);
      w.end_object();
      return;
    }
    case KeyboardKey::Kind::Raw:
      w.begin_object();
      w.key("Raw");
      w.unsigned_integer(key.code);
      w.end_object();
      return;
    default:
      w.string(kKeyboardKeyNames[static_cast<std::size_t>(key.kind)]);
  }
}

void write_value(Writer& w, MouseButton button) {
  w.string(kMouseButtonNames[static_cast<std::size_t>(button)]);
}

void write_value(Writer& w, const ReadOutcome& outcome) {
  w.begin_object();
  if (const auto* ok = std::get_if<ReadOk>(&outcome)) {
    w.key("Ok");
    w.bytes(ok->value);
  } else {
    w.key("Err");
    w.string(std::get<ReadErr>(outcome).value);
  }
  w.end_object();
}

}  // namespace detail

void encode_data_into(const Data& data, std::string& out) {
  json::Writer w(out);
  detail::write_value(w, data);
}

std::string encode_data(const Data& data) {
  std::string out;
  out.reserve(128);
  encode_data_into(data, out);
  return out;
}

std::optional<Data> decode_data(std::string_view bytes, std::string& error) {
  json::Reader reader(bytes);
  Data data;
  // `finish` runs only after a good read; trailing text therefore refuses the message even though
  // `data` is already filled.
  if (detail::read_union(reader, data, false) && reader.finish()) return data;
  error = reader.error();
  return std::nullopt;
}

std::optional<Data> decode_data(std::string_view bytes) {
  std::string error;
  return decode_data(bytes, error);
}

}  // namespace zel::ipc
