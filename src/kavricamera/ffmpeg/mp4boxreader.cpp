/*
 * Walks the box tree of an MP4 file through a BoxFile that reads exact byte ranges with pread, and
 * pulls the camera data out of it. ReadBoxHeader decodes one header and bounds it by an enclosing
 * limit. ListBoxes tiles a range with consecutive headers, ListChildren applies that to a box's
 * payload, and FindBox and FindChild pick the first box of a type. ReadTrackHandler and
 * LargestChunkOffset descend fixed paths below a movie box. ContainerCameraData::Read lists the
 * top level once, checks every track's handler path, then records the lens table, copies the gyro
 * records into its own vector and notes where the first video track sits.
 */
#include "kavricamera/ffmpeg/mp4boxreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace mp4box {

// Assembled by shifts, so the host's byte order does not matter: bytes 00 00 01 00 give 256.
std::uint32_t ReadBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

std::uint64_t ReadBE64(const std::uint8_t* p) {
  // The first four bytes are the high word: 00 00 00 01 00 00 00 02 gives 2^32 + 2.
  return (std::uint64_t(ReadBE32(p)) << 32) | ReadBE32(p + 4);
}

// Little-endian, unlike the box headers; the camera boxes' own fields (lens table pairs, gyro
// stride) are read with it.
std::uint32_t ReadLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

void WriteBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

BoxFile::~BoxFile() { Close(); }

bool BoxFile::Open(const std::string& path) {
  // Closing first lets one object be reopened; any failure below leaves it closed, with descriptor
  // -1 and size 0.
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Only regular files pass, so the fstat size is the byte count that every later bounds check
  // relies on.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  // The size is taken once; ReadAt refuses ranges past it even if the file grows later.
  m_size = static_cast<std::int64_t>(st.st_size);
  return true;
}

void BoxFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_size = 0;
}

bool BoxFile::ReadAt(std::int64_t offset, void* out, std::size_t n) const {
  // Ranges past m_size are refused before reading, so a short read can only mean the file changed
  // on disk or a read error.
  if (m_fd < 0 || offset < 0 || offset > m_size) return false;
  // The comparison is unsigned 64-bit so a huge n is not narrowed; m_size - offset cannot be
  // negative after the check above.
  if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(m_size - offset)) return false;
  auto* dst = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    ssize_t got = ::pread(m_fd, dst, n, static_cast<off_t>(offset));
    // An interrupted call transferred nothing and is retried with the same arguments.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the file shrank under us, or a read error
    dst += got;
    offset += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool ReadBoxHeader(const BoxFile& file, std::int64_t offset, std::int64_t limit, bool toEndAllowed,
                   Box* box) {
  // A range shorter than 8 bytes cannot hold even the short header.
  if (limit > file.Size() || offset < 0 || offset > limit || limit - offset < 8) return false;
  std::uint8_t head[16];
  if (!file.ReadAt(offset, head, 8)) return false;
  Box b;
  b.offset = offset;
  b.type = ReadBE32(head + 4);
  std::uint64_t size = ReadBE32(head);
  b.headerSize = 8;
  // Size 1 means a 64-bit size follows the type, so the header is 16 bytes, and those extra 8
  // bytes must also lie before limit.
  if (size == 1) {
    if (limit - offset < 16 || !file.ReadAt(offset + 8, head + 8, 8)) return false;
    size = ReadBE64(head + 8);
    b.headerSize = 16;
  } else if (size == 0) {
    if (!toEndAllowed) return false;
    size = static_cast<std::uint64_t>(limit - offset);
    b.headerSize = 8;
  }
  // A size below its own header (4, or a 64-bit size of 8 in a 16-byte header) would give a
  // negative payload and let the walk stall or go backwards.
  if (size < static_cast<std::uint64_t>(b.headerSize)) return false;
  // This keeps every box inside its parent, so PayloadOffset and End stay within the file.
  if (size > static_cast<std::uint64_t>(limit - offset)) return false;
  b.size = static_cast<std::int64_t>(size);
  *box = b;
  return true;
}

bool ListBoxes(const BoxFile& file, std::int64_t begin, std::int64_t end, bool topLevel,
               std::vector<Box>* boxes) {
  boxes->clear();
  if (begin < 0 || end < begin || end > file.Size()) return false;
  std::int64_t at = begin;
  // Each box starts where the previous one ended. Since every accepted size is at least 8, the
  // loop always advances; a leftover tail of 1 to 7 bytes fails the header read.
  while (at < end) {
    Box b;
    // Only a top-level walk allows the size-0 form, which then consumes the rest of the range and
    // ends the loop.
    if (!ReadBoxHeader(file, at, end, topLevel, &b)) {
      boxes->clear();
      return false;
    }
    boxes->push_back(b);
    at = b.End();
  }
  return true;
}

bool ListChildren(const BoxFile& file, const Box& parent, std::vector<Box>* children) {
  // Children never get the size-0 form.
  return ListBoxes(file, parent.PayloadOffset(), parent.End(), false, children);
}

