// Lens lookup maps: the folder of eight 16-bit planes, the embedded table inside camera media,
// and the CPU side of turning a map into the renderer's two forms (coordinates baked into mesh
// vertices, and a float texture).
//
// A map folder holds "l_x_int.png", "l_x_min.png", "l_y_int.png", "l_y_min.png", "r_x_int.png",
// "r_x_min.png", "r_y_int.png" and "r_y_min.png": W x H unsigned 16-bit samples each. Sample
// (c, r) describes panorama coordinate (c / (W - 1), 1 - r / (H - 1)); a source coordinate is
// int + min / 1000 pixels from the left / top edge of that lens's image.
//
// Nothing here touches GL; every function may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Planes in loading order.
enum LUTPlaneIndex { kLUT_LXInt, kLUT_LXMin, kLUT_LYInt, kLUT_LYMin, kLUT_RXInt, kLUT_RXMin, kLUT_RYInt, kLUT_RYMin };
constexpr int kLUTPlaneCount = 8;
// "l_x_int.png" ... in loading order.
const char* lutPlaneFileName(int plane);

// Eight planes of one size, samples in host order, rows from row 0.
struct LUTPlanes {
  int width = 0;
  int height = 0;
  std::array<std::vector<std::uint16_t>, kLUTPlaneCount> planes;
  std::array<const std::uint16_t*, kLUTPlaneCount> pointers() const;
};

// Reads the eight planes of a folder (joined with '/'). Every plane must be a 16-bit greyscale
// PNG of the first plane's size with W, H >= 2; otherwise false and `out` is left unchanged.
bool readLUTFolder(const char* lutDir, LUTPlanes* out);

// Integer texel and fraction along one axis of a map of the given extents (W - 1, H - 1):
// x0 = floor(u * extentX), fx = u * extentX - x0; the same for v.
struct LUTSamplePos {
  int x0 = 0;
  int y0 = 0;
  float fx = 0;
  float fy = 0;
};
LUTSamplePos lutSamplePosition(float u, float v, float extentX, float extentY);

// One sample with wrapping: with EX = (int)extentX, under GL_REPEAT an index below 0 becomes
// ((x mod EX) + EX) mod EX and one of EX or more x mod EX; otherwise they become 0 and EX - 1.
// The same vertically with EY.
std::uint16_t fetchLUTTexel(const std::uint16_t* plane, float extentX, float extentY, int rowStride, int x, int y,
                            int wrapS, int wrapT);
// Bilinear sample at the position, from the four fetched neighbours.
float sampleLUTBilinear(const std::uint16_t* plane, float extentX, float extentY, int rowStride,
                        const LUTSamplePos& pos, int wrapS, int wrapT);

// The normalised source coordinates of map sample index i: (Lx / leftWidth, Ly / leftHeight,
// Rx / rightWidth, Ry / rightHeight) with the vertical coordinates measured from the bottom.
void lutCoordinatesAt(const std::uint16_t* const planes[kLUTPlaneCount], std::size_t i, float leftWidth,
                      float leftHeight, float rightWidth, float rightHeight, float out[4]);
// The same from bilinear samples of the planes at panorama texture coordinate (u, v): the map is
// periodic horizontally and clamped vertically.
void lutCoordinatesBilinear(const std::uint16_t* const planes[kLUTPlaneCount], int width, int height, float u, float v,
                            float leftWidth, float leftHeight, float rightWidth, float rightHeight, float out[4]);

// Extracts the eight planes of the table at tableOffset of the media file into lutDir.
// The table (64 bytes: eight unsigned 32-bit little-endian (offset, length) pairs, offsets from
// the table's first byte, in the order r_x_int, r_x_min, r_y_int, r_y_min, l_x_int, l_x_min,
// l_y_int, l_y_min) and every entry must lie inside the file, and no entry may be longer than
// kMaxLUTPlaneBytes. The planes are written beside their names and renamed into place only once
// all eight were read and written, so the folder holds this extraction's planes only. On any
// failure nothing is written and the eight plane files are removed from lutDir, so that no
// earlier file's planes can be loaded by mistake. The media file is opened read-only.
bool extractLUTFromMediaFile(const char* lutDir, const char* mediaPath, std::uint32_t tableOffset);
constexpr std::uint32_t kMaxLUTPlaneBytes = 64u << 20;

// Deletes "lut.png" of the folder; false when it existed and could not be deleted.
bool clearCachedLUTFile(const char* lutDir);
