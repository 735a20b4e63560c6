// The MP4 box walker and the camera data of a recording: what the transcoder, the frame stitcher
// and the spherical-video box insertion read from a file.
#include <cstdint>
#include <vector>

#include "fuzzsupport.h"
#include "kavricamera/ffmpeg/mp4boxreader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kcfuzz::WriteScratch("in.mp4", data, size);
  if (path.empty()) return 0;

  ContainerCameraData camera;
  if (camera.Read(path)) {
    // What the readers hand on must lie inside the file and the gyro table they own.
    if (camera.lutSize > 0 && (camera.lutOffset < 0 || camera.lutOffset + camera.lutSize > std::int64_t(size)))
      __builtin_trap();
    if (camera.gyroDataSize > 0) {
      if (!camera.gyroData || camera.gyroStride < mp4box::kGyroMatrixBytes) __builtin_trap();
      std::uint8_t bytes = camera.gyroData[camera.gyroDataSize - 1];
      for (std::int32_t i = 0; i < camera.gyroDataSize; i += camera.gyroStride) bytes ^= camera.gyroData[i];
      volatile std::uint8_t sink = bytes;
      (void)sink;
    }
    if (camera.sphericalInsertOffset > std::int64_t(size)) __builtin_trap();
  }

  mp4box::BoxFile file;
  if (!file.Open(path)) return 0;
  std::vector<mp4box::Box> top;
  if (!mp4box::ListBoxes(file, 0, file.Size(), true, &top)) return 0;
  if (const mp4box::Box* moov = mp4box::FindBox(top, mp4box::FourCC("moov"))) {
    std::int64_t largest = -1;
    mp4box::LargestChunkOffset(file, *moov, &largest);
    std::vector<mp4box::Box> tracks;
    if (mp4box::ListChildren(file, *moov, &tracks)) {
      for (const mp4box::Box& b : tracks) {
        if (b.type != mp4box::FourCC("trak")) continue;
        std::uint32_t handler = 0;
        mp4box::ReadTrackHandler(file, b, &handler);
        mp4box::TrackHandlerType(file, b);
      }
    }
  }
  return 0;
}
