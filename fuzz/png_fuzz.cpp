// The PNG reader behind the lens-plane loader and the filter lookup images.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <zlib.h>

#include "fuzzsupport.h"
#include "kavricamera/veltlib/pngfile.h"
#include "kavricamera/veltlib/veltlut.h"

namespace {

// The input with every whole chunk's CRC made right: libpng refuses a chunk whose CRC is wrong,
// which would stop nearly every mutation at the first check.
std::vector<std::uint8_t> WithChunkCrcs(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  std::size_t at = 8;  // after the signature
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
                                 std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length > bytes.size() - at - 12) break;
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, bytes.data() + at + 4, length + 4));
    std::uint8_t* out = bytes.data() + at + 8 + length;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += std::size_t(length) + 12;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const std::vector<std::uint8_t> fixed = WithChunkCrcs(raw, size);
  const std::uint8_t* data = fixed.data();
  const std::string path = kcfuzz::WriteScratch("in.png", data, size);
  if (path.empty()) return 0;
  PNGPixelData png;
  if (readPNGFile(path.c_str(), &png) == 0) {
    if (png.width <= 0 || png.height <= 0 || !png.pixels) __builtin_trap();
    if (png.bitDepth != 8 && png.bitDepth != 16) __builtin_trap();
    const std::size_t bytes = std::size_t(png.width) * std::size_t(png.height) * std::size_t(png.channels) *
                              std::size_t(png.bitDepth / 8);
    volatile std::uint8_t last = static_cast<std::uint8_t*>(png.pixels)[bytes - 1];
    (void)last;
    std::free(png.pixels);
  }

  // The same file as every plane of a lens-map folder.
  static const std::string dir = kcfuzz::ScratchDir() + "/planes";
  static bool made = [] {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return !ec;
  }();
  if (!made) return 0;
  for (int i = 0; i < kLUTPlaneCount; ++i) {
    const std::string name = std::string("planes/") + lutPlaneFileName(i);
    kcfuzz::WriteScratch(name.c_str(), data, size);
  }
  LUTPlanes planes;
  if (readLUTFolder(dir.c_str(), &planes)) {
    if (planes.width < 2 || planes.height < 2) __builtin_trap();
    for (const auto& p : planes.planes)
      if (p.size() != std::size_t(planes.width) * std::size_t(planes.height)) __builtin_trap();
  }
  return 0;
}
