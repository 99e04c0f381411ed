// Turns the codec record from JSON into typed form and back, and keeps the last one delivered.
// Reading goes from read_hwcodec_config through read_record and read_codecs to read_codec, and a
// nullopt at any level fails the whole record. One FormWriter produces both the file form and the
// reply form. set_hwcodec_config ties these together: it reads, logs, stores the file and then
// updates the shared state that the received functions query.
#define ZEL_LOG_TARGET "scrap::common::hwcodec"

#include "runtime/hwcodec_config.h"

#include <array>
#include <mutex>

#include "config/config_paths.h"
#include "config/record_file.h"
#include "json/reader.h"
#include "json/writer.h"
#include "log/log.h"

namespace zel::runtime {
namespace {

using json::Kind;
using json::Value;

// The position in this table is the enum's numeric value, for reading and for writing. The order
// must match CodecFormat, just as kDeviceNames must match HwDeviceType.
constexpr std::array<std::string_view, 5> kFormatNames = {"H264", "H265", "VP8", "VP9", "AV1"};
constexpr std::array<std::string_view, 12> kDeviceNames = {
    "AV_HWDEVICE_TYPE_NONE",         "AV_HWDEVICE_TYPE_VDPAU",      "AV_HWDEVICE_TYPE_CUDA",
    "AV_HWDEVICE_TYPE_VAAPI",        "AV_HWDEVICE_TYPE_DXVA2",      "AV_HWDEVICE_TYPE_QSV",
    "AV_HWDEVICE_TYPE_VIDEOTOOLBOX", "AV_HWDEVICE_TYPE_D3D11VA",    "AV_HWDEVICE_TYPE_DRM",
    "AV_HWDEVICE_TYPE_OPENCL",       "AV_HWDEVICE_TYPE_MEDIACODEC", "AV_HWDEVICE_TYPE_VULKAN"};

// A name, or an object with that name as its only key and null as its value.
template <typename E, std::size_t N>
std::optional<E> read_enum(const Value& v, const std::array<std::string_view, N>& names) {
  std::string_view name;
  if (v.is_string()) {
    name = v.as_string();
  } else if (v.is_object() && v.as_object().size() == 1 && v.as_object()[0].value.is_null()) {
    name = v.as_object()[0].key;
  } else {
    return std::nullopt;
  }
  // The match is exact, case included. "VP9" and {"VP9":null} both end at index 3, which is
  // CodecFormat::VP9; an unknown name fails.
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// Accepts an array of exactly four values in the order of keys, or an object with those four
// members in any order. Unknown members are ignored. The collected pointers refer into v, so
// nothing is copied until the fields are checked.
std::optional<CodecInfo> read_codec(const Value& v) {
  const Value* fields[4] = {};
  if (v.is_array()) {
    if (v.as_array().size() != 4) return std::nullopt;
    for (int i = 0; i < 4; ++i) fields[i] = &v.as_array()[static_cast<std::size_t>(i)];
  } else if (v.is_object()) {
    constexpr std::string_view keys[4] = {"name", "format", "priority", "hwdevice"};
    for (const auto& member : v.as_object()) {
      for (int i = 0; i < 4; ++i) {
        if (member.key != keys[i]) continue;
        if (fields[i]) return std::nullopt;  // given twice
        fields[i] = &member.value;
      }
    }
    // All four members are required here, while read_record lets its own be missing.
    for (const Value* f : fields)
      if (!f) return std::nullopt;
  } else {
    return std::nullopt;
  }
  CodecInfo info;
  if (!fields[0]->is_string()) return std::nullopt;
  info.name = fields[0]->as_string();
  auto format = read_enum<CodecFormat>(*fields[1], kFormatNames);
  auto priority = fields[2]->integer_as<std::int32_t>();
  auto device = read_enum<HwDeviceType>(*fields[3], kDeviceNames);
  // A priority that is not an integer within 32 bits fails the codec just like an unknown format
  // or device name.
  if (!format || !priority || !device) return std::nullopt;
  info.format = *format;
  info.priority = *priority;
  info.hwdevice = *device;
  return info;
}

std::optional<std::vector<CodecInfo>> read_codecs(const Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<CodecInfo> out;
  for (const Value& element : v.as_array()) {
    auto codec = read_codec(element);
    // One bad element rejects the list, so a caller never gets a partly filled one.
    if (!codec) return std::nullopt;
    out.push_back(std::move(*codec));
  }
  return out;
}

// Each of the three fields may be missing and then keeps its default: {} and [] both give the
// default record, and [5] gives signature 5 with two empty lists. A field that is present must be
// valid, and an array of more than three values fails.
std::optional<HwCodecConfig> read_record(const Value& v) {
  const Value* fields[3] = {};
  if (v.is_array()) {
    if (v.as_array().size() > 3) return std::nullopt;
    for (std::size_t i = 0; i < v.as_array().size(); ++i) fields[i] = &v.as_array()[i];
  } else if (v.is_object()) {
    constexpr std::string_view keys[3] = {"signature", "ram_encode", "ram_decode"};
    for (const auto& member : v.as_object()) {
      for (int i = 0; i < 3; ++i) {
        if (member.key != keys[i]) continue;
        // A repeated member fails the record; neither the first nor the last value wins.
        if (fields[i]) return std::nullopt;
        fields[i] = &member.value;
      }
    }
  } else {
    return std::nullopt;
  }
  HwCodecConfig config;
  if (fields[0]) {
    auto signature = fields[0]->integer_as<std::uint64_t>();
    if (!signature) return std::nullopt;
    config.signature = *signature;
  }
  for (int i = 1; i < 3; ++i) {
    if (!fields[i]) continue;
    auto codecs = read_codecs(*fields[i]);
    if (!codecs) return std::nullopt;
    (i == 1 ? config.ram_encode : config.ram_decode) = std::move(*codecs);
  }
  return config;
}

// Writes the record compact or in the file's indented form.
class FormWriter {
 public:
  explicit FormWriter(bool pretty) : pretty_(pretty) {}

  // Moves the buffer out at the end, so a writer is good for one record only.
  std::string write(const HwCodecConfig& config) {
    open('{');
    member("signature", std::to_string(config.signature), false);
    codecs("ram_encode", config.ram_encode, false);
    codecs("ram_decode", config.ram_decode, true);
    close('}');
    return std::move(out_);
  }

 private:
  void newline() {
    // The one place, besides the space after a colon, where the two forms differ. In compact form
    // it does nothing, so the same calls serve both.
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  void open(char c) {
    out_ += c;
    // Raised before the line break so that the first item is indented one level deeper: at depth 1
    // a line starts with two spaces. close() lowers it first, which lines the bracket up with its
    // opening line.
    ++depth_;
    newline();
  }
  void close(char c) {
    --depth_;
    newline();
    out_ += c;
  }
  void key(std::string_view name) {
    json::Writer::append_string(out_, name);
    out_ += pretty_ ? ": " : ":";
  }
  void end_item(bool last) {
    if (last) return;
    out_ += ',';
    newline();
  }
  // The raw text goes out unchanged, so strings have to pass through quoted() first.
  void member(std::string_view name, const std::string& raw, bool last) {
    key(name);
    out_ += raw;
    end_item(last);
  }
  std::string quoted(std::string_view text) {
    std::string s;
    json::Writer::append_string(s, text);
    return s;
  }
  void codecs(std::string_view name, const std::vector<CodecInfo>& list, bool last) {
    key(name);
    // Handled apart because open() and close() would put line breaks between the brackets in the
    // indented form.
    if (list.empty()) {
      out_ += "[]";
    } else {
      open('[');
      for (std::size_t i = 0; i < list.size(); ++i) {
        const CodecInfo& c = list[i];
        open('{');
        member("name", quoted(c.name), false);
        // The reverse of read_enum: the enum value is the index into the name table.
        member("format", quoted(kFormatNames[static_cast<std::size_t>(c.format)]), false);
        member("priority", std::to_string(c.priority), false);
        member("hwdevice", quoted(kDeviceNames[static_cast<std::size_t>(c.hwdevice)]), true);
        close('}');
        end_item(i + 1 == list.size());
      }
      close(']');
    }
    end_item(last);
  }

  bool pretty_;
  int depth_ = 0;
  std::string out_;
};

// The "_hwcodec" file: one key, "config", holding the file-form JSON.
struct HwcodecFile {
  std::string config;
  void write_toml(config::TomlWriter& writer) const { writer.string("config", config); }
};

// Each mutex guards the field after it. The two are never held at the same time, so there is no
// lock order to keep.
struct State {
  std::mutex config_lock;
  std::optional<HwCodecConfig> config;
  std::mutex received_lock;
  bool received = false;
};

State& state() {
  static State s;
  return s;
}

// Text for the log only; mc_name appears as None or as Some("...") and shows up nowhere else,
// since the JSON forms leave it out.
std::string codec_debug(const CodecInfo& c) {
  return "CodecInfo { name: \"" + c.name +
         "\", mc_name: " + (c.mc_name ? "Some(\"" + *c.mc_name + "\")" : std::string("None")) +
         ", format: " + std::string(kFormatNames[static_cast<std::size_t>(c.format)]) +
         ", priority: " + std::to_string(c.priority) +
         ", hwdevice: " + std::string(kDeviceNames[static_cast<std::size_t>(c.hwdevice)]) + " }";
}

std::string codecs_debug(const std::vector<CodecInfo>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += codec_debug(list[i]);
  }
  return out + "]";
}

}  // namespace

std::optional<HwCodecConfig> read_hwcodec_config(std::string_view text) {
  json::Reader reader(text);
  Value root;
  // finish() has to succeed too, so a valid record followed by other text is not accepted.
  if (!reader.read_value(root) || !reader.finish()) return std::nullopt;
  return read_record(root);
}

std::string hwcodec_config_file_json(const HwCodecConfig& config) {
  return FormWriter(true).write(config);
}

std::string hwcodec_config_reply_json(const HwCodecConfig& config) {
  return FormWriter(false).write(config);
}

std::string hwcodec_config_debug_form(const HwCodecConfig& config) {
  return "HwCodecConfig { signature: " + std::to_string(config.signature) +
         ", ram_encode: " + codecs_debug(config.ram_encode) +
         ", ram_decode: " + codecs_debug(config.ram_decode) + " }";
}

void set_hwcodec_config(std::string_view text) {
  // Unreadable text is not an error: the default record replaces the stored one, and it still
  // counts as received, which stops later checks.
  HwCodecConfig config = read_hwcodec_config(text).value_or(HwCodecConfig{});
  ZLOG_INFO("set hwcodec config");
  ZLOG_DEBUG("{}", hwcodec_config_debug_form(config));
  config::store_record_file("_hwcodec", config::config_file_path("_hwcodec"),
                            HwcodecFile{hwcodec_config_file_json(config)});
  {
    std::lock_guard lock(state().config_lock);
    // Moved only after the log and the file have used it.
    state().config = std::move(config);
  }
  std::lock_guard lock(state().received_lock);
  // Set last, so whoever sees the flag also finds the record in the cache.
  state().received = true;
}

bool hwcodec_config_received() {
  std::lock_guard lock(state().received_lock);
  return state().received;
}

// Checks the flag first, then copies the record under its own lock, so the caller's copy is
// unaffected by a later delivery.
std::optional<HwCodecConfig> received_hwcodec_config() {
  if (!hwcodec_config_received()) return std::nullopt;
  std::lock_guard lock(state().config_lock);
  return state().config;
}

void reset_hwcodec_config_for_testing() {
  {
    std::lock_guard lock(state().config_lock);
    // The record goes before the flag; a reader in between gets the empty cache, which also means
    // nothing received.
    state().config.reset();
  }
  std::lock_guard lock(state().received_lock);
  state().received = false;
}

}  // namespace zel::runtime
