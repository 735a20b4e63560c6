// Our own reader of MP4 (ISO base media) boxes, and the camera data a recording carries beside its
// streams: the embedded lens lookup table, the per-frame gyro table, and for a finished export the
// boxes that the spherical-video box goes into. FFmpeg demuxes the streams; it never sees these.
//
// Every box size is checked against its enclosing box and against the file; nothing is read past
// the end of the file. Files are opened read-only. All offsets and sizes are 64-bit.
// The layout of the camera data is described in docs/recording-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp4box {

constexpr std::uint32_t FourCC(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Top-level boxes of a camera recording (docs/recording-format.md).
constexpr std::uint32_t kLensBoxType = FourCC("vlut");
constexpr std::uint32_t kGyroBoxType = FourCC("vgyr");
// Bytes of the embedded lens lookup table in front of its PNG planes: eight (offset, length) pairs.
constexpr std::int64_t kLensTableSize = 64;
// Every gyro record starts with a 3 x 3 matrix of 32-bit floats.
constexpr std::int32_t kGyroMatrixBytes = 9 * 4;

std::uint32_t ReadBE32(const std::uint8_t* p);
std::uint64_t ReadBE64(const std::uint8_t* p);
std::uint32_t ReadLE32(const std::uint8_t* p);
void WriteBE32(std::uint8_t* p, std::uint32_t v);

// A file opened read-only for reads at 64-bit offsets. Not copyable; closes on destruction.
class BoxFile {
 public:
  BoxFile() = default;
  ~BoxFile();
  BoxFile(const BoxFile&) = delete;
  BoxFile& operator=(const BoxFile&) = delete;

  // Opens a regular file read-only; false when it cannot be opened or its size told.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  std::int64_t Size() const { return m_size; }
  // The open descriptor (read-only), or -1.
  int Descriptor() const { return m_fd; }
  // Reads exactly n bytes at offset; false when any of them lies outside the file or the read
  // comes up short.
  bool ReadAt(std::int64_t offset, void* out, std::size_t n) const;

 private:
  int m_fd = -1;
  std::int64_t m_size = 0;
};

struct Box {
  std::int64_t offset = 0;      // first byte of the box
  std::int64_t size = 0;        // whole box, header included
  std::int64_t headerSize = 0;  // 8, or 16 when the size is stored in 64 bits
  std::uint32_t type = 0;

  std::int64_t PayloadOffset() const { return offset + headerSize; }
  std::int64_t PayloadSize() const { return size - headerSize; }
  std::int64_t End() const { return offset + size; }
  // The size stands in the box's first four bytes (neither 64-bit nor "to the end of the file").
  bool HasSize32() const { return headerSize == 8; }
};

// The header of the box at offset, which must end at or before limit (itself at most the file
// size). A size of 0 means "to limit" and is accepted only when toEndAllowed (the last top-level
// box). False for a header that does not fit, a size below its header, or a box past limit.
bool ReadBoxHeader(const BoxFile& file, std::int64_t offset, std::int64_t limit, bool toEndAllowed,
                   Box* box);

// The boxes that tile [begin, end) one after the other. False (and boxes cleared) when any header
// is broken, a box runs past end, or bytes are left over that cannot hold a box header.
bool ListBoxes(const BoxFile& file, std::int64_t begin, std::int64_t end, bool topLevel,
               std::vector<Box>* boxes);
// The children of a box (its payload read as boxes).
bool ListChildren(const BoxFile& file, const Box& parent, std::vector<Box>* children);
// The first box of that type in the list, or null.
const Box* FindBox(const std::vector<Box>& boxes, std::uint32_t type);

// The handler type of a "trak" box (trak/mdia/hdlr), e.g. FourCC("vide"), in *handler (0 when the
// track has no handler). False when a box on the way is broken.
bool ReadTrackHandler(const BoxFile& file, const Box& trak, std::uint32_t* handler);
// The same, 0 also for broken boxes.
std::uint32_t TrackHandlerType(const BoxFile& file, const Box& trak);

// The largest chunk offset any track's chunk offset table (stco or co64) holds, walking
// moov/trak/mdia/minf/stbl; -1 when no table holds an entry. False when a table's entry count does
// not fit its box or a box on the way is broken.
bool LargestChunkOffset(const BoxFile& file, const Box& moov, std::int64_t* largest);

}  // namespace mp4box

// The camera data of an MP4 file, as the transcoder, the frame stitcher and the spherical-video box
// insertion read it. Values of "none" are 0 (and a null gyro table). Not copyable: the gyro table
// belongs to this object and stays valid until the next Read or Clear.
class ContainerCameraData {
 public:
  ContainerCameraData() = default;
  ContainerCameraData(const ContainerCameraData&) = delete;
  ContainerCameraData& operator=(const ContainerCameraData&) = delete;

  // File offset and byte size of the embedded lens lookup table (the 64-byte table followed by
  // its PNG planes); size 0: none.
  std::int64_t lutOffset = 0;
  std::int64_t lutSize = 0;
  // The per-frame gyro records (little-endian floats, nine first), in frame order; record i
  // begins at i * gyroStride. Size 0: none.
  const std::uint8_t* gyroData = nullptr;
  std::int32_t gyroDataSize = 0;
  std::int32_t gyroStride = 0;
  // The movie box, the first video track box (handler "vide") and the end of that track box,
  // where the spherical-video box belongs. 0: none (also when either box stores a 64-bit size).
  std::int64_t outerBoxOffset = 0;
  std::int64_t innerBoxOffset = 0;
  std::int64_t sphericalInsertOffset = 0;

  // Reads the camera data of the file at path (UTF-8). False, with every value at none, when the
  // file cannot be opened or its box structure is broken (a truncated box, a size past its
  // enclosing box or the file). A lens box or gyro box whose content is not sound is ignored:
  // the result is then true with that value at none.
  bool Read(const std::string& path);
  void Clear();

 private:
  std::vector<std::uint8_t> m_gyroTable;
};