const Box* FindBox(const std::vector<Box>& boxes, std::uint32_t type) {
  for (const Box& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

namespace {

// The first child of that type in *out (type 0 when there is none); false when the children are broken.
bool FindChild(const BoxFile& file, const Box& parent, std::uint32_t type, Box* out) {
  *out = Box{};
  std::vector<Box> children;
  if (!ListChildren(file, parent, &children)) return false;
  if (const Box* found = FindBox(children, type)) *out = *found;
  return true;
}

// The largest entry of one stco (4-byte entries) or co64 (8-byte entries) box; -1 when empty.
bool LargestTableEntry(const BoxFile& file, const Box& table, std::int64_t* largest) {
  *largest = -1;
  // A co64 table has 8-byte entries; any other type passed here is read as stco with 4-byte
  // entries.
  const std::int64_t entryBytes = table.type == FourCC("co64") ? 8 : 4;
  std::uint8_t head[8];  // version and flags, entry count
  if (table.PayloadSize() < 8 || !file.ReadAt(table.PayloadOffset(), head, 8)) return false;
  const std::int64_t count = ReadBE32(head + 4);
  // count is below 2^32 and entryBytes at most 8, so the product fits in 64 bits; the entries must
  // fit behind the 8-byte head.
  if (count * entryBytes > table.PayloadSize() - 8) return false;
  std::vector<std::uint8_t> buf;
  // Entries are read 16384 at a time, so a co64 table needs at most 128 KiB of buffer however long
  // it is.
  const std::int64_t perRead = 1 << 14;
  for (std::int64_t first = 0; first < count; first += perRead) {
    const std::int64_t n = std::min(perRead, count - first);
    buf.resize(static_cast<std::size_t>(n * entryBytes));
    if (!file.ReadAt(table.PayloadOffset() + 8 + first * entryBytes, buf.data(), buf.size()))
      return false;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::uint8_t* p = buf.data() + i * entryBytes;
      std::uint64_t v = entryBytes == 8 ? ReadBE64(p) : ReadBE32(p);
      // An offset beyond what a file can hold is larger than any insert position.
      const std::int64_t value = v > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : static_cast<std::int64_t>(v);
      if (value > *largest) *largest = value;
    }
  }
  return true;
}

}  // namespace

bool ReadTrackHandler(const BoxFile& file, const Box& trak, std::uint32_t* handler) {
  *handler = 0;
  std::vector<Box> children;
  if (!ListChildren(file, trak, &children)) return false;
  const Box* mdia = FindBox(children, FourCC("mdia"));
  // A missing mdia or hdlr is not an error: the result is true with handler 0.
  if (!mdia) return true;
  // children is reused while mdia points into it; the payload bounds are computed from *mdia as
  // arguments before ListBoxes clears the vector.
  if (!ListChildren(file, *mdia, &children)) return false;
  const Box* hdlr = FindBox(children, FourCC("hdlr"));
  if (!hdlr) return true;
  // version and flags (4), pre_defined (4), handler_type (4)
  std::uint8_t payload[12];
  // The handler type is the third 32-bit field, at payload byte 8.
  if (hdlr->PayloadSize() < 12) return false;
  if (!file.ReadAt(hdlr->PayloadOffset(), payload, 12)) return false;
  *handler = ReadBE32(payload + 8);
  return true;
}

std::uint32_t TrackHandlerType(const BoxFile& file, const Box& trak) {
  std::uint32_t handler = 0;
  return ReadTrackHandler(file, trak, &handler) ? handler : 0;
}

bool LargestChunkOffset(const BoxFile& file, const Box& moov, std::int64_t* largest) {
  *largest = -1;
  std::vector<Box> tracks;
  if (!ListChildren(file, moov, &tracks)) return false;
  for (const Box& trak : tracks) {
    // Only trak children are walked; other children of the movie box are skipped.
    if (trak.type != FourCC("trak")) continue;
    // A track without a sample table has no chunks.
    Box mdia, minf, stbl;
    if (!FindChild(file, trak, FourCC("mdia"), &mdia)) return false;
    // A missing level (type 0) skips the track, while a broken one fails the whole walk.
    if (mdia.type == 0) continue;
    if (!FindChild(file, mdia, FourCC("minf"), &minf)) return false;
    if (minf.type == 0) continue;
    if (!FindChild(file, minf, FourCC("stbl"), &stbl)) return false;
    if (stbl.type == 0) continue;
    std::vector<Box> tables;
    if (!ListChildren(file, stbl, &tables)) return false;
    for (const Box& table : tables) {
      // Every stco and co64 in a sample table counts, not just the first.
      if (table.type != FourCC("stco") && table.type != FourCC("co64")) continue;
      std::int64_t l = -1;
      if (!LargestTableEntry(file, table, &l)) return false;
      if (l > *largest) *largest = l;
    }
  }
  return true;
}

}  // namespace mp4box

