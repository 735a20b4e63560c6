// The metadata handles on Exiv2 as the still export uses them: the camera markers, a handle opened
// on the still, its markers reset, its EXIF and the panorama packet written into a copy of a small
// finished panorama, the one-key getters, and the handle saved back into (a copy of) the still.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <GL/gl.h>

#include "fuzzsupport.h"
#include "kavricamera/veltlib/exifparser/exifimage.h"
#include "kavricamera/veltlib/exifparser/exifreaders.h"
#include "kavricamera/veltlib/exifparser/panoramametadata.h"
#include "kavricamera/veltlib/jpegfile.h"

namespace {

// A small finished panorama (a plain JPEG without metadata) to write the metadata into.
const std::vector<std::uint8_t>& Panorama() {
  static const std::vector<std::uint8_t> bytes = [] {
    const std::string path = kcfuzz::ScratchDir() + "/template.jpg";
    std::vector<std::uint8_t> pixels(16 * 8 * 4, 0x80);
    if (!writeJpegFile(path.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 90, pixels.data(), 16, 8)) __builtin_trap();
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kcfuzz::WriteScratch("in.jpg", data, size);
  if (path.empty()) return 0;
  const std::vector<std::uint8_t>& panorama = Panorama();
  const std::string dest = kcfuzz::WriteScratch("out.jpg", panorama.data(), panorama.size());
  if (dest.empty()) return 0;

  unsigned char gyro[64];
  const EXIFCameraInfo info = ReadCameraEXIFInfo(gyro, path.c_str());
  if (info.userCommentSize != 0 && info.userCommentSize != 36 && info.userCommentSize != 64) __builtin_trap();

  {
    EXIFDataBundle bundle(path.c_str());
    if (bundle.isValid()) {
      for (const char* key : {"Exif.Image.Make", "Exif.Photo.SceneType", "Exif.Photo.UserComment",
                              "Exif.GPSInfo.GPSLatitude", "Exif.Photo.ExposureTime", "Exif.Image.XResolution"}) {
        bundle.getLong(key);
        bundle.getInteger(key, 1);
        bundle.getRational(key, 2);
        bundle.getRationalAsFloat(key);
        bundle.getRationalString(key);
        bundle.getSignedDecimalString(key);
        bundle.getFractionString(key);
        bundle.getString(key);
      }
      bundle.getGPSCoordinate("Exif.GPSInfo.GPSLatitude");
      bundle.getGPSCoordinate("Exif.GPSInfo.GPSLongitude");
    }
  }

  EXIFImageHandle handle = OpenEXIFImage(path.c_str());
  if (handle) {
    ResetSceneType(handle);
    ResetFileSource(handle);
    EraseUserComment(handle);
    if (WritePanoramaMetadata(dest.c_str(), handle)) {
      // What was written reads back.
      EXIFImageHandle back = OpenEXIFImage(dest.c_str());
      CloseEXIFImage(back);
    }
    SaveEXIFImage(handle);
    CloseEXIFImage(handle);
  }
  CopyExifResetSceneType(dest.c_str(), path.c_str());
  return 0;
}
