#include "kavricamera/veltlib/defaultlut.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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

// Hidden names the install may leave in the resource folder or in "defaultlut".
std::vector<std::string> Leftovers(const std::filesystem::path& res, const std::filesystem::path& dir) {
  std::vector<std::string> names = kctest::TempFilesIn(res);
  for (const std::string& name : kctest::TempFilesIn(dir)) names.push_back(name);
  return names;
}

TEST(DefaultLensMaps, ASetAKilledInstallLeftIsCompletedAndAUsersIsNot) {
  kctest::TempDir res;
  ASSERT_TRUE(initRendererEnvironment((res.str() + "/").c_str(), nullptr));
  const std::filesystem::path dir = platform::NativePath(getDefaultLUTDir());
  ASSERT_TRUE(installDefaultLUT());
  std::vector<std::vector<std::uint8_t>> ours;
  for (const char* name : kPlanes) ours.push_back(kctest::ReadFileBytes(dir / name));

  // Stopped after four planes (as an install that wrote in place could be).
  for (int i = 4; i < 8; ++i) std::filesystem::remove(dir / kPlanes[i]);
  EXPECT_TRUE(installDefaultLUT());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kctest::ReadFileBytes(dir / kPlanes[i]), ours[i]) << kPlanes[i];

  // The same four planes, one of them the user's own: nothing is touched.
  for (int i = 4; i < 8; ++i) std::filesystem::remove(dir / kPlanes[i]);
  ASSERT_TRUE(kctest::WriteFileBytes(dir / kPlanes[2], {7, 7, 7}));
  EXPECT_FALSE(installDefaultLUT());
  EXPECT_FALSE(std::filesystem::exists(dir / kPlanes[5]));
  EXPECT_EQ(kctest::ReadFileBytes(dir / kPlanes[2]).size(), 3u);

  // A folder holding other files but no plane gets the whole set.
  for (const char* name : kPlanes) std::filesystem::remove(dir / name);
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "notes.txt", {'x'}));
  EXPECT_TRUE(installDefaultLUT());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kctest::ReadFileBytes(dir / kPlanes[i]), ours[i]) << kPlanes[i];
  EXPECT_TRUE(Leftovers(res.path(), dir).empty());
}

TEST(DefaultLensMaps, SeveralFirstRunsAtOnceAllGetTheWholeSet) {
  kctest::TempDir res;
  ASSERT_TRUE(initRendererEnvironment((res.str() + "/").c_str(), nullptr));
  const std::filesystem::path dir = platform::NativePath(getDefaultLUTDir());
  ASSERT_TRUE(std::filesystem::is_empty(dir));

  // Separate processes, released together by closing the pipe they all wait on.
  constexpr int kRuns = 6;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> runs;
  for (int i = 0; i < kRuns; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      _exit(installDefaultLUT() && !prepareDefaultLUTDirWithMaps().empty() ? 0 : 1);
    }
    runs.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : runs) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << pid << " status " << status;
  }
  EXPECT_TRUE(installDefaultLUT());
  for (const char* name : kPlanes) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(Leftovers(res.path(), dir).empty());
}

}  // namespace