using namespace mp4box;

void ContainerCameraData::Clear() {
  // gyroData is nulled with the vector it points into, so a cleared object never points at freed
  // bytes.
  lutOffset = lutSize = 0;
  gyroData = nullptr;
  gyroDataSize = gyroStride = 0;
  outerBoxOffset = innerBoxOffset = sphericalInsertOffset = 0;
  m_gyroTable.clear();
  // shrink_to_fit asks the vector to give its memory back as well.
  m_gyroTable.shrink_to_fit();
}

namespace {

// The lens box is sound when its payload holds the 64-byte table, every entry lies inside the
// payload, and the payload starts where a 32-bit table offset reaches it (the extraction of the
// planes takes the offset as unsigned 32-bit).
bool LensBoxIsSound(const BoxFile& file, const Box& lens) {
  if (lens.PayloadSize() < kLensTableSize) return false;
  if (lens.PayloadOffset() > std::int64_t(std::numeric_limits<std::uint32_t>::max())) return false;
  std::uint8_t table[kLensTableSize];
  if (!file.ReadAt(lens.PayloadOffset(), table, sizeof table)) return false;
  // Eight 8-byte (offset, length) pairs fill the 64-byte table, offsets counted from the payload
  // start. Both are below 2^32 and summed in 64 bits: offset 64 with length 1000 needs a payload
  // of at least 1064 bytes.
  for (int i = 0; i < 8; ++i) {
    const std::int64_t offset = ReadLE32(table + 8 * i);
    const std::int64_t length = ReadLE32(table + 8 * i + 4);
    if (offset + length > lens.PayloadSize()) return false;
  }
  return true;
}

}  // namespace

bool ContainerCameraData::Read(const std::string& path) {
  // Every return of false below comes before any value is set, so a failed read leaves all values
  // at none.
  Clear();
  BoxFile file;
  if (!file.Open(path)) return false;
  std::vector<Box> top;
  if (!ListBoxes(file, 0, file.Size(), true, &top)) return false;

  const Box* lens = FindBox(top, kLensBoxType);
  const Box* gyro = FindBox(top, kGyroBoxType);
  const Box* moov = FindBox(top, FourCC("moov"));

  // The box structure inside the movie box must be sound as far as we walk it.
  Box videoTrack;
  bool haveVideoTrack = false;
  // Every track's handler path is checked, not only the first video track's, so a broken later
  // track fails the read.
  if (moov) {
    std::vector<Box> children;
    if (!ListChildren(file, *moov, &children)) return false;
    for (const Box& child : children) {
      if (child.type != FourCC("trak")) continue;
      std::uint32_t handler = 0;
      if (!ReadTrackHandler(file, child, &handler)) return false;
      // Only the first track with handler "vide" is kept.
      if (handler == FourCC("vide") && !haveVideoTrack) {
        videoTrack = child;
        haveVideoTrack = true;
      }
    }
  }

  // A lens box that fails its checks is left at none instead of failing the read.
  if (lens && LensBoxIsSound(file, *lens)) {
    lutOffset = lens->PayloadOffset();
    lutSize = lens->PayloadSize();
  }

  // The payload is a 4-byte little-endian stride followed by the records. gyroDataSize counts
  // bytes: a payload of 4 + 3600 with stride 36 gives gyroDataSize 3600, which is 100 records.
  if (gyro && gyro->PayloadSize() >= 4) {
    std::uint8_t strideBytes[4];
    const std::int64_t records = gyro->PayloadSize() - 4;
    if (file.ReadAt(gyro->PayloadOffset(), strideBytes, 4)) {
      const std::uint32_t stride = ReadLE32(strideBytes);
      // The stride must hold the 36-byte matrix, and both stride and byte count must fit the int32
      // fields they are stored in.
      if (stride >= std::uint32_t(kGyroMatrixBytes) &&
          stride <= std::uint32_t(std::numeric_limits<std::int32_t>::max()) && records > 0 &&
          records <= std::numeric_limits<std::int32_t>::max()) {
        // The records live in m_gyroTable; gyroData points into it until the next Read or Clear.
        m_gyroTable.resize(static_cast<std::size_t>(records));
        if (file.ReadAt(gyro->PayloadOffset() + 4, m_gyroTable.data(), m_gyroTable.size())) {
          gyroData = m_gyroTable.data();
          gyroDataSize = static_cast<std::int32_t>(records);
          gyroStride = static_cast<std::int32_t>(stride);
        } else {
          // A failed read leaves the gyro values at none.
          m_gyroTable.clear();
        }
      }
    }
  }

  // The offsets are only given when both the movie box and the track box use an 8-byte header.
  if (moov && haveVideoTrack && moov->HasSize32() && videoTrack.HasSize32()) {
    outerBoxOffset = moov->offset;
    innerBoxOffset = videoTrack.offset;
    // The insert point is the first byte after the video trak box, its offset plus its size.
    sphericalInsertOffset = videoTrack.End();
  }
  return true;
}
