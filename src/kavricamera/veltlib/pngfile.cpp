/*
 * Reads PNG files into packed pixel buffers, uploads them as GL textures, and writes bottom-up
 * RGBA buffers as PNG files. Reading and writing each keep their resources in a state struct. The
 * public function creates the libpng structures and the file. A helper then does the work that
 * libpng may abandon through longjmp, and the public function releases everything in one place,
 * whatever the helper returned. Writing goes to a temporary file beside the target, which is
 * renamed into place only after every step has succeeded.
 */
#include "kavricamera/veltlib/pngfile.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/types.h>

#include "kavricamera/veltlib/glprogram.h"
#include "platform/files.h"
#include "platform/tempfiles.h"

namespace {

// Everything a read holds, so that the error return can undo it in one place.
struct ReadState {
  FILE* file = nullptr;
  std::uint64_t fileSize = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  void* pixels = nullptr;
  png_bytepp rows = nullptr;
};

// Releases everything except pixels, which decode either hands to the caller or frees itself; each
// pointer is nulled, so a repeated call does nothing.
void finishRead(ReadState* s) {
  if (s->png) png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
  s->png = nullptr;
  s->info = nullptr;
  free(s->rows);
  s->rows = nullptr;
  if (s->file) fclose(s->file);
  s->file = nullptr;
}

// Deflate expands its input at most 1032 times; a header promising more pixel data than the
// file could hold is refused before anything is allocated for it.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// The part of reading that libpng may leave through longjmp; kept free of C++ objects.
int decode(ReadState* s, PNGPixelData* out) {
  // A libpng error longjmps back here with a nonzero value; the pixel buffer is freed here and the
  // row table later by finishRead, so the caller gets 1 and no buffer.
  if (setjmp(png_jmpbuf(s->png))) {
    free(s->pixels);
    s->pixels = nullptr;
    return 1;
  }
  png_init_io(s->png, s->file);
  png_read_info(s->png, s->info);
  {
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(png_get_image_width(s->png, s->info)) * png_get_image_height(s->png, s->info);
    const std::uint64_t bitsPerPixel =
        static_cast<std::uint64_t>(png_get_channels(s->png, s->info)) * png_get_bit_depth(s->png, s->info);
    // This checks the raw header before expansion. For example, 1000 x 1000 RGBA at 8 bits is 32
    // bits per pixel, so a 1024-byte file allows 1024 * 1032 * 8 / 32 = 264192 pixels and the
    // million are refused. A file size of 0 refuses every image, and zero bits per pixel is
    // refused before it can divide.
    if (bitsPerPixel == 0 || pixels > s->fileSize * kMaxDeflateRatio * 8 / bitsPerPixel) return 1;
  }
  // Palette, low-depth grey and tRNS transparency are expanded, and all interlace passes are read
  // in one png_read_image; png_read_update_info makes the getters below report that expanded
  // layout.
  png_set_expand(s->png);
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);

  const int colorType = png_get_color_type(s->png, s->info);
  const int channels = png_get_channels(s->png, s->info);
  const int bitDepth = png_get_bit_depth(s->png, s->info);
  const png_uint_32 width = png_get_image_width(s->png, s->info);
  const png_uint_32 height = png_get_image_height(s->png, s->info);

  int hasAlpha;
  // Only 1, 3 or 4 samples per pixel pass; two-channel grey with alpha reaches the last branch and
  // fails.
  if (channels == 4 || colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
    hasAlpha = 1;
  } else if (channels == 3 || colorType == PNG_COLOR_TYPE_RGB) {
    hasAlpha = 0;
  } else if (channels == 1 || colorType == PNG_COLOR_TYPE_GRAY) {
    hasAlpha = 0;
  } else {
    return 1;
  }
  if (bitDepth != 8 && bitDepth != 16) return 1;
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) return 1;

  // For example, 640 RGB pixels at 16 bits take 640 * 3 * 2 = 3840 bytes; libpng's own row size
  // must match, so rows are packed with no padding.
  const size_t rowBytes = static_cast<size_t>(width) * channels * (bitDepth / 8);
  if (png_get_rowbytes(s->png, s->info) != rowBytes) return 1;
  if (rowBytes != 0 && height > SIZE_MAX / rowBytes) return 1;
  s->pixels = malloc(rowBytes * height);
  s->rows = static_cast<png_bytepp>(malloc(sizeof(png_bytep) * height));
  if (!s->pixels || !s->rows) {
    printf("错误(png):无法分配足够的内存供存储数据!\n");
    free(s->pixels);
    s->pixels = nullptr;
    return 1;
  }
  auto* dst = static_cast<unsigned char*>(s->pixels);
  for (png_uint_32 y = 0; y < height; ++y) s->rows[y] = dst + rowBytes * y;
  png_read_image(s->png, s->rows);
  png_read_end(s->png, s->info);

  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->bitDepth = bitDepth;
  out->channels = channels;
  out->hasAlpha = hasAlpha;
  // Ownership passes to out; nulling s->pixels keeps the buffer out of any later cleanup.
  out->pixels = s->pixels;
  s->pixels = nullptr;
  return 0;
}

}  // namespace

