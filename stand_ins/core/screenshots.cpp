// A screenshot taken on the simulated peer: saved as a PNG file of the
// session's shown frame, copied or discarded.
#include "behaviour.h"
#include "sessions.h"

#include <zlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace standin::detail {

namespace {

// Writes the highest byte first, as PNG requires, whatever the byte order of the machine: 13
// becomes 00 00 00 0D.
void putBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The length counts the data alone, while the checksum covers the type and the data, which is why
// the two are joined first. The type must have at least four characters.
void putChunk(std::string& out, const char* type, const std::string& data) {
  putBigEndian(out, static_cast<uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  putBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                static_cast<uInt>(typed.size()))));
}

// 8-bit RGBA, no filter; empty when the image cannot be compressed.
std::string encodePng(const ShownFrame& frame) {
  const auto width = static_cast<std::size_t>(frame.width);
  const auto height = static_cast<std::size_t>(frame.height);
  std::string raw;
  raw.reserve(height * (width * 4 + 1));
  for (std::size_t y = 0; y < height; ++y) {
    // PNG puts a filter type before each row; 0 means the bytes are stored as they are.
    raw.push_back('\0');
    const uint8_t* row = frame.bgra.data() + y * width * 4;
    for (std::size_t x = 0; x < width; ++x) {
      const uint8_t* p = row + x * 4;
      // Swaps blue and red, since the frame is BGRA and PNG wants RGBA: 10, 20, 30, 255 becomes
      // 30, 20, 10, 255.
      raw += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]),
              static_cast<char>(p[3])};
    }
  }
  // The upper limit of the compressed size, so the buffer is large enough. compress then
  // overwrites packedSize with the real size, and the resize below cuts off the unused rest.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
               reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK) {
    return {};
  }
  packed.resize(packedSize);
  std::string header;
  putBigEndian(header, static_cast<uint32_t>(width));
  putBigEndian(header, static_cast<uint32_t>(height));
  header += {8, 6, 0, 0, 0};  // depth, RGBA, deflate, no filter, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", packed);
  putChunk(png, "IEND", std::string());
  return png;
}

// Why the path is refused; empty when it may be written: an absolute path
// of a ".png" file in an existing directory, no ".." step, not a link.
std::string refusal(const std::filesystem::path& path) {
  if (!path.is_absolute()) return "The path is not absolute";
  for (const auto& part : path) {
    if (part == "..") return "The path steps out of its directory";
  }
  std::string extension = path.extension().string();
  // Makes ".PNG" pass as well. The cast matters because tolower is undefined for negative values,
  // which a plain char may hold.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".png") return "The file is not a PNG file";
  std::error_code error;
  // The overload with an error code reports a missing directory as false instead of throwing.
  if (!std::filesystem::is_directory(path.parent_path(), error))
    return "The directory does not exist";
  // symlink_status looks at the link itself, where status would follow it to its target. A path
  // that does not exist yet passes, and an existing regular file is overwritten by save.
  const auto status = std::filesystem::symlink_status(path, error);
  if (std::filesystem::is_symlink(status) || std::filesystem::is_directory(status))
    return "The path is not a file";
  return {};
}

// Answers with an empty string on success and with the reason otherwise. The path is judged first,
// so a bad path is reported even when there is no frame, and no file is opened until the PNG is
// complete.
Reply save(const UuidBytes& id, const std::string& where) {
  const std::filesystem::path path(where);
  if (const std::string why = refusal(path); !why.empty()) return answerWith(why);
  const auto frame = shownFrame(id);
  if (!frame || frame->width <= 0 || frame->height <= 0)
    return answerWith(std::string("No screenshot to save"));
  const std::string png = encodePng(*frame);
  if (png.empty()) return answerWith(std::string("Failed to encode the screenshot"));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  // Closing flushes the buffered bytes, so a failure at that point is also seen by the test below.
  file.close();
  if (!file) return answerWith(std::string("Failed to write ") + where);
  return answerWith(std::string());
}

void install() {
  // "0:" + path saves, "1" copies (the stand-in has no clipboard), "2" discards.
  setBehaviour("session_handle_screenshot", [](const Call& call) {
    const std::string action = call.text("action");
    // Cuts off the two characters of the prefix: "0:/tmp/a.png" saves to "/tmp/a.png".
    if (action.rfind("0:", 0) == 0) return save(call.uuid("sessionId"), action.substr(2));
    if (action == "1" || action == "2") return answerWith(std::string());
    return answerWith(std::string("Unknown screenshot action"));
  });
}

// The reset does nothing, because this module keeps no state between calls.
const ModuleRegistration registration(&install, [] {});

}  // namespace

}  // namespace standin::detail
