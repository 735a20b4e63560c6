// The JPEG loader: the header read, the texture loader the still export takes its source through
// (rows decoded straight into its chunk buffer, scaled when the image exceeds the texture limit;
// without a current GL context its GL calls do nothing), the whole-image decode into memory and a
// scaled row-by-row decode.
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

// Watches the texture loader's chunk uploads: in order, inside the image, none empty or larger
// than asked.
struct Chunks {
  int next = 0;
  int height = 0;  // 0: not known beforehand (a scaled decode)
  int most = 0;    // rows a chunk may hold; 0: not checked
};

void CountChunk(int y, int rows, void* user) {
  auto* chunks = static_cast<Chunks*>(user);
  if (y != chunks->next || rows <= 0 || (chunks->height > 0 && y + rows > chunks->height) ||
      (chunks->most > 0 && rows > chunks->most))
    __builtin_trap();
  chunks->next = y + rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kcfuzz::WriteScratch("in.jpg", data, size);
  if (path.empty()) return 0;

  const JpegInfo header = readJpegHeader(path.c_str());
  if (!header.ok) return 0;

  // Unscaled and scaled down to a 64-pixel texture limit; chunks of a quarter of the image (0)
  // and of a few rows, as the still export asks for.
  const struct {
    int limit;
    int rowsPerChunk;
  } loads[] = {{1 << 14, 0}, {1 << 14, 3}, {64, 0}};
  for (const auto& [limit, rowsPerChunk] : loads) {
    Chunks chunks;
    int num = 0, denom = 0;
    jpegScaleForTexture(header.width, header.height, limit, &num, &denom);
    if (num == 0) chunks.height = header.height;
    chunks.most = rowsPerChunk;
    float loaded[2] = {-1, -1};
    loadJpegTextureLimited(path.c_str(), loaded, limit, CountChunk, &chunks, rowsPerChunk);
    if (loaded[0] != 0 || loaded[1] != 0) __builtin_trap();  // no texture without a GL context
  }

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
