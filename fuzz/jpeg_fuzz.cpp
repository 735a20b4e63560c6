// The JPEG loader: the header read, the whole-image decode into memory (as the still export and
// the viewer load a still) and a scaled row-by-row decode.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include <GL/gl.h>

#include "fuzzsupport.h"
#include "kavricamera/veltlib/jpegfile.h"

namespace {

struct Rows {
  int count = 0;
  int width = 0;
  bool ended = false;
};

void CountRows(const JpegInfo* info, const unsigned char* row, int rowIndex, void* user, bool flush) {
  auto* rows = static_cast<Rows*>(user);
  if (flush) {
    rows->ended = true;
    return;
  }
  if (!row || rowIndex != rows->count || rowIndex >= info->outputHeight) __builtin_trap();
  volatile unsigned char last = row[info->outputWidth * info->outputComponents - 1];
  (void)last;
  ++rows->count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kcfuzz::WriteScratch("in.jpg", data, size);
  if (path.empty()) return 0;

  const JpegInfo header = readJpegHeader(path.c_str());
  if (!header.ok) return 0;

  void* buffer = nullptr;
  unsigned capacity = 0;
  const JpegInfo whole = readJpegFile(&buffer, &capacity, GL_RGBA, GL_UNSIGNED_BYTE, path.c_str());
  if (whole.ok) {
    const std::size_t need = std::size_t(whole.outputWidth) * std::size_t(whole.outputHeight) * 4;
    if (!buffer || capacity < need || whole.outputComponents != 4) __builtin_trap();
    volatile unsigned char last = static_cast<unsigned char*>(buffer)[need - 1];
    (void)last;
  }
  std::free(buffer);

  Rows rows;
  const JpegInfo scaled = decodeJpegRows(CountRows, &rows, GL_RGB, GL_UNSIGNED_BYTE, 1, 8, path.c_str());
  if (!rows.ended || (scaled.ok && rows.count != scaled.outputHeight)) __builtin_trap();

  unsigned char small[64 * 64 * 4];
  readJpegIntoBuffer(small, sizeof small, GL_RGBA, GL_UNSIGNED_BYTE, path.c_str());
  return 0;
}
