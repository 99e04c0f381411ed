// The hardware-codec configuration a client delivers after a check. The
// service does not interpret it: it stores it in the "_hwcodec" file, keeps
// it in memory for the rest of the process and hands it back on request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::runtime {

enum class CodecFormat : std::uint8_t { H264, H265, VP8, VP9, AV1 };

enum class HwDeviceType : std::uint8_t {
  NONE,
  VDPAU,
  CUDA,
  VAAPI,
  DXVA2,
  QSV,
  VIDEOTOOLBOX,
  D3D11VA,
  DRM,
  OPENCL,
  MEDIACODEC,
  VULKAN,
};

struct CodecInfo {
  std::string name;
  std::optional<std::string> mc_name;  // in memory only; never read or written as JSON
  CodecFormat format = CodecFormat::H264;
  std::int32_t priority = 0;
  HwDeviceType hwdevice = HwDeviceType::NONE;
  friend bool operator==(const CodecInfo&, const CodecInfo&) = default;
};

struct HwCodecConfig {
  std::uint64_t signature = 0;
  std::vector<CodecInfo> ram_encode;
  std::vector<CodecInfo> ram_decode;
  friend bool operator==(const HwCodecConfig&, const HwCodecConfig&) = default;
};

// Strict reading: any broken rule fails the whole read.
std::optional<HwCodecConfig> read_hwcodec_config(std::string_view json);
// The file form: two-space indentation, ": " between key and value.
std::string hwcodec_config_file_json(const HwCodecConfig& config);
// The reply form: the same without any white space.
std::string hwcodec_config_reply_json(const HwCodecConfig& config);
std::string hwcodec_config_debug_form(const HwCodecConfig& config);

// Reads the text (the default record when it cannot be read), logs it,
// stores it in the "_hwcodec" file, caches it and marks it received.
void set_hwcodec_config(std::string_view json);
bool hwcodec_config_received();
// The cached record once one was received; nothing before.
std::optional<HwCodecConfig> received_hwcodec_config();

// Tests only: forget what this process received.
void reset_hwcodec_config_for_testing();

}  // namespace zel::runtime
