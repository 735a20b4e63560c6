/*
 * Keeps bitmaps as heap BitmapObjects addressed by pointer handles, and the display depth in a
 * process-wide atomic. GetBitmapDIBits converts stored pixels to the device-independent layout. It
 * walks source rows bottom-up and copies blue, green and red for 24 bits. For the other depths it
 * maps each pixel through nearest to an entry of the fixed table from paletteFor, packing the
 * indices into bytes high bits first.
 */
#include "platform/bitmap.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_displayDepth{32};

// The table for a depth: black and white; the 16 VGA colours; a 6x6x6 colour cube followed by
// a ramp of 40 greys.
std::vector<RGBQUAD> paletteFor(int bits) {
  std::vector<RGBQUAD> table;
  if (bits == 1) {
    table = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  } else if (bits == 4) {
    static const BYTE vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    for (const auto& c : vga) table.push_back({c[2], c[1], c[0], 0});
  } else if (bits == 8) {
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          table.push_back({static_cast<BYTE>(b * 51), static_cast<BYTE>(g * 51), static_cast<BYTE>(r * 51), 0});
    for (int i = 0; i < 40; ++i) {
      // A rounded ramp from 0 to 255: i = 1 gives 274 / 39 = 7, and i = 39 gives 255. Together
      // with the 216-entry cube, the 8-bit table has 256 entries.
      const BYTE v = static_cast<BYTE>((i * 255 + 19) / 39);
      table.push_back({v, v, v, 0});
    }
  }
  return table;
}

int nearest(const std::vector<RGBQUAD>& table, const BYTE* bgr) {
  int best = 0;
  long bestDist = -1;
  for (size_t i = 0; i < table.size(); ++i) {
    const long db = long(table[i].rgbBlue) - bgr[0];
    const long dg = long(table[i].rgbGreen) - bgr[1];
    const long dr = long(table[i].rgbRed) - bgr[2];
    const long d = db * db + dg * dg + dr * dr;
    // Squared distance with a strict comparison, so ties keep the earliest entry.
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace

HBITMAP CreateBitmap32(int width, int height, const void* pixels) {
  if (width <= 0 || height <= 0) return nullptr;
  auto* bmp = new BitmapObject;
  bmp->width = width;
  bmp->height = height;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  bmp->pixels.assign(bytes, 0);
  if (pixels) std::memcpy(bmp->pixels.data(), pixels, bytes);
  return bmp;
}

BOOL DeleteObject(HBITMAP bitmap) {
  if (!bitmap) return FALSE;
  delete bitmap;
  return TRUE;
}

BOOL GetBitmapSize(HBITMAP bitmap, int* width, int* height) {
  if (!bitmap) return FALSE;
  *width = bitmap->width;
  *height = bitmap->height;
  return TRUE;
}

int GetDisplayColorDepth() { return g_displayDepth.load(); }
// Any value of 0 or below stores 32.
void SetDisplayColorDepth(int bits) { g_displayDepth.store(bits > 0 ? bits : 32); }

int GetBitmapDIBits(HBITMAP bitmap, int bitCount, RGBQUAD* tableOut, BYTE* pixelsOut) {
  if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return 0;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return 0;
  const int w = bitmap->width;
  const int h = bitmap->height;
  // Rows round up to whole 32-bit words. Width 3 at 24 bits uses 9 bytes padded to 12; at 4 bits
  // it uses 2 bytes padded to 4.
  const size_t rowBytes = ((static_cast<size_t>(w) * bitCount + 31) / 32) * 4;
  const std::vector<RGBQUAD> table = paletteFor(bitCount);
  if (!table.empty() && tableOut) std::memcpy(tableOut, table.data(), table.size() * sizeof(RGBQUAD));
  for (int y = 0; y < h; ++y) {
    // Output row y reads source row h - 1 - y, turning the top-down storage bottom-up.
    const BYTE* src = bitmap->pixels.data() + static_cast<size_t>(h - 1 - y) * w * 4;
    BYTE* dst = pixelsOut + static_cast<size_t>(y) * rowBytes;
    // Zeroing first lets indices be ORed in and leaves the padding at 0.
    std::memset(dst, 0, rowBytes);
    for (int x = 0; x < w; ++x) {
      const BYTE* p = src + static_cast<size_t>(x) * 4;
      if (bitCount == 24) {
        dst[x * 3 + 0] = p[0];
        dst[x * 3 + 1] = p[1];
        dst[x * 3 + 2] = p[2];
        continue;
      }
      const int index = nearest(table, p);
      const int bitPos = x * bitCount;
      // The leftmost pixel goes in the high bits. At 4 bits, x = 0 shifts by 4 and x = 1 by 0; at
      // 1 bit, x = 0 shifts by 7.
      const int shift = 8 - bitCount - (bitPos % 8);
      dst[bitPos / 8] = static_cast<BYTE>(dst[bitPos / 8] | (index << shift));
    }
  }
  return h;
}