int readPNGFile(const char* path, PNGPixelData* out) {
  if (!path || !out) return -1;
  out->pixels = nullptr;
  ReadState s;
  s.file = fopen(path, "rb");
  if (!s.file) return -1;
  // The file size feeds decode's expansion check; when it cannot be measured it stays 0.
  if (fseeko(s.file, 0, SEEK_END) == 0) {
    const off_t end = ftello(s.file);
    s.fileSize = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  }
  rewind(s.file);

  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    finishRead(&s);
    return 1;
  }

  // Four signature bytes are compared, then the file is rewound so that libpng reads the stream
  // from its start.
  unsigned char signature[4];
  if (fread(signature, 1, sizeof signature, s.file) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    finishRead(&s);
    return 1;
  }
  rewind(s.file);

  PNGPixelData result;
  // decode fills a local result that is copied into out only on success, so out never holds
  // half-set fields.
  const int rc = decode(&s, &result);
  finishRead(&s);
  if (rc == 0) *out = result;
  return rc;
}

int loadPNGTexture(const char* path) {
  PNGPixelData data;
  if (readPNGFile(path, &data) != 0) return -2;

  GLenum format = GL_RGBA;
  GLint internalFormat = data.bitDepth == 16 ? GL_RGBA16 : GL_RGBA8;
  if (data.channels == 3) {
    format = GL_RGB;
    internalFormat = data.bitDepth == 16 ? GL_RGB16 : GL_RGB8;
  } else if (data.channels == 1) {
    format = GL_RED;
    internalFormat = data.bitDepth == 16 ? GL_R16 : GL_R8;
  }
  const GLenum type = data.bitDepth == 16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;

  GLuint texture = 0;
  glGenTextures(1, &texture);
  bindLinearTexture(texture);

  // Rows are packed and 16-bit samples big-endian: say so for this upload only.
  GLint alignment = 4;
  GLint swapBytes = GL_FALSE;
  // The caller's unpack settings are saved and restored around this one upload.
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_UNPACK_SWAP_BYTES, &swapBytes);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const uint16_t probe = 1;
  // The lowest-addressed byte of the value 1 is 1 only on a little-endian host, where GL must swap
  // the file's big-endian 16-bit samples.
  const bool littleEndianHost = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  glPixelStorei(GL_UNPACK_SWAP_BYTES, data.bitDepth == 16 && littleEndianHost ? GL_TRUE : GL_FALSE);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, data.width, data.height, 0, format, type, data.pixels);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, swapBytes);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);

  free(data.pixels);
  return static_cast<int>(texture);
}

namespace {

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  FILE* file = nullptr;
  png_colorp palette = nullptr;
  png_bytepp rows = nullptr;
};

// The part of writing that libpng may leave through longjmp; kept free of C++ objects.
int encode(WriteState* s, const unsigned char* pixels, int width, int height) {
  if (setjmp(png_jmpbuf(s->png))) return -5;
  png_init_io(s->png, s->file);
  png_set_IHDR(s->png, s->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette memory comes from the write structure, so WritePalettePng frees it before
  // destroying that structure.
  s->palette = static_cast<png_colorp>(png_malloc_warn(s->png, PNG_MAX_PALETTE_LENGTH * sizeof(png_color)));
  if (!s->palette) return -4;
  memset(s->palette, 0, PNG_MAX_PALETTE_LENGTH * sizeof(png_color));
  png_set_PLTE(s->png, s->info, s->palette, PNG_MAX_PALETTE_LENGTH);
  png_write_info(s->png, s->info);
  png_set_packing(s->png);

  // File row i comes from buffer row height - 1 - i. With height 3, file rows 0, 1 and 2 read
  // buffer rows 2, 1 and 0.
  const size_t stride = static_cast<size_t>(width) * 4;
  s->rows = static_cast<png_bytepp>(calloc(static_cast<size_t>(height), sizeof(png_bytep)));
  if (!s->rows) return -5;
  for (int i = 0; i < height; ++i)
    s->rows[i] = const_cast<png_bytep>(pixels + stride * static_cast<size_t>(height - 1 - i));
  png_write_image(s->png, s->rows);
  png_write_end(s->png, s->info);
  return 0;
}

}  // namespace

int WritePalettePng(const char* path, const void* rgbaPixels, int width, int height, int bitDepth) {
  if (bitDepth <= 0) bitDepth = 8;
  if (!path || !rgbaPixels || width < 1 || height < 1 || bitDepth != 8) return -5;

  WriteState s;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!s.png) return -1;
  s.info = png_create_info_struct(s.png);
  if (!s.info) {
    png_destroy_write_struct(&s.png, nullptr);
    return -2;
  }
  const std::string tempPath = platform::CreateTempFileBeside(path, "png");
  s.file = tempPath.empty() ? nullptr : fopen(tempPath.c_str(), "wb");
  if (!s.file) {
    if (!tempPath.empty()) platform::RemoveTempFile(tempPath);
    png_destroy_write_struct(&s.png, &s.info);
    return -3;
  }

  int rc = encode(&s, static_cast<const unsigned char*>(rgbaPixels), width, height);
  if (s.palette) png_free(s.png, s.palette);
  png_destroy_write_struct(&s.png, &s.info);
  free(s.rows);
  // A failing fclose can mean buffered bytes never reached the disk, so it counts as a write
  // failure; only a complete file replaces path, and otherwise the temporary file is removed.
  if (fclose(s.file) != 0 && rc == 0) rc = -5;
  if (rc == 0 && !platform::RenameTempFile(tempPath, path)) rc = -3;
  if (rc != 0) platform::RemoveTempFile(tempPath);
  return rc;
}
