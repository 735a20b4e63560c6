// PNG file routines on libpng 1.6: read a whole PNG into memory, load one into a GL texture,
// and write an RGBA buffer (bottom-up, as GL reads pixels back) as a PNG file.
//
// The functions share no state and may run on any thread; loadPNGTexture needs the calling
// thread's GL context current.
#pragma once

// One decoded image. The caller owns `pixels` and frees it with free().
struct PNGPixelData {
  int width = 0;
  int height = 0;
  int bitDepth = 0;  // bits per sample after expansion: 8 or 16
  int channels = 0;  // samples per pixel after expansion: 1, 3 or 4
  int hasAlpha = 0;  // 1 for the four-sample layout
  // height rows from the top, each width * channels * (bitDepth / 8) bytes, packed; 16-bit
  // samples stay big-endian as the file stores them.
  void* pixels = nullptr;
};

// Reads the whole file with palette and low-depth grey expanded and transparency turned into
// an alpha channel. Returns 0 on success; -1 when the file cannot be opened; 1 when it is not a
// PNG, is grey with alpha, cannot be decoded or the buffer cannot be allocated. On any result
// other than 0 `out` holds no buffer to free.
int readPNGFile(const char* path, PNGPixelData* out);

// A new GL_TEXTURE_2D holding the image (left bound), linear filtering, repeat wrapping; the
// upload format follows what was read (grey, RGB or RGBA; 8 or 16 bits). Returns the texture
// name, or -2 when the file cannot be read.
int loadPNGTexture(const char* path);

// Writes width x height RGBA pixels (rows of width * 4 bytes, the buffer's last row becoming
// the file's first) as an 8-bit RGBA PNG carrying a zeroed 256-entry suggested palette. A
// bitDepth of 0 or less means 8. The file is written beside its name and renamed into place.
// Returns 0 on success; -1 when libpng's write structure cannot be made; -2 for its info
// structure; -3 when the file cannot be created; -4 when the palette cannot be allocated;
// -5 for arguments it cannot write (no pixels, a size below 1, a bit depth other than 8) or a
// failure while writing (nothing is left at the path then).
int WritePalettePng(const char* path, const void* rgbaPixels, int width, int height, int bitDepth);
