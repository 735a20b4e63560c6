#include "kavricamera/exportcodec/exportcodecpooljob.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "kavricamera/ffmpeg/mp4boxreader.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/trace.h"

using namespace mp4box;

namespace {

constexpr std::uint8_t kSphericalUuid[16] = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93,
                                             0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};

// The XML text of the box, in the pieces it is made of.
constexpr std::string_view kXmlPieces[] = {
    "<?xml version=\"1.0\"?><rdf:SphericalVideo",
    "\n",
    "xmlns:rdf=\"",
    "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "\"",
    "\n",
    "xmlns:GSpherical=\"",
    "http://ns.google.com/videos/1.0/spherical/",
    "\">",
    "<GSpherical:Spherical>true</GSpherical:Spherical>",
    "<GSpherical:Stitched>true</GSpherical:Stitched>",
    "<GSpherical:StitchingSoftware>Spherical Metadata Tool</GSpherical:StitchingSoftware>",
    "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>",
    "</rdf:SphericalVideo>",
};

constexpr std::size_t XmlSize() {
  std::size_t n = 0;
  for (std::string_view piece : kXmlPieces) n += piece.size();
  return n;
}
static_assert(24 + XmlSize() == CExportCodecPoolJob::kSphericalBoxSize);

std::array<std::uint8_t, CExportCodecPoolJob::kSphericalBoxSize> MakeSphericalBox() {
  std::array<std::uint8_t, CExportCodecPoolJob::kSphericalBoxSize> box{};
  WriteBE32(box.data(), CExportCodecPoolJob::kSphericalBoxSize);
  std::memcpy(box.data() + 4, "uuid", 4);
  std::memcpy(box.data() + 8, kSphericalUuid, 16);
  std::size_t at = 24;
  for (std::string_view piece : kXmlPieces) {
    std::memcpy(box.data() + at, piece.data(), piece.size());
    at += piece.size();
  }
  return box;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool PWriteAll(int fd, const std::uint8_t* data, std::size_t n, std::int64_t offset) {
  while (n > 0) {
    ssize_t put = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    offset += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Appends bytes [from, from + count) of the source to the end of dst. The kernel copies when it
// can; otherwise the bytes go through a buffer. False unless every byte was copied.
bool CopyRange(const BoxFile& src, std::int64_t from, std::int64_t count, int dst) {
  int srcFd = src.Descriptor();
  loff_t in = from;
  while (count > 0) {
    ssize_t n = ::copy_file_range(srcFd, &in, dst, nullptr, static_cast<std::size_t>(count), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      count -= n;
      continue;
    }
    if (n == 0) return false;  // the source ended early
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
        errno != EPERM)
      return false;
    // No kernel copy between these files: copy through memory.
    std::vector<std::uint8_t> buf(std::size_t(1) << 20);
    std::int64_t at = in;
    while (count > 0) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, buf.size()));
      if (!src.ReadAt(at, buf.data(), chunk) || !WriteAll(dst, buf.data(), chunk)) return false;
      at += chunk;
      count -= chunk;
    }
    return true;
  }
  return true;
}

bool Refuse(const char* why, const std::string& path) {
  platform::Trace("InjectSphericalMetadata: %s, %s left unchanged\n", why, path.c_str());
  return false;
}

}  // namespace

const std::array<std::uint8_t, CExportCodecPoolJob::kSphericalBoxSize>&
CExportCodecPoolJob::SphericalVideoBox() {
  static const auto box = MakeSphericalBox();
  return box;
}

const std::array<std::uint8_t, CExportCodecPoolJob::kMarkerBoxSize>& CExportCodecPoolJob::MarkerBox() {
  static const std::array<std::uint8_t, kMarkerBoxSize> box = {0, 0, 0, 8, 'v', 'e', 'l', 't'};
  return box;
}

bool CExportCodecPoolJob::InjectSphericalMetadata(const std::wstring& path) {
  const std::string file = platform::NativePath(path);
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) != 0)
    return Refuse("the container reader cannot open the file", file);
  ContainerCameraData camera;
  camera.Read(file);  // a file it cannot read reports no boxes, which is refused below
  avformat_close_input(&input);
  return InjectSphericalBoxAt(file, camera.outerBoxOffset, camera.innerBoxOffset,
                              camera.sphericalInsertOffset);
}

