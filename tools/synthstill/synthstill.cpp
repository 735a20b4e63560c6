/*
 * Writes a synthetic still in three passes over one file: render the scene or dual-fisheye frame
 * and encode it as JPEG, replace its metadata with EXIF built from the options, then append the
 * lens block when fileSource is nonzero. Each pass works on the file the previous one left, so the
 * order is fixed. Any failing pass returns false at once.
 */
#include "synthstill.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "stillfile.h"

namespace synthstill {

bool WriteSyntheticStill(const std::string& path, const StillOptions& o) {
  // Without a rotation the image is unturned and no gyro UserComment is written.
  const synthcam::Matrix3 rotation = o.rotation ? *o.rotation : synthcam::Identity3();
  const synthcam::Image image = o.sceneType != 0 ? synthcam::RenderDualFisheye(o.width, o.height, rotation)
                                                 : synthcam::RenderScene(o.width, o.height, rotation);
  if (!WriteJpeg(path, image.rgb.data(), image.width, image.height, o.quality)) return false;

  ExifFields fields;
  fields.make = o.make;
  fields.model = o.model;
  fields.software = o.software;
  fields.sceneType = o.sceneType;
  fields.fileSource = o.fileSource;
  fields.thumbnail = o.thumbnail;
  if (o.pixelDimensions) {
    fields.pixelXDimension = static_cast<std::uint32_t>(o.width);
    fields.pixelYDimension = static_cast<std::uint32_t>(o.height);
  }
  if (o.rotation) {
    const synthcam::Matrix3 g = synthcam::GyroUndoing(*o.rotation);
    float m[9];
    for (int i = 0; i < 9; ++i) m[i] = o.gyroMatrix ? (*o.gyroMatrix)[i] : static_cast<float>(g[i]);
    fields.userComment = GyroBlock(m);
    if (o.gyroBlock64) {
      // Rows of four floats: the 3 x 3 row, then 0; a last row (0, 0, 0, 1).
      const std::vector<std::uint8_t> b3 = *fields.userComment;
      std::vector<std::uint8_t> b4(64, 0);
      // Each 12-byte row (three floats) moves to a 16-byte stride, so row 1's bytes 12..23 land at
      // 16..27, and each row's fourth float stays 0.
      for (int r = 0; r < 3; ++r) std::copy(b3.begin() + 12 * r, b3.begin() + 12 * r + 12, b4.begin() + 16 * r);
      const float one = 1.0f;
      // Byte 60 is the last float of row 4, giving (0, 0, 0, 1).
      std::memcpy(b4.data() + 60, &one, 4);
      fields.userComment = b4;
    }
  }
  if (!WriteExif(path, fields)) return false;

  if (o.fileSource != 0) {
    const synthcam::LutPlanes lut = synthcam::BuildLut(o.lutWidth, o.lutHeight);
    const auto pngs = synthcam::EncodeLutPngs(lut);
    if (!AppendLensBlock(path, synthcam::BuildEmbeddedTable(pngs))) return false;
  }
  return true;
}

// Rotation, sceneType and the gyro options are ignored: a correct export shows the unturned scene.
synthcam::Image ExpectedPanorama(const StillOptions& options) {
  return synthcam::RenderScene(options.width, options.height);
}

}  // namespace synthstill
