/*
 * Reads and writes the two formats kept at the end of a still: the lens block, found through the
 * signed length in the file's last four bytes and checked against its 64-byte table, and the
 * trailer that ends with the magic. Each call opens its own FILE through the File handle, which
 * closes it on every return path. FileSize leaves the position at the end, so every read goes
 * through ReadAt with an explicit offset.
 */
#include "kavricamera/veltlib/exifparser/appendeddata.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Seven bytes with no terminating zero, so sizeof gives 7 and a trailer's fixed tail is 4 + 7 = 11
// bytes.
constexpr char kTrailerMagic[7] = {'V', 'e', 'l', 'T', '3', '6', '0'};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenForReading(const char* path) { return File(path ? std::fopen(path, "rb") : nullptr); }

// Leaves the stream positioned at the end of the file; -1 when the seek fails.
std::int64_t FileSize(std::FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  return ftello(f);
}

bool ReadAt(std::FILE* f, std::int64_t offset, void* out, std::size_t bytes) {
  if (fseeko(f, offset, SEEK_SET) != 0) return false;
  return std::fread(out, 1, bytes, f) == bytes;
}

std::uint32_t LoadLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreLE32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

EmbeddedLUTState FindEmbeddedLUT(const char* path, std::int64_t* offset, std::int64_t* length) {
  File f = OpenForReading(path);
  if (!f) return EmbeddedLUTState::kNone;
  const std::int64_t size = FileSize(f.get());
  if (size < 4) return EmbeddedLUTState::kNone;
  const std::int64_t lengthField = size - 4;
  unsigned char tail[4];
  if (!ReadAt(f.get(), lengthField, tail, sizeof tail)) return EmbeddedLUTState::kNone;
  // Cast through int32 so a stored value with the top bit set becomes negative and is rejected.
  // Example: size 1000 and L 300 give lengthField 996 and blockStart 696. L must stay below 996,
  // so at least one byte comes before the block.
  const std::int64_t blockLength = static_cast<std::int32_t>(LoadLE32(tail));
  if (blockLength <= 0 || blockLength >= lengthField) return EmbeddedLUTState::kNone;
  const std::int64_t blockStart = lengthField - blockLength;
  if (blockLength < kLensTableBytes) return EmbeddedLUTState::kCorrupt;
  unsigned char table[kLensTableBytes];
  if (!ReadAt(f.get(), blockStart, table, sizeof table)) return EmbeddedLUTState::kCorrupt;
  for (int i = 0; i < 8; ++i) {
    const std::int64_t entryOffset = LoadLE32(table + 8 * i);
    const std::int64_t entryLength = LoadLE32(table + 8 * i + 4);
    // Comparing the length with what is left after the offset keeps the sum from overflowing; an
    // entry may end exactly at the block's end.
    if (entryOffset > blockLength || entryLength > blockLength - entryOffset) return EmbeddedLUTState::kCorrupt;
  }
  if (offset) *offset = blockStart;
  if (length) *length = blockLength;
  return EmbeddedLUTState::kValid;
}

std::int64_t GetEmbeddedLUTOffset(const char* path) {
  std::int64_t offset = -1;
  return FindEmbeddedLUT(path, &offset) == EmbeddedLUTState::kValid ? offset : -1;
}

bool AppendTrailer(const char* path, const void* data, std::int32_t n) {
  if (path == nullptr || n < 0 || (n > 0 && data == nullptr)) return false;
  File f(std::fopen(path, "ab"));
  if (!f) return false;
  unsigned char size[4];
  StoreLE32(size, static_cast<std::uint32_t>(n));
  // The order is data, then size, then magic, because the reader looks only at the last 11 bytes.
  // With n equal to 0, only the size and the magic are written.
  bool ok = (n == 0 || std::fwrite(data, 1, static_cast<std::size_t>(n), f.get()) == static_cast<std::size_t>(n)) &&
            std::fwrite(size, 1, sizeof size, f.get()) == sizeof size &&
            std::fwrite(kTrailerMagic, 1, sizeof kTrailerMagic, f.get()) == sizeof kTrailerMagic;
  // Closed by hand rather than by the File deleter, so that a failure of the final flush inside
  // fclose turns the result false.
  std::FILE* raw = f.release();
  if (std::fclose(raw) != 0) ok = false;
  return ok;
}

std::int32_t ReadAppendedTrailer(void** data, std::size_t capacity, const char* path) {
  if (data == nullptr) return 0;
  File f = OpenForReading(path);
  if (!f) return 0;
  const std::int64_t size = FileSize(f.get());
  if (size < 11) return 0;
  unsigned char tail[11];
  if (!ReadAt(f.get(), size - 11, tail, sizeof tail)) return 0;
  if (std::memcmp(tail + 4, kTrailerMagic, sizeof kTrailerMagic) != 0) return 0;
  const std::int32_t n = static_cast<std::int32_t>(LoadLE32(tail));
  // Example: a 1000-byte file with n 20 has its data at 969..988, its size at 989..992 and the
  // magic at 993..999. An n above size - 11 would start before the file.
  if (n < 0 || n > size - 11) return 0;
  if (*data != nullptr && capacity < static_cast<std::size_t>(n)) return 0;
  // An empty trailer gives 0 like a missing one, and nothing is allocated for it.
  if (n == 0) return 0;
  void* buffer = *data;
  const bool allocated = buffer == nullptr;
  if (allocated) {
    buffer = std::malloc(static_cast<std::size_t>(n));
    if (buffer == nullptr) return 0;
  }
  if (!ReadAt(f.get(), size - 11 - n, buffer, static_cast<std::size_t>(n))) {
    if (allocated) std::free(buffer);
    return 0;
  }
  *data = buffer;
  return n;
}
