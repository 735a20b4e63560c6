/*
 * Tests the renderer's resource setup: initRendererEnvironment builds the resource subfolders and
 * copies the committed lookup PNGs into filters, keeping a file already there and writing a
 * missing one again. A folder blocked by a file fails the start, and a Windows-style resource path
 * maps to the platform's resource folder. The folder getters return paths ending in '/'. The last
 * tests cover createDirectoryPath's result codes and cstringToMultiByte's UTF-8 output.
 */
#include "kavricamera/veltlib/rendererenv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/text.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char* const kImages[] = {"lookup.png", "lookup_bresnolt.png", "lookup_haze_tronvik.png",
                               "lookup_soft_elegance_1.png", "lookup_soft_elegance_2.png"};
const char* const kFolders[] = {"defaultlut", "tmplut_pic", "tmplut_vid", "filters"};

// Reads four bytes from at as one big-endian number; for example, the bytes 00 00 02 00 give 512.
std::uint32_t bigEndian32(const std::vector<std::uint8_t>& b, size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST(RendererEnvironment, FirstStartWritesFoldersAndImagesLaterStartsKeepWhatIsThere) {
  kctest::TempDir dir;
  const fs::path res = dir / "res";
  ASSERT_TRUE(initRendererEnvironment((res.string() + "/").c_str(), nullptr));
  for (const char* folder : kFolders) EXPECT_TRUE(fs::is_directory(res / folder)) << folder;
  for (const char* name : kImages) {
    const auto bytes = kctest::ReadFileBytes(res / "filters" / name);
    // The committed image, byte for byte: a 512 x 512 8-bit RGB PNG.
    EXPECT_EQ(kctest::ReadFileBytes(kctest::SourceDir() / "res" / name), bytes) << name;
    // Byte 25 is the last one read, so the file needs at least 26 bytes to keep the checks below
    // in range.
    ASSERT_GT(bytes.size(), 26u) << name;
    EXPECT_EQ(0x89, bytes[0]);
    // A PNG's 8-byte signature and the IHDR chunk's length and type come first, so the width is at
    // offset 16 and the height at 20.
    EXPECT_EQ(512u, bigEndian32(bytes, 16)) << name;
    EXPECT_EQ(512u, bigEndian32(bytes, 20)) << name;
    EXPECT_EQ(8, bytes[24]);
    EXPECT_EQ(2, bytes[25]);  // RGB
  }
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(res / "filters")) {
    ++entries;
    EXPECT_EQ(".png", e.path().extension()) << e.path();  // no temporary left over
  }
  // Exactly the five images, so nothing else was written or left in the folder.
  EXPECT_EQ(5u, entries);

  // A user's replacement survives the next start; a deleted image is written again.
  ASSERT_TRUE(kctest::WriteFileBytes(res / "filters" / "lookup_bresnolt.png", {1, 2, 3}));
  fs::remove(res / "filters" / "lookup.png");
  // Whether or not the path ends in a separator, getFiltersDir still gives res plus "/filters/".
  ASSERT_TRUE(initRendererEnvironment(res.c_str(), nullptr));  // no trailing separator this time
  EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), kctest::ReadFileBytes(res / "filters" / "lookup_bresnolt.png"));
  EXPECT_EQ(kctest::ReadFileBytes(kctest::SourceDir() / "res" / "lookup.png"),
            kctest::ReadFileBytes(res / "filters" / "lookup.png"));
  EXPECT_EQ(Utf8ToWide(res.string()) + L"/filters/", getFiltersDir());
}

TEST(RendererEnvironment, AFolderThatCannotBeMadeFailsTheStart) {
  kctest::TempDir dir;
  const fs::path res = dir / "res";
  fs::create_directories(res);
  std::ofstream(res / "filters") << "in the way";
  // Only the filters folder is blocked, so prepareFiltersDir gives an empty path while defaultlut
  // still resolves, and the blocking file stays as it was.
  EXPECT_FALSE(initRendererEnvironment(res.c_str(), nullptr));
  EXPECT_TRUE(prepareFiltersDir().empty());
  EXPECT_FALSE(prepareDefaultLUTDir().empty());
  EXPECT_TRUE(fs::is_regular_file(res / "filters"));
}

TEST(RendererEnvironment, WindowsResourceFolderMapsToTheLinuxPlace) {
  // The test only checks that getRendererInstance gives back this same handle.
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(0x1234);
  ASSERT_TRUE(initRendererEnvironment("C:\\VELTPano\\res\\", instance));
  EXPECT_EQ(instance, getRendererInstance());
  const std::wstring folder = platform::RendererResourceFolder();
  EXPECT_EQ(folder + L"tmplut_pic/", getPictureLUTDir());
  EXPECT_EQ(folder + L"tmplut_vid/", prepareVideoLUTDir());
  EXPECT_EQ(folder + L"defaultlut/", getDefaultLUTDir());
  EXPECT_TRUE(fs::exists(platform::NativePath(folder + L"filters/lookup.png")));
}

// The result reflects only the final creation: 0 when it succeeds, -1 when it fails, including
// when the folder already exists. ensureDirectory instead reports whether the folder is there
// afterwards.
TEST(CreateDirectoryPath, ResultsFollowTheLastCreation) {
  kctest::TempDir dir;
  const std::string fresh = (dir / "a" / "b" / "c").string();
  EXPECT_EQ(0, createDirectoryPath(fresh.c_str()));
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ(-1, createDirectoryPath(fresh.c_str()));  // already there
  EXPECT_TRUE(ensureDirectory(fresh.c_str()));
  const std::string trailing = (dir / "x" / "y").string() + "/";
  EXPECT_EQ(-1, createDirectoryPath(trailing.c_str()));  // made by the loop, so the final step fails
  EXPECT_TRUE(fs::is_directory(trailing));
  // Backslashes count as separators, so this creates p/q.
  const std::string backslashed = dir.str() + "\\p\\q";
  EXPECT_EQ(0, createDirectoryPath(backslashed.c_str()));
  EXPECT_TRUE(fs::is_directory(dir / "p" / "q"));
  EXPECT_EQ(0, createDirectoryPath(nullptr));

  // A regular file in the middle of the path makes the creation fail.
  std::ofstream(dir / "file") << "x";
  const std::string blocked = (dir / "file" / "sub").string();
  EXPECT_EQ(-1, createDirectoryPath(blocked.c_str()));
  EXPECT_FALSE(ensureDirectory(blocked.c_str()));
}

TEST(CStringToMultiByte, ConvertsToNulTerminatedUtf8) {
  // The caller owns the returned buffer and frees it with delete[]. Even empty input gives a
  // terminating NUL.
  char* empty = cstringToMultiByte(L"");
  EXPECT_EQ('\0', empty[0]);
  delete[] empty;
  char* text = cstringToMultiByte(L"/tmp/Ü\u4e2d.jpg");
  // In UTF-8, Ü is C3 9C and U+4E2D is E4 B8 AD.
  EXPECT_STREQ("/tmp/\xC3\x9C\xE4\xB8\xAD.jpg", text);
  delete[] text;
}

}  // namespace
