// Synthetic camera stills: JPEG files as the camera writes them, made from the synthetic camera's
// known scene (tools/synthcam), so that a stitched export can be compared with the scene.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "synthcam/synthcam.h"

namespace synthstill {

struct StillOptions {
  int width = 1024;   // frame size; 2:1 keeps the image circles round
  int height = 512;
  int quality = 100;  // JPEG quality of the still
  // The camera's markers. SceneType 0 makes an already stitched still: its image is the
  // equirectangular scene instead of the dual-fisheye frame.
  int sceneType = 1;
  // Nonzero: the lens maps are appended behind the JPEG data. 0: none are appended.
  int fileSource = 3;
  std::string make = "VELT";
  std::string model = "TQZB";
  std::optional<std::string> software = std::string("VELT360;1.3.97.85.5.13333");
  int lutWidth = 361;  // size of the appended maps
  int lutHeight = 181;
  // The camera turned: the image shows the scene rotated by this matrix and the UserComment
  // holds the 36-byte gyro block that turns it back (synthcam::GyroUndoing).
  std::optional<synthcam::Matrix3> rotation;
  // The gyro as a 64-byte 4 x 4 block (the 3 x 3 in its upper left, row stride 4).
  bool gyroBlock64 = false;
  // When set, the gyro block holds these nine floats (row-major) in place of the ones rotation
  // gives: how tests hand the export damaged or odd camera data.
  std::optional<std::array<float, 9>> gyroMatrix;
  bool thumbnail = true;   // an EXIF thumbnail (IFD1), which stitched exports drop
  bool pixelDimensions = true;  // PixelXDimension / PixelYDimension of the frame
};

// Writes the still; false on any failure (nothing useful is left then).
bool WriteSyntheticStill(const std::string& path, const StillOptions& options);

// The scene a correct export of such a still shows: the plain scene at the still's size.
synthcam::Image ExpectedPanorama(const StillOptions& options);

}  // namespace synthstill
