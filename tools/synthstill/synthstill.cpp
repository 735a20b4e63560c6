#include "synthstill.h"

#include <array>

#include "stillfile.h"

namespace synthstill {

bool WriteSyntheticStill(const std::string& path, const StillOptions& o) {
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
    for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(g[i]);
    fields.userComment = GyroBlock(m);
  }
  if (!WriteExif(path, fields)) return false;

  if (o.fileSource != 0) {
    const synthcam::LutPlanes lut = synthcam::BuildLut(o.lutWidth, o.lutHeight);
    const auto pngs = synthcam::EncodeLutPngs(lut);
    if (!AppendLensBlock(path, synthcam::BuildEmbeddedTable(pngs))) return false;
  }
  return true;
}

synthcam::Image ExpectedPanorama(const StillOptions& options) {
  return synthcam::RenderScene(options.width, options.height);
}

}  // namespace synthstill
