// Our own EXIF readers: the APP1 segment and IFD walker, the SceneType look-up and the gyro block
// of a still (trailer or 36-byte UserComment).
#include <cstdint>
#include <cstdio>

#include "fuzzsupport.h"
#include "kavricamera/veltlib/exifparser/exifreaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kcfuzz::WriteScratch("exif.jpg", data, size);
  if (path.empty()) return 0;

  JpegExifHeader header{};
  ExifIfd ifd0{}, exif{};
  InitExifIfd(&ifd0);
  InitExifIfd(&exif);
  if (ParseJpegExif(&header, &ifd0, &exif, path.c_str())) {
    for (const ExifIfd* ifd : {&ifd0, &exif}) {
      if (ifd->count < 0 || (ifd->count > 0 && !ifd->entries)) __builtin_trap();
      for (std::int32_t i = 0; i < ifd->count; ++i) {
        const ExifIfdEntry& e = ifd->entries[i];
        // A loaded value holds count bytes and came from inside the file.
        if (e.data && (e.count <= 4 || std::size_t(e.count) > size)) __builtin_trap();
        if (e.data) {
          volatile unsigned char last = e.data[e.count - 1];
          (void)last;
        }
      }
    }
  }
  FreeExifIfd(&ifd0);
  FreeExifIfd(&exif);

  GetRawSceneType(path.c_str());  // prints both directories (standard output)
  unsigned char gyro[36];
  const int n = LoadUserCommentData(gyro, path.c_str());
  if (n < 0) __builtin_trap();
  LoadUserCommentData(nullptr, path.c_str());
  return 0;
}
