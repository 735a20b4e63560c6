// Building blocks of synthetic camera stills: a JPEG from RGB pixels, the camera's EXIF markers,
// the appended lens block and the gyro block. Test tooling: independent of the application's own
// JPEG and metadata code, so that tests compare the application against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace synthstill {

// Writes a baseline JPEG of width x height RGB pixels (rows top-down) at the quality.
bool WriteJpeg(const std::string& path, const std::uint8_t* rgb, int width, int height, int quality);

// Decodes a JPEG into RGB rows. False when the file is not a readable JPEG.
bool ReadJpeg(const std::string& path, std::vector<std::uint8_t>* rgb, int* width, int* height);

// The EXIF a camera still carries. Unset fields are not written.
struct ExifFields {
  std::optional<std::string> make = std::string("VELT");
  std::optional<std::string> model;
  std::optional<std::string> software;
  std::optional<int> sceneType;                      // UNDEFINED, one byte
  std::optional<int> fileSource;                     // UNDEFINED, one byte
  std::optional<std::vector<std::uint8_t>> userComment;  // raw bytes, type UNDEFINED
  std::optional<std::uint32_t> pixelXDimension;
  std::optional<std::uint32_t> pixelYDimension;
  std::optional<std::string> thumbnailMake;          // Make of the thumbnail directory (IFD1)
  bool thumbnail = false;                            // attach a small JPEG thumbnail (IFD1)
  bool bigEndian = false;                            // TIFF byte order of the EXIF block
};

// Replaces the JPEG's metadata by exactly these EXIF fields. False on any error.
bool WriteExif(const std::string& path, const ExifFields& fields);

// The nine floats of a 3 x 3 matrix (row by row) as the camera's 36-byte little-endian block.
std::vector<std::uint8_t> GyroBlock(const float matrix[9]);

// The names of the eight lens planes in the order of the embedded table.
extern const char* const kTablePlaneNames[8];

// The embedded lens block: the 64-byte table of (offset, length) pairs relative to the block's
// start, followed by the plane files in table order.
std::vector<std::uint8_t> LensBlock(const std::vector<std::vector<std::uint8_t>>& planesInTableOrder);

// Appends block and its length (32-bit little-endian) to the file.
bool AppendLensBlock(const std::string& path, const std::vector<std::uint8_t>& block);

// Reads the eight plane files of a lens-map folder in table order. False when one is missing.
bool ReadLensFolder(const std::string& folder, std::vector<std::vector<std::uint8_t>>* planesInTableOrder);

}  // namespace synthstill
