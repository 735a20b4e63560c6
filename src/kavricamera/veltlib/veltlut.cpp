/*
 * Loads, extracts and samples lens lookup maps stored as eight 16-bit planes. readLUTFolder
 * decodes the eight PNG files into a LUTPlanes. Its pointers() feed lutCoordinatesAt for one
 * sample, or lutCoordinatesBilinear, which goes through lutSamplePosition, sampleLUTBilinear and
 * fetchLUTTexel for an interpolated one. extractLUTFromMediaFile copies a media file's embedded
 * table entries into the folder as .part files, renames them into place, and clears the folder's
 * planes on failure. kPlaneFiles names the planes by index, and kTableOrder maps each table entry
 * to its plane.
 */
#include "kavricamera/veltlib/veltlut.h"

#include <sys/types.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kavricamera/veltlib/pngfile.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace {

constexpr int kRepeat = 0x2901;  // GL_REPEAT

const char* const kPlaneFiles[kLUTPlaneCount] = {"l_x_int.png", "l_x_min.png", "l_y_int.png", "l_y_min.png",
                                                  "r_x_int.png", "r_x_min.png", "r_y_int.png", "r_y_min.png"};

// Order of the embedded table's entries, as indices into kPlaneFiles.
const int kTableOrder[kLUTPlaneCount] = {kLUT_RXInt, kLUT_RXMin, kLUT_RYInt, kLUT_RYMin,
                                         kLUT_LXInt, kLUT_LXMin, kLUT_LYInt, kLUT_LYMin};

std::string planePath(const char* dir, int plane) { return platform::PathJoin(std::string(dir), kPlaneFiles[plane]); }

}  // namespace

// An index outside 0 to kLUTPlaneCount - 1 gives an empty name instead of reading past
// kPlaneFiles.
const char* lutPlaneFileName(int plane) { return plane >= 0 && plane < kLUTPlaneCount ? kPlaneFiles[plane] : ""; }

std::array<const std::uint16_t*, kLUTPlaneCount> LUTPlanes::pointers() const {
  std::array<const std::uint16_t*, kLUTPlaneCount> p{};
  for (int i = 0; i < kLUTPlaneCount; ++i) p[i] = planes[i].empty() ? nullptr : planes[i].data();
  return p;
}

