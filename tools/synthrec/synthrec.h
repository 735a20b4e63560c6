// The synthetic camera recording: an MP4 as the camera would write it, made from the synthetic
// camera (synthcam). H.264 video of dual-fisheye frames of the known scene, seen by a camera that
// turns a little from frame to frame; an AAC audio track (a tone); the lens box with the embedded
// lookup table and the gyro box with one record per frame (docs/recording-format.md).
//
// Frame i shows the scene rotated by FrameRotation(options, i) (synthcam's RenderDualFisheye), and
// gyro record i holds synthcam::GyroUndoing of that rotation, so that stitching with the gyro
// applied shows the plain scene in every frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "synthcam/synthcam.h"

namespace synthrec {

struct RecordingOptions {
  int width = 256;  // frame size; 2:1 keeps the image circles round; even numbers
  int height = 128;
  int frames = 30;
  // Frame rate as a fraction: 30/1, 30000/1001 (29.97), 25/1 ...
  int rateNum = 30;
  int rateDen = 1;
  // The camera turns about this axis by this many degrees per frame.
  synthcam::Vec3 turnAxis = {0.2, 1.0, 0.1};
  double degreesPerFrame = 3.0;
  // The turn of frame 0 in degrees (frame i is turned by startDegrees + i * degreesPerFrame).
  double startDegrees = 0.0;
  // Lookup maps embedded in the lens box, in samples.
  int lutWidth = 361;
  int lutHeight = 181;
  bool lensBox = true;
  bool gyroBox = true;
  std::uint32_t gyroStride = 36;  // at least 36; bytes after the matrix are zero
  // When set, every gyro record holds these nine floats (row-major) in place of the ones the
  // frame's turn gives: how tests hand the export damaged or odd camera data.
  std::optional<std::array<float, 9>> gyroRecord;
  bool audio = true;
  int sampleRate = 48000;
  // x264 settings: constant quality and speed preset.
  int crf = 16;
  std::string preset = "ultrafast";
  // Threads rendering frames (0: one per core).
  int renderThreads = 0;
};

// The rotation of the scene as frame i shows it.
synthcam::Matrix3 FrameRotation(const RecordingOptions& options, int frame);

// Writes the recording at path (written beside it and renamed into place). False, with a reason
// in *error when given, on bad options or any media or file failure; no file is left then.
bool WriteRecording(const std::string& path, const RecordingOptions& options, std::string* error = nullptr);

}  // namespace synthrec
