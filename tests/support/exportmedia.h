// The camera media the export tests start from. Header only: the test executables that use it
// link the renderer and the synthetic camera libraries themselves.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "synthrec.h"
#include "synthstill.h"

namespace kctest {

// Sets up the renderer's environment with its default lens maps and writes into `dir`:
// "cam.mp4", a camera recording of `camFrames` frames at the recorder's own size; "long.mp4",
// `longFrames` frames of 128 x 64; "cam.jpg", a 256 x 128 camera still. A failure is a fatal
// test failure (wrap the call in ASSERT_NO_FATAL_FAILURE).
inline void WriteExportMedia(const std::filesystem::path& dir, int camFrames, int longFrames) {
  ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
  ASSERT_TRUE(installDefaultLUT());
  synthrec::RecordingOptions rec;
  rec.frames = camFrames;
  std::string error;
  ASSERT_TRUE(synthrec::WriteRecording((dir / "cam.mp4").string(), rec, &error)) << error;
  rec.frames = longFrames;
  rec.width = 128;
  rec.height = 64;
  ASSERT_TRUE(synthrec::WriteRecording((dir / "long.mp4").string(), rec, &error)) << error;
  synthstill::StillOptions still;
  still.width = 256;
  still.height = 128;
  ASSERT_TRUE(synthstill::WriteSyntheticStill((dir / "cam.jpg").string(), still));
}

}  // namespace kctest
