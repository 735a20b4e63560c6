// The lens maps a still carries behind its JPEG data, read as the still export reads them: the
// appended block is located, its eight PNG planes extracted into a folder and loaded; and the
// still's appended trailer.
#include <cstdint>
#include <cstdlib>

#include "fuzzsupport.h"
#include "kavricamera/veltlib/exifparser/appendeddata.h"
#include "kavricamera/veltlib/veltlut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kcfuzz::WriteScratch("still.jpg", data, size);
  if (path.empty()) return 0;
  const std::string lutDir = kcfuzz::ScratchDir();

  std::int64_t offset = -1, length = 0;
  const EmbeddedLUTState state = FindEmbeddedLUT(path.c_str(), &offset, &length);
  if (state == EmbeddedLUTState::kValid) {
    if (offset < 0 || length < kLensTableBytes || offset + length + 4 != std::int64_t(size)) __builtin_trap();
    if (extractLUTFromMediaFile(lutDir.c_str(), path.c_str(), static_cast<std::uint32_t>(offset))) {
      LUTPlanes planes;
      if (readLUTFolder(lutDir.c_str(), &planes)) {
        for (const auto& p : planes.planes)
          if (p.size() != std::size_t(planes.width) * std::size_t(planes.height)) __builtin_trap();
      }
    }
  }
  GetEmbeddedLUTOffset(path.c_str());
  // A lens table standing at the start of a file (as inside a recording's lens box).
  if (extractLUTFromMediaFile(lutDir.c_str(), path.c_str(), 0)) {
    LUTPlanes planes;
    readLUTFolder(lutDir.c_str(), &planes);
  }

  void* trailer = nullptr;
  const std::int32_t n = ReadAppendedTrailer(&trailer, 0, path.c_str());
  if (n > 0) {
    if (!trailer || n > std::int64_t(size) - 11) __builtin_trap();
    volatile std::uint8_t last = static_cast<std::uint8_t*>(trailer)[n - 1];
    (void)last;
  }
  std::free(trailer);
  unsigned char small[36];
  void* into = small;
  ReadAppendedTrailer(&into, sizeof small, path.c_str());
  return 0;
}
