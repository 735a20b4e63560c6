// The renderer's developer routine on a generated camera still.
#include "kavricamera/veltlib/rendererdevtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "synthcam/synthcam.h"
#include "stillfile.h"
#include "synthstill.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

synthcam::Image Decode(const fs::path& path) {
  synthcam::Image image;
  EXPECT_TRUE(synthstill::ReadJpeg(path.string(), &image.rgb, &image.width, &image.height)) << path;
  return image;
}

TEST(RendererDeveloperTest, StitchesTheTestStillWithGyroThenThroughFilter4) {
  // The test folder lies under this executable's temporary XDG_DATA_HOME.
  const fs::path folder = platform::NativePath(platform::MapWindowsPath(kRendererTestFolder));
  EXPECT_EQ(folder.string(), platform::NativePath(platform::RendererTestFolder()));
  fs::create_directories(folder);
  synthstill::StillOptions o;
  o.rotation = synthcam::RotationAboutAxis({0.3, 1.0, 0.2}, 0.5);
  ASSERT_TRUE(synthstill::WriteSyntheticStill((folder / kRendererTestStill).string(), o));

  ASSERT_TRUE(runRendererDeveloperTest(nullptr, nullptr));
  // The test folder became the resource folder.
  EXPECT_EQ(platform::NativePath(getFiltersDir()), (folder / "filters/").string());  // folder ends in '/'
  EXPECT_TRUE(fs::exists(folder / "filters" / "lookup.png"));

  // Gyro on: the turned camera is straightened.
  const synthcam::Image stitched = Decode(folder / kRendererTestStitched);
  const double psnr = synthcam::Psnr(stitched, synthstill::ExpectedPanorama(o));
  std::printf("developer test, stitched: PSNR %.2f dB against the scene\n", psnr);
  EXPECT_GE(psnr, 42.0);  // measured 44.0 dB

  // Filter 4 (Kuwahara) smooths the stitched still: the same picture, its fine detail changed.
  const synthcam::Image filtered = Decode(folder / kRendererTestFiltered);
  ASSERT_EQ(filtered.width, stitched.width);
  ASSERT_EQ(filtered.height, stitched.height);
  const double change = synthcam::Psnr(filtered, stitched);
  std::printf("developer test, filter 4: PSNR %.2f dB against the stitched still\n", change);
  EXPECT_LT(change, 40.0);  // measured 36.2 dB; the same re-render without a filter measured 55.2
  EXPECT_GT(change, 33.0);

  // A missing test still fails the routine and writes nothing.
  fs::remove(folder / kRendererTestStill);
  fs::remove(folder / kRendererTestStitched);
  EXPECT_FALSE(runRendererDeveloperTest(nullptr, nullptr));
  EXPECT_FALSE(fs::exists(folder / kRendererTestStitched));
}

}  // namespace
