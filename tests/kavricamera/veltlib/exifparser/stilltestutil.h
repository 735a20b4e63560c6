// Small stills for the metadata tests.
#pragma once

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "stillfile.h"
#include "testsupport.h"

namespace stilltest {

// A small JPEG (a colour gradient) with exactly the given EXIF.
inline std::string MakeStill(const std::filesystem::path& path, const synthstill::ExifFields& fields, int width = 32,
                             int height = 16, bool withExif = true) {
  std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // The guards keep a width or height of 1 from dividing by zero; for width 32, x = 31 gives
      // 255 and x = 16 gives 4080 / 31, truncated to 131.
      p[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = 90;
    }
  // An empty string signals failure; with withExif false the fields are ignored and the file has
  // no EXIF.
  if (!synthstill::WriteJpeg(path.string(), rgb.data(), width, height, 90)) return {};
  if (withExif && !synthstill::WriteExif(path.string(), fields)) return {};
  return path.string();
}

// Every XMP packet of the JPEG's APP1 segments, as stored.
inline std::vector<std::string> XmpPackets(const std::filesystem::path& path) {
  // The explicit length keeps the identifier's trailing NUL, which the segment payload holds in
  // front of the packet.
  static const std::string kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);
  const std::vector<std::uint8_t> b = kctest::ReadFileBytes(path);
  std::vector<std::string> packets;
  // Skips the two-byte start-of-image marker; each segment's big-endian length counts its own two
  // length bytes but not the marker, so the next segment begins at i + 2 + length.
  size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    const int marker = b[i + 1];
    // Scanning ends at start-of-scan or end-of-image, at a length that is too small or runs past
    // the file, or at a byte that is not 0xFF.
    if (marker == 0xDA || marker == 0xD9) break;
    const size_t length = static_cast<size_t>(b[i + 2]) << 8 | b[i + 3];
    if (length < 2 || i + 2 + length > b.size()) break;
    if (marker == 0xE1 && length - 2 >= kXmpId.size() &&
        std::equal(kXmpId.begin(), kXmpId.end(), b.begin() + static_cast<long>(i) + 4)) {
      // The packet is everything after the identifier up to the end of the segment.
      packets.emplace_back(b.begin() + static_cast<long>(i + 4 + kXmpId.size()),
                           b.begin() + static_cast<long>(i + 2 + length));
    }
    i += 2 + length;
  }
  return packets;
}

// The EXIF of a file as Exiv2 reads it.
inline Exiv2::ExifData ReadExif(const std::filesystem::path& path) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  return image->exifData();
}

inline bool HasKey(const Exiv2::ExifData& exif, const char* key) {
  return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
}

inline bool HasThumbnailDirectory(const Exiv2::ExifData& exif) {
  for (const auto& d : exif)
    if (d.groupName() == "Thumbnail") return true;
  return false;
}

}  // namespace stilltest