bool CExportCodecPoolJob::InjectSphericalBoxAt(const std::string& path, std::int64_t outerBoxOffset,
                                               std::int64_t innerBoxOffset,
                                               std::int64_t insertOffset) {
  const std::int64_t A = outerBoxOffset, B = innerBoxOffset, P = insertOffset;
  if (A < 1 || B < 1 || P < 2) return Refuse("no enclosing boxes", path);

  BoxFile src;
  if (!src.Open(path)) return Refuse("cannot open", path);
  const std::int64_t S = src.Size();
  if (S < 1 || A > S - 4 || B > S - 4 || P > S) return Refuse("positions outside the file", path);

  // A must be a top-level movie box, and no media data may follow the insert position.
  std::vector<Box> top;
  if (!ListBoxes(src, 0, S, true, &top)) return Refuse("broken top-level boxes", path);
  const Box* moov = nullptr;
  for (const Box& b : top) {
    if (b.offset == A && b.type == FourCC("moov")) moov = &b;
    if ((b.type == FourCC("mdat") || b.type == FourCC("moof")) && b.End() > P)
      return Refuse("media data behind the insert position", path);
  }
  if (!moov || !moov->HasSize32()) return Refuse("no movie box at the outer offset", path);

  // B must be the video track box inside it, and P a boundary between its children.
  std::vector<Box> tracks;
  if (!ListChildren(src, *moov, &tracks)) return Refuse("broken movie box", path);
  const Box* trak = nullptr;
  for (const Box& b : tracks)
    if (b.offset == B && b.type == FourCC("trak")) trak = &b;
  if (!trak || !trak->HasSize32() || TrackHandlerType(src, *trak) != FourCC("vide"))
    return Refuse("no video track box at the inner offset", path);
  std::vector<Box> trackChildren;
  if (!ListChildren(src, *trak, &trackChildren)) return Refuse("broken track box", path);
  bool atBoundary = P == trak->PayloadOffset();
  for (const Box& b : trackChildren) atBoundary = atBoundary || P == b.End();
  if (!atBoundary) return Refuse("insert position is not a box boundary in the track", path);

  constexpr std::int64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  if (moov->size + std::int64_t(kSphericalBoxSize) > kMax32 ||
      trak->size + std::int64_t(kSphericalBoxSize) > kMax32)
    return Refuse("box sizes would not fit in 32 bits", path);

  std::int64_t largestChunk = -1;
  if (!LargestChunkOffset(src, *moov, &largestChunk)) return Refuse("broken chunk offset table", path);
  if (largestChunk >= P) return Refuse("chunk offsets at or behind the insert position", path);

  struct stat st {};
  if (::fstat(src.Descriptor(), &st) != 0) return Refuse("cannot stat", path);

  // Build the injected file beside the original, then rename it into place.
  const std::string tmp = platform::CreateTempFileBeside(path, "inject");
  int out = tmp.empty() ? -1 : ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    if (!tmp.empty()) ::unlink(tmp.c_str());
    return Refuse("cannot create the copy", path);
  }
  std::uint8_t moovSize[4], trakSize[4];
  WriteBE32(moovSize, std::uint32_t(moov->size + std::int64_t(kSphericalBoxSize)));
  WriteBE32(trakSize, std::uint32_t(trak->size + std::int64_t(kSphericalBoxSize)));
  const auto& box = SphericalVideoBox();
  const auto& marker = MarkerBox();
  bool ok = CopyRange(src, 0, P, out) && WriteAll(out, box.data(), box.size()) &&
            CopyRange(src, P, S - P, out) && WriteAll(out, marker.data(), marker.size()) &&
            PWriteAll(out, moovSize, 4, A) && PWriteAll(out, trakSize, 4, B) &&
            ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  src.Close();
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return Refuse("writing the copy failed", path);
  }
  return true;
}
