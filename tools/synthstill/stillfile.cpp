/*
 * Writes and reads RGB JPEG files with libjpeg, writes their EXIF metadata with Exiv2, and builds
 * the gyro block and the length-suffixed lens block appended to a still. libjpeg errors reach the
 * caller through setjmp/longjmp: JpegError keeps the jump buffer beside libjpeg's error manager,
 * and OnJpegError finds it through info->err. WriteExif replaces a file's metadata with only the
 * given fields. LensBlock lays out the plane table and planes, and ReadLensFolder loads the planes
 * in kTablePlaneNames order.
 */
#include "stillfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>
#include <fstream>
#include <iterator>
#include <memory>

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>

namespace synthstill {
namespace {

// mgr must stay the first member, because OnJpegError casts the jpeg_error_mgr pointer back to
// JpegError.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Must not return: it jumps back to the caller's setjmp, which destroys the codec struct, closes
// the file and returns false.
void OnJpegError(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(err->jump, 1);
}

void PutLE32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Exiv2::DataBuf SmallThumbnail() {
  // An 8 x 8 grey JPEG made in memory.
  std::vector<std::uint8_t> grey(8 * 8 * 3, 128);
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < 8) {
    // 24 bytes per row: 8 pixels of 3 bytes.
    JSAMPROW row = grey.data() + c.next_scanline * 24;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // DataBuf keeps its own copy; the buffer from jpeg_mem_dest is malloc'd and left to the caller,
  // so it is freed here.
  Exiv2::DataBuf buf(mem, static_cast<long>(size));
  std::free(mem);
  return buf;
}

}  // namespace

// Plane file names in lens-table order, the order LensBlock writes them.
const char* const kTablePlaneNames[8] = {"r_x_int.png", "r_x_min.png", "r_y_int.png", "r_y_min.png",
                                         "l_x_int.png", "l_x_min.png", "l_y_int.png", "l_y_min.png"};

bool WriteJpeg(const std::string& path, const std::uint8_t* rgb, int width, int height, int quality) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  // A nonzero return means OnJpegError jumped here from inside a libjpeg call.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  // TRUE forces baseline quantization tables, each value at most 255.
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // Input rows are packed at width × 3 bytes.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(c.next_scanline) * width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

bool ReadJpeg(const std::string& path, std::vector<std::uint8_t>* rgb, int* width, int* height) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct d{};
  JpegError err{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  // Must be set after the header is read and before decompression starts, so the output has 3
  // components.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *width = static_cast<int>(d.output_width);
  *height = static_cast<int>(d.output_height);
  // Sized from the output dimensions that jpeg_start_decompress reports.
  rgb->assign(static_cast<size_t>(*width) * *height * 3, 0);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = rgb->data() + static_cast<size_t>(d.output_scanline) * *width * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return true;
}

bool WriteExif(const std::string& path, const ExifFields& fields) {
  try {
    // Opens an existing image file; any existing metadata is cleared before writing.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr) return false;
    Exiv2::ExifData exif;
    if (fields.make) exif["Exif.Image.Make"] = *fields.make;
    if (fields.model) exif["Exif.Image.Model"] = *fields.model;
    if (fields.software) exif["Exif.Image.Software"] = *fields.software;
    // SceneType and FileSource are single bytes of undefined type, so they are stored as raw
    // bytes.
    auto putByte = [&exif](const char* key, int v) {
      Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::undefined);
      const Exiv2::byte b = static_cast<Exiv2::byte>(v);
      value->read(&b, 1, Exiv2::littleEndian);
      exif.add(Exiv2::ExifKey(key), value.get());
    };
    if (fields.sceneType) putByte("Exif.Photo.SceneType", *fields.sceneType);
    if (fields.fileSource) putByte("Exif.Photo.FileSource", *fields.fileSource);
    // The comment bytes are stored as given, with no character-code prefix added.
    if (fields.userComment) {
      Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::undefined);
      value->read(fields.userComment->data(), static_cast<long>(fields.userComment->size()), Exiv2::littleEndian);
      exif.add(Exiv2::ExifKey("Exif.Photo.UserComment"), value.get());
    }
    if (fields.pixelXDimension) exif["Exif.Photo.PixelXDimension"] = *fields.pixelXDimension;
    if (fields.pixelYDimension) exif["Exif.Photo.PixelYDimension"] = *fields.pixelYDimension;
    if (fields.thumbnail) {
      Exiv2::DataBuf thumb = SmallThumbnail();
      // Adds the 8 × 8 grey JPEG and its thumbnail tags to the EXIF data.
      Exiv2::ExifThumb(exif).setJpegThumbnail(thumb.pData_, thumb.size_);
    }
    // The Make tag of the thumbnail's own IFD, written after the thumbnail is set.
    if (fields.thumbnailMake) exif["Exif.Thumbnail.Make"] = *fields.thumbnailMake;
    // Drops every existing tag, so only the fields set here remain.
    image->clearMetadata();
    image->setByteOrder(fields.bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian);
    image->setExifData(exif);
    // Rewrites the file; Exiv2 exceptions land in the catch below and give false.
    image->writeMetadata();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "synthstill: EXIF of %s: %s\n", path.c_str(), e.what());
    return false;
  }
}

// 36 bytes: the nine floats of the matrix in the order given, each little-endian.
std::vector<std::uint8_t> GyroBlock(const float matrix[9]) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 9; ++i) {
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof(float));
    std::memcpy(&bits, &matrix[i], sizeof bits);
    PutLE32(&out, bits);
  }
  return out;
}

std::vector<std::uint8_t> LensBlock(const std::vector<std::vector<std::uint8_t>>& planes) {
  std::vector<std::uint8_t> block;
  // Missing planes get length 0 at the running offset and planes past the eighth are ignored; 3
  // planes of 10 bytes give offsets 64, 74, 84, 94, 94...
  std::uint32_t offset = 64;
  for (size_t i = 0; i < 8; ++i) {
    const std::uint32_t length = i < planes.size() ? static_cast<std::uint32_t>(planes[i].size()) : 0;
    PutLE32(&block, offset);
    PutLE32(&block, length);
    offset += length;
  }
  for (size_t i = 0; i < planes.size() && i < 8; ++i) block.insert(block.end(), planes[i].begin(), planes[i].end());
  return block;
}

bool AppendLensBlock(const std::string& path, const std::vector<std::uint8_t>& block) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return false;
  std::vector<std::uint8_t> tail = block;
  // The block is followed by its length N, so counting back 4 + N bytes from the end of the file
  // reaches its first byte.
  PutLE32(&tail, static_cast<std::uint32_t>(block.size()));
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  out.close();
  // close flushes the stream, and the stream state then reports any write or close failure.
  return static_cast<bool>(out);
}

bool ReadLensFolder(const std::string& folder, std::vector<std::vector<std::uint8_t>>* planes) {
  planes->clear();
  // Stops at the first file that cannot be opened; planes then holds only the planes read before
  // it.
  for (const char* name : kTablePlaneNames) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in) return false;
    planes->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return true;
}

}  // namespace synthstill
