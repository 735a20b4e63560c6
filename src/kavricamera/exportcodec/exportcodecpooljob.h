// The export job. So far only its last step is here: the insertion of the spherical-video box
// into a finished MP4.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class CExportCodecPoolJob {
 public:
  static constexpr std::size_t kSphericalBoxSize = 454;
  static constexpr std::size_t kMarkerBoxSize = 8;

  // The Spherical Video V1 box ("uuid", XML of an equirectangular stitched video), byte for byte.
  static const std::array<std::uint8_t, kSphericalBoxSize>& SphericalVideoBox();
  // The empty marker box appended at the end of an injected file: size 8, type "velt".
  static const std::array<std::uint8_t, kMarkerBoxSize>& MarkerBox();

  // Inserts the spherical-video box into the finished MP4 at path (the file's movie box and video
  // track box grow by its size) and appends the marker box. The positions come from the file's
  // camera data (ContainerCameraData). True when both were written; false when the file was left
  // exactly as it was. The work is done on a copy beside the file, which is renamed into place
  // when complete. Uses no state of a job; runs on the calling thread and blocks; no other writer
  // may touch the file meanwhile.
  static bool InjectSphericalMetadata(const std::wstring& path);

  // The insertion itself, at the movie box offset, video track box offset and insert position
  // given. Refuses (false, file unchanged) unless: the offsets are at least 1 and the insert
  // position at least 2; the box at outerBoxOffset is a top-level "moov" and the box at
  // innerBoxOffset one of its "trak" children with handler "vide", both with 32-bit sizes that
  // stay within 32 bits after growing; the insert position is a child box boundary inside that
  // track; and no media data (chunk offsets, "mdat" or "moof" boxes) lies at or behind it.
  static bool InjectSphericalBoxAt(const std::string& path, std::int64_t outerBoxOffset,
                                   std::int64_t innerBoxOffset, std::int64_t insertOffset);
};
