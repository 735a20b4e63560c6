/*
 * Checks the record helpers against exact texts. FormatFileSizeText is tested at its unit
 * boundaries and SetExtensionFromName on its dot rule. FillFileExploreItemInfo is run on real
 * files written to a temporary folder. Its fixture saves TZ in SetUp and restores it in TearDown,
 * so a test may change the zone. The last test checks the defaults of a freshly built
 * _tagFileExploreItemInfo.
 */
#include "kavricamera/medialib/fileexploreitem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "testsupport.h"

namespace {

TEST(FileSizeText, BoundariesBetweenKilobytesMegabytesAndGigabytes) {
  // 1024 cubed bytes. Each case sits one byte either side of a unit: 1048575 bytes is 1023.999 KB
  // and still prints 1024.00KB, while 1048576 switches to 1.00MB. GB * 4 + 1 shows that sizes
  // above 32 bits are not cut short.
  const std::uint64_t GB = 1073741824ull;
  const struct {
    std::uint64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0.00KB"},           {1536, L"1.50KB"},      {1048575, L"1024.00KB"},  {1048576, L"1.00MB"},
      {1073741823, L"1024.00MB"}, {GB, L"1.00GB"},      {GB * 9 / 2, L"4.50GB"},  {GB * 4, L"4.00GB"},
      {GB * 4 + 1, L"4.00GB"},  {5368709120ull, L"5.00GB"},
  };
  // The byte count is streamed on failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatFileSizeText(c.bytes)) << c.bytes;
}

TEST(FileExtension, OnlyADotAfterTheFirstCharacterCounts) {
  const struct {
    const wchar_t* name;
    const wchar_t* extension;
  } cases[] = {{L"IMG.1.JPG", L"JPG"}, {L"a.mp4", L"mp4"}, {L".jpg", L"(kept)"}, {L"noext", L"(kept)"},
               {L"x.", L""}};
  for (const auto& c : cases) {
    // ext starts as a marker so the test can see whether the call writes at all. For .jpg and
    // noext it must keep the marker, for x. it writes an empty string, and for IMG.1.JPG it takes
    // only the text after the last dot.
    std::wstring ext = L"(kept)";
    SetExtensionFromName(c.name, &ext);
    EXPECT_EQ(c.extension, ext) << c.name;
  }
}

class FillFileExploreItemInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    // getenv returns null for an unset TZ. hadTz_ keeps that case apart from an empty value, so
    // TearDown can unset TZ instead of setting it empty.
    const char* tz = std::getenv("TZ");
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library read TZ again; without it, later tests would keep the zone that a
    // test set.
    tzset();
  }
  // Writes bytes copies of 'x' under name and returns a record naming that file. The folder ends
  // in '/', as scanned records do. The wide name is widened char by char, so only ASCII names give
  // the right text.
  _tagFileExploreItemInfo make(const std::string& name, size_t bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << std::string(bytes, 'x');
    _tagFileExploreItemInfo item;
    item.folder = dir_.wstr() + L"/";
    item.fileName = std::wstring(name.begin(), name.end());
    return item;
  }
  kctest::TempDir dir_;
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(FillFileExploreItemInfoTest, TypesExtensionsAndSizes) {
  const struct {
    const char* name;
    const wchar_t* type;
    const wchar_t* extension;
  } cases[] = {{"IMG.1.JPG", L"JPEG File", L"JPG"}, {"b.jpeg", L"JPEG File", L"jpeg"}, {"c.Png", L"PNG File", L"Png"},
               {"d.MP4", L"MP4 File", L"MP4"},      {"movie.mkv", L"0", L"mkv"},        {".jpg", L"0", L""}};
  for (const auto& c : cases) {
    // .jpg has no extension and mkv no known type, so both keep the default type text "0". The
    // type lookup ignores case (c.Png gives PNG File) while the extension keeps the name's own
    // case.
    _tagFileExploreItemInfo item = make(c.name, 1536);
    EXPECT_TRUE(FillFileExploreItemInfo(item));
    EXPECT_EQ(c.type, item.typeText) << c.name;
    EXPECT_EQ(c.extension, item.extension) << c.name;
    EXPECT_EQ(L"1.50KB", item.sizeText);
    EXPECT_EQ(1536u, item.fileSize);
    // Ten characters, a YYYY-MM-DD date.
    EXPECT_EQ(10u, item.dateText.size());
  }
}

TEST_F(FillFileExploreItemInfoTest, DateIsTheCreationDayInUtc) {
  // Fourteen hours east of UTC: the local day differs from the UTC day for half of every day,
  // so a local-time date would be caught whenever the test runs after 10:00 UTC.
  setenv("TZ", "XYZ-14", 1);
  tzset();
  // before and after bracket the file's creation, so a run that crosses UTC midnight still matches
  // one of the two days.
  const std::time_t before = std::time(nullptr);
  _tagFileExploreItemInfo item = make("a.png", 10);
  ASSERT_TRUE(FillFileExploreItemInfo(item));
  const std::time_t after = std::time(nullptr);
  auto utcDay = [](std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    wchar_t text[16];
    std::swprintf(text, 16, L"%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return std::wstring(text);
  };
  EXPECT_TRUE(item.dateText == utcDay(before) || item.dateText == utcDay(after)) << item.dateText;
}

TEST_F(FillFileExploreItemInfoTest, UnreadableFileLeavesSizeAndDateEmpty) {
  _tagFileExploreItemInfo item;
  item.folder = dir_.wstr() + L"/";
  item.fileName = L"vanished.MP4";
  item.sizeText = L"stale";
  item.dateText = L"stale";
  item.fileSize = 99;
  // The file was never written. The call fails and clears size text, date text and fileSize, yet
  // still sets extension and type from the name alone.
  EXPECT_FALSE(FillFileExploreItemInfo(item));
  EXPECT_EQ(L"", item.sizeText);
  EXPECT_EQ(L"", item.dateText);
  EXPECT_EQ(0u, item.fileSize);
  EXPECT_EQ(L"MP4", item.extension);
  EXPECT_EQ(L"MP4 File", item.typeText);
}

TEST(FileExploreItem, NewRecordDefaults) {
  _tagFileExploreItemInfo item;
  // A new record starts unselected (1) and carries type text "0", the same value scanned images
  // carry.
  EXPECT_EQ(L"0", item.typeText);
  EXPECT_EQ(1, item.unselected);
  EXPECT_EQ(0u, item.fileSize);
  EXPECT_TRUE(item.folder.empty() && item.sizeText.empty() && item.thumbnailPath.empty() && item.duration.empty());
}

}  // namespace