bool readLUTFolder(const char* lutDir, LUTPlanes* out) {
  if (!lutDir || !out) return false;
  // Decoding into a local and moving it at the end is what leaves out untouched on every failure.
  LUTPlanes loaded;
  for (int p = 0; p < kLUTPlaneCount; ++p) {
    const std::string path = planePath(lutDir, p);
    PNGPixelData data;
    if (readPNGFile(path.c_str(), &data) != 0) {
      platform::Trace("lookup map: cannot read %s\n", path.c_str());
      return false;
    }
    const bool firstPlane = p == 0;
    // At least 2 x 2 keeps the extents W - 1 and H - 1, which lutCoordinatesBilinear wraps and
    // clamps by, at 1 or more. The first plane fixes the size that the other seven must match.
    bool ok = data.channels == 1 && data.bitDepth == 16 && data.width >= 2 && data.height >= 2;
    if (ok && !firstPlane) ok = data.width == loaded.width && data.height == loaded.height;
    if (!ok) {
      platform::Trace("lookup map: %s is not a 16-bit grey plane of the map's size\n", path.c_str());
      free(data.pixels);
      return false;
    }
    if (firstPlane) {
      loaded.width = data.width;
      loaded.height = data.height;
    }
    const std::size_t count = static_cast<std::size_t>(data.width) * data.height;
    auto& plane = loaded.planes[p];
    plane.resize(count);
    const auto* bytes = static_cast<const unsigned char*>(data.pixels);
    // The first byte of each pair is taken as the high byte, so bytes 0x01, 0x2C become 300.
    for (std::size_t i = 0; i < count; ++i) plane[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    free(data.pixels);
  }
  *out = std::move(loaded);
  return true;
}

LUTSamplePos lutSamplePosition(float u, float v, float extentX, float extentY) {
  LUTSamplePos pos;
  // floor rather than a cast keeps the fraction in [0, 1) for negative positions. For example, u =
  // -0.05 with extent 10 gives x = -0.5, x0 = -1 and fx = 0.5.
  const float x = u * extentX, y = v * extentY;
  pos.x0 = static_cast<int>(std::floor(x));
  pos.y0 = static_cast<int>(std::floor(y));
  pos.fx = x - pos.x0;
  pos.fy = y - pos.y0;
  return pos;
}

std::uint16_t fetchLUTTexel(const std::uint16_t* plane, float extentX, float extentY, int rowStride, int x, int y,
                            int wrapS, int wrapT) {
  // C++ remainders keep the sign of x, hence the extra + ex. With ex = 10, x = -1 repeats to 9 and
  // x = 10 repeats to 0, while clamping gives 0 and 9.
  const int ex = static_cast<int>(extentX), ey = static_cast<int>(extentY);
  if (x < 0) {
    x = wrapS == kRepeat ? ((x % ex) + ex) % ex : 0;
  } else if (x >= ex) {
    x = wrapS == kRepeat ? x % ex : ex - 1;
  }
  if (y < 0) {
    y = wrapT == kRepeat ? ((y % ey) + ey) % ey : 0;
  } else if (y >= ey) {
    y = wrapT == kRepeat ? y % ey : ey - 1;
  }
  return plane[static_cast<std::size_t>(y) * rowStride + x];
}

float sampleLUTBilinear(const std::uint16_t* plane, float extentX, float extentY, int rowStride,
                        const LUTSamplePos& pos, int wrapS, int wrapT) {
  auto s = [&](int x, int y) {
    return static_cast<float>(fetchLUTTexel(plane, extentX, extentY, rowStride, x, y, wrapS, wrapT));
  };
  const int x0 = pos.x0, y0 = pos.y0;
  const float fx = pos.fx, fy = pos.fy;
  // Blends the two columns within rows y0 + 1 and y0 by fx, then blends the rows by fy. With fx =
  // 0.25 and fy = 0, the result is 0.75 of (x0, y0) plus 0.25 of (x0 + 1, y0).
  return (s(x0 + 1, y0 + 1) * fx + s(x0, y0 + 1) * (1 - fx)) * fy + (s(x0 + 1, y0) * fx + s(x0, y0) * (1 - fx)) * (1 - fy);
}

void lutCoordinatesAt(const std::uint16_t* const planes[kLUTPlaneCount], std::size_t i, float leftWidth,
                      float leftHeight, float rightWidth, float rightHeight, float out[4]) {
  // The whole-pixel plane plus the other plane in thousandths, so samples 512 and 250 give 512.25.
  auto coord = [&](int whole, int thousandths) {
    return static_cast<float>(planes[whole][i]) + static_cast<float>(planes[thousandths][i]) / 1000.0f;
  };
  const float lx = coord(kLUT_LXInt, kLUT_LXMin);
  // Measured from the bottom: height 1080 and coordinate 80.5 give 999.5, so out[1] is about
  // 0.9255.
  const float ly = leftHeight - coord(kLUT_LYInt, kLUT_LYMin);
  const float rx = coord(kLUT_RXInt, kLUT_RXMin);
  const float ry = rightHeight - coord(kLUT_RYInt, kLUT_RYMin);
  out[0] = lx / leftWidth;
  out[1] = ly / leftHeight;
  out[2] = rx / rightWidth;
  out[3] = ry / rightHeight;
}

void lutCoordinatesBilinear(const std::uint16_t* const planes[kLUTPlaneCount], int width, int height, float u, float v,
                            float leftWidth, float leftHeight, float rightWidth, float rightHeight, float out[4]) {
  const float ex = static_cast<float>(width - 1), ey = static_cast<float>(height - 1);
  // v is flipped because row r holds v = 1 - r / (H - 1). With width 11, u = 0.5 lands on column
  // 5.
  const LUTSamplePos pos = lutSamplePosition(u, 1.0f - v, ex, ey);
  constexpr int kClamp = 0x812F;  // GL_CLAMP_TO_EDGE
  float s[kLUTPlaneCount];
  // Blending the whole and thousandths planes separately and combining afterwards equals blending
  // the combined values, since both steps are linear.
  for (int p = 0; p < kLUTPlaneCount; ++p) s[p] = sampleLUTBilinear(planes[p], ex, ey, width, pos, kRepeat, kClamp);
  const float lx = s[kLUT_LXInt] + s[kLUT_LXMin] / 1000.0f;
  const float ly = leftHeight - (s[kLUT_LYInt] + s[kLUT_LYMin] / 1000.0f);
  const float rx = s[kLUT_RXInt] + s[kLUT_RXMin] / 1000.0f;
  const float ry = rightHeight - (s[kLUT_RYInt] + s[kLUT_RYMin] / 1000.0f);
  out[0] = lx / leftWidth;
  out[1] = ly / leftHeight;
  out[2] = rx / rightWidth;
  out[3] = ry / rightHeight;
}

namespace {

// Removes the eight plane files (and leftovers of an interrupted extraction) from the folder.
void removePlanes(const char* lutDir) {
  for (int p = 0; p < kLUTPlaneCount; ++p) {
    const std::string path = planePath(lutDir, p);
    std::remove(path.c_str());
    std::remove((path + ".part").c_str());
  }
}

bool readAt(FILE* f, std::uint64_t offset, void* buffer, std::size_t length) {
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return length == 0 || std::fread(buffer, 1, length, f) == length;
}

std::uint32_t le32(const unsigned char* p) {
  // Byte 3 is widened before the shift by 24, so a value of 128 or more is not shifted into the
  // sign bit of int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool extractLUTFromMediaFile(const char* lutDir, const char* mediaPath, std::uint32_t tableOffset) {
  if (!lutDir || !mediaPath) return false;
  FILE* media = std::fopen(mediaPath, "rb");
  if (!media) {
    platform::Trace("lookup map: cannot open %s\n", mediaPath);
    removePlanes(lutDir);
    return false;
  }

  bool ok = fseeko(media, 0, SEEK_END) == 0;
  const off_t end = ok ? ftello(media) : -1;
  // An empty file, or a failed seek or tell, leaves fileSize at 0, which no table fits.
  const std::uint64_t fileSize = end > 0 ? static_cast<std::uint64_t>(end) : 0;

  // The table and every entry it names must lie inside the file.
  unsigned char table[64];
  std::uint32_t offsets[kLUTPlaneCount] = {}, lengths[kLUTPlaneCount] = {};
  std::uint32_t largest = 0;
  ok = ok && static_cast<std::uint64_t>(tableOffset) + sizeof table <= fileSize &&
       readAt(media, tableOffset, table, sizeof table);
  for (int e = 0; ok && e < kLUTPlaneCount; ++e) {
    offsets[e] = le32(table + 8 * e);
    lengths[e] = le32(table + 8 * e + 4);
    // Sums are formed in 64 bits so they cannot wrap. For example, tableOffset 1000 with an entry
    // at 64 of length 200 covers bytes 1064 to 1263 and needs a file of at least 1264 bytes.
    const std::uint64_t start = static_cast<std::uint64_t>(tableOffset) + offsets[e];
    ok = lengths[e] <= kMaxLUTPlaneBytes && start + lengths[e] <= fileSize;
    if (lengths[e] > largest) largest = lengths[e];
  }
  if (!ok) {
    platform::Trace("lookup map: the table at %u of %s does not fit the file\n", tableOffset, mediaPath);
    std::fclose(media);
    removePlanes(lutDir);
    return false;
  }

  std::vector<unsigned char> buffer(largest);
  for (int e = 0; ok && e < kLUTPlaneCount; ++e) {
    // Entry e is written under the plane that kTableOrder names, so entry 0 becomes
    // r_x_int.png.part. Every entry is read through the one buffer sized to the largest length.
    const std::string part = planePath(lutDir, kTableOrder[e]) + ".part";
    ok = readAt(media, static_cast<std::uint64_t>(tableOffset) + offsets[e], buffer.data(), lengths[e]);
    FILE* out = ok ? std::fopen(part.c_str(), "wb") : nullptr;
    ok = out != nullptr;
    if (ok && lengths[e] > 0) ok = std::fwrite(buffer.data(), 1, lengths[e], out) == lengths[e];
    // A close that fails also fails the extraction, since buffered data is written out then.
    if (out && std::fclose(out) != 0) ok = false;
  }
  std::fclose(media);

  // Renaming starts only once all eight .part files exist. If one rename fails, removePlanes
  // deletes the renamed planes and the leftover .part files alike.
  for (int p = 0; ok && p < kLUTPlaneCount; ++p) {
    const std::string path = planePath(lutDir, p);
    ok = std::rename((path + ".part").c_str(), path.c_str()) == 0;
  }
  if (!ok) {
    platform::Trace("lookup map: extracting from %s into %s failed\n", mediaPath, lutDir);
    removePlanes(lutDir);
  }
  return ok;
}

bool clearCachedLUTFile(const char* lutDir) {
  if (!lutDir) return false;
  const std::string path = platform::PathJoin(std::string(lutDir), "lut.png");
  // A failed remove still counts as success when the file cannot be opened either, and fails only
  // when the file is still there to open.
  if (std::remove(path.c_str()) == 0) return true;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return true;  // nothing to delete
  std::fclose(f);
  return false;
}
