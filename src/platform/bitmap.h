// A small stand-in for GDI bitmaps: a handle to 32-bit pixels that its maker owns and frees with
// DeleteObject, the display's colour depth, and the read of a bitmap's pixels in the
// device-independent layout (bottom-up rows padded to 4 bytes, colour table for 1, 4, 8 bits).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wintypes.h"

struct BitmapObject {
  int width = 0;
  int height = 0;
  std::vector<BYTE> pixels;  // top-down rows of blue, green, red, unused; width * 4 bytes a row
};
using HBITMAP = BitmapObject*;

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

// A new bitmap of width x height (both above 0) holding a copy of the top-down blue-green-red-x
// pixels, or black when pixels is null. Null for a size that is not positive.
HBITMAP CreateBitmap32(int width, int height, const void* pixels);
// Frees a bitmap; FALSE for null.
BOOL DeleteObject(HBITMAP bitmap);
// Width and height of a bitmap; FALSE for null.
BOOL GetBitmapSize(HBITMAP bitmap, int* width, int* height);

// Bits per pixel times planes of the display. 32 unless a test set another with
// SetDisplayColorDepth (0 restores 32).
int GetDisplayColorDepth();
void SetDisplayColorDepth(int bits);

// The pixels of bitmap at bitCount 1, 4, 8 or 24: rows bottom-up, each padded to a multiple of
// 4 bytes, into pixelsOut (room for the whole image); for 1, 4 and 8 bits the colour table
// (2^bitCount entries) into tableOut, and each pixel is the index of the nearest table entry.
// Returns the number of rows read, 0 on failure (null bitmap, other bit counts).
int GetBitmapDIBits(HBITMAP bitmap, int bitCount, RGBQUAD* tableOut, BYTE* pixelsOut);
