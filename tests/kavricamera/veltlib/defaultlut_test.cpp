#include "kavricamera/veltlib/defaultlut.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kavricamera/veltlib/pngfile.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/text.h"
#include "testsupport.h"

namespace {

const char* const kPlanes[8] = {"l_x_int.png", "l_x_min.png", "l_y_int.png", "l_y_min.png",
                                "r_x_int.png", "r_x_min.png", "r_y_int.png", "r_y_min.png"};

TEST(DefaultLensMaps, InstalledOnceIntoAnEmptyFolderAndNeverOverUserFiles) {
  kctest::TempDir res;
  ASSERT_TRUE(initRendererEnvironment((res.str() + "/").c_str(), nullptr));
  const std::filesystem::path dir = platform::NativePath(getDefaultLUTDir());

  ASSERT_TRUE(installDefaultLUT());
  EXPECT_EQ(platform::NativePath(prepareDefaultLUTDirWithMaps()), dir.string());
  for (const char* name : kPlanes) {
    PNGPixelData png;
    ASSERT_EQ(readPNGFile((dir / name).c_str(), &png), 0) << name;
    EXPECT_EQ(png.bitDepth, 16) << name;
    EXPECT_EQ(png.channels, 1) << name;
    EXPECT_EQ(png.width, 361) << name;
    EXPECT_EQ(png.height, 181) << name;
    std::free(png.pixels);
  }

  // A complete set is kept as it is, even when it is not ours.
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "l_x_int.png", {1, 2, 3}));
  EXPECT_TRUE(installDefaultLUT());
  EXPECT_EQ(kctest::ReadFileBytes(dir / "l_x_int.png").size(), 3u);

  // A partial set is the user's: left alone, and no maps are offered.
  for (int i = 1; i < 8; ++i) std::filesystem::remove(dir / kPlanes[i]);
  EXPECT_FALSE(installDefaultLUT());
  EXPECT_TRUE(prepareDefaultLUTDirWithMaps().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "r_y_min.png"));

  // An emptied folder is filled again.
  std::filesystem::remove(dir / kPlanes[0]);
  EXPECT_TRUE(installDefaultLUT());
  for (const char* name : kPlanes) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

}  // namespace
