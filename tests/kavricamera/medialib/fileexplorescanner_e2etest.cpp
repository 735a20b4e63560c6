// A generated media tree scanned end to end: records, date groups, size and type texts, video
// lengths and thumbnail files, the thumbnails decoded again with the ffmpeg tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "kavricamera/medialib/fileexplorescanner.h"
#include "platform/text.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// 1024 cubed bytes, the unit behind the GB size texts.
constexpr std::uint64_t kGB = 1073741824ull;

// Renders the given seconds of a lavfi source into p; extra adds codec or filter options. The path
// is single-quoted for the shell, and stdin comes from /dev/null so ffmpeg does not read the
// test's input. A failed ASSERT_EQ here ends only this helper, not the caller.
void makeVideo(const fs::path& p, const std::string& source, double seconds, const std::string& extra = "") {
  fs::create_directories(p.parent_path());
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i " + source + " -t " + std::to_string(seconds) + " " + extra +
                          " -pix_fmt yuv420p -movflags +faststart '" + p.string() + "' </dev/null";
  ASSERT_EQ(0, kctest::RunCommand(cmd)) << cmd;
}

// Creates an empty file, then grows it to size, so large sizes take no disk space.
void makeFile(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << "";
  fs::resize_file(p, size);  // sparse
}

// Formats t as YYYY-MM-DD in the local zone, the date the scanner groups its records by.
std::wstring localDay(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return Utf8ToWide(text);
}

struct Probe {
  int width = 0;
  int height = 0;
  std::string rgb;
};

// The first picture of a file decoded by the ffmpeg tool, as binary PPM (size header, RGB rows).
Probe decode(const std::string& file, const std::string& filter = "") {
  Probe p;
  std::string out;
  kctest::RunCommand("ffmpeg -v error -i '" + file + "' -frames:v 1 " + filter + " -f image2pipe -c:v ppm -", &out);
  int maxval = 0;
  int used = 0;
  // %n stores how many characters the header used, and the +1 skips the single whitespace after
  // maxval before the binary rows. Any other header, or a maxval other than 255, leaves rgb empty.
  if (std::sscanf(out.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &used) == 3 && maxval == 255)
    p.rgb = out.substr(static_cast<size_t>(used) + 1);
  return p;
}

class ScanTreeTest : public testing::Test {
 protected:
  // Runs once for all tests of the suite. The tree holds four generated videos and four copies of
  // the first one, two of them in sizes/ grown to 1 GiB and 4.5 GiB. It also holds images of
  // boundary sizes, files of unlisted types, and a directory link back to the root. The whole tree
  // is scanned once into map_.
  static void SetUpTestSuite() {
    dir_ = new kctest::TempDir;
    const fs::path m = media();
    makeVideo(m / "VID_AA_0001.MP4", "testsrc=size=64x48:rate=10", 2);
    // flv is in both the video and the image lists; the scanner records this file as an image.
    makeVideo(m / "x.flv", "testsrc=size=64x48:rate=10", 1, "-c:v flv");
    // setsar=2 shows each pixel twice as wide as it is tall, so the thumbnail must come out at 8:3
    // rather than 4:3.
    makeVideo(m / "nested" / "deeper" / "WIDE_AA.mov", "color=c=red:size=64x48:rate=10", 1, "-vf setsar=2");
    // 65 seconds makes the length cross a minute, 00:01:05.
    makeVideo(m / "nested" / "deeper" / "LONG_AA.mkv", "testsrc=size=16x16:rate=1", 65);
    fs::create_directories(m / "sizes");
    // CLIP.MP4 and clip_aa.mp4 have no upper-case AA and must make no record. The two copies in
    // sizes/ are grown next.
    for (const char* copy : {"CLIP.MP4", "clip_aa.mp4", "sizes/BIG_AA.mp4", "sizes/HUGE_AA.mp4"})
      fs::copy_file(m / "VID_AA_0001.MP4", m / copy);
    fs::resize_file(m / "sizes" / "BIG_AA.mp4", kGB);          // a sparse tail after the last box
    fs::resize_file(m / "sizes" / "HUGE_AA.mp4", kGB * 9 / 2);
    makeFile(m / "sizes" / "s0.png", 0);
    makeFile(m / "sizes" / "s1.gif", 1536);
    makeFile(m / "sizes" / "s2.bmp", 1048575);
    makeFile(m / "sizes" / "s3.jpg", 1048576);
    makeFile(m / "a.JPG", 10);
    makeFile(m / "b.jpeg", 10);
    makeFile(m / "c.Png", 10);
    makeFile(m / "e.tiff", 10);
    makeFile(m / "f.SVG", 10);
    makeFile(m / "notes.txt", 10);
    // A link from inside the tree back to its root; following it would list every file again.
    fs::create_directory_symlink(m, m / "nested" / "loop");
    fs::create_directories(thumbs());

    // before_ and after_ bracket the scan, so a run that crosses local midnight can match either
    // day.
    before_ = std::time(nullptr);
    map_ = new FileExploreItemMap;
    // The thumbnail folder is passed with a trailing '/'.
    CFileExploreScanner scanner(Utf8ToWide(thumbs().string()) + L"/");
    scanner.ScanFolder(Utf8ToWide(m.string()), map_, TRUE);
    after_ = std::time(nullptr);
  }
  static void TearDownTestSuite() {
    delete map_;
    delete dir_;
  }
  static fs::path media() { return dir_->path() / "media"; }
  static fs::path thumbs() { return dir_->path() / "thumbs"; }
  // Flattens all date groups into one map by file name. A later record with the same name would
  // replace an earlier one, which is why the thumbnail count is checked on its own.
  static std::map<std::wstring, _tagFileExploreItemInfo> byName() {
    std::map<std::wstring, _tagFileExploreItemInfo> out;
    for (const auto& [day, records] : *map_)
      for (const auto& r : records) out[r.fileName] = r;
    return out;
  }

  static kctest::TempDir* dir_;
  static FileExploreItemMap* map_;
  static std::time_t before_, after_;
};
kctest::TempDir* ScanTreeTest::dir_ = nullptr;
FileExploreItemMap* ScanTreeTest::map_ = nullptr;
std::time_t ScanTreeTest::before_ = 0;
std::time_t ScanTreeTest::after_ = 0;

TEST_F(ScanTreeTest, RecordsOfTheTree) {
  // Every file was made just now: one group, today's local date.
  ASSERT_EQ(1u, map_->size());
  const std::wstring day = map_->begin()->first;
  // The group key is a local date, not a UTC one.
  EXPECT_TRUE(day == localDay(before_) || day == localDay(after_)) << day;

  const auto records = byName();
  const std::wstring root = Utf8ToWide(media().string()) + L"/";
  const struct {
    const wchar_t* name;
    std::wstring folder;
    const wchar_t* type;
    const wchar_t* extension;
    const wchar_t* size;
    const wchar_t* duration;
  } expected[] = {
      {L"VID_AA_0001.MP4", root, L"1", L"MP4", nullptr, L"00:00:02"},
      {L"x.flv", root, L"0", L"flv", nullptr, L""},
      {L"WIDE_AA.mov", root + L"nested/deeper/", L"1", L"mov", nullptr, L"00:00:01"},
      {L"LONG_AA.mkv", root + L"nested/deeper/", L"1", L"mkv", nullptr, L"00:01:05"},
      {L"BIG_AA.mp4", root + L"sizes/", L"1", L"mp4", L"1.00GB", L"00:00:02"},
      {L"HUGE_AA.mp4", root + L"sizes/", L"1", L"mp4", L"4.50GB", L"00:00:02"},
      {L"s0.png", root + L"sizes/", L"0", L"png", L"0.00KB", L""},
      {L"s1.gif", root + L"sizes/", L"0", L"gif", L"1.50KB", L""},
      {L"s2.bmp", root + L"sizes/", L"0", L"bmp", L"1024.00KB", L""},
      {L"s3.jpg", root + L"sizes/", L"0", L"jpg", L"1.00MB", L""},
      {L"a.JPG", root, L"0", L"JPG", L"0.01KB", L""},
      {L"b.jpeg", root, L"0", L"jpeg", L"0.01KB", L""},
      {L"c.Png", root, L"0", L"Png", L"0.01KB", L""},
  };
  // Exactly these 13 names: the tiff, SVG and txt files and the two clips without AA make none.
  EXPECT_EQ(std::size(expected), records.size());
  for (const auto& e : expected) {
    auto it = records.find(e.name);
    ASSERT_NE(records.end(), it) << e.name;
    const auto& r = it->second;
    EXPECT_EQ(e.folder, r.folder) << e.name;
    EXPECT_EQ(e.type, r.typeText) << e.name;
    EXPECT_EQ(e.extension, r.extension) << e.name;
    // Videos written by ffmpeg have no fixed size, so their size text is checked only where it is
    // given. fileSize is always compared with the file system.
    if (e.size) {
      EXPECT_EQ(e.size, r.sizeText) << e.name;
    }
    EXPECT_EQ(e.duration, r.duration) << e.name;
    EXPECT_EQ(day, r.dateText);
    // Rebuilds the path from the record's folder relative to root, so a wrong folder text fails to
    // find the file.
    EXPECT_EQ(fs::file_size(media() / fs::path(WideToUtf8(r.folder.substr(root.size()))) / WideToUtf8(r.fileName)),
              r.fileSize);
    // An image record's thumbnail path is the image file itself.
    if (r.typeText == L"0") {
      EXPECT_EQ(r.folder + r.fileName, r.thumbnailPath) << e.name;
    }
  }
  EXPECT_EQ(0u, records.count(L"CLIP.MP4"));
  EXPECT_EQ(0u, records.count(L"clip_aa.mp4"));
}

TEST_F(ScanTreeTest, VideoThumbnailsDecodeAsBitmapsThatFitTheSquare) {
  const auto records = byName();
  const struct {
    const wchar_t* name;
    int width, height;
  } videos[] = {{L"VID_AA_0001.MP4", 300, 225}, {L"WIDE_AA.mov", 300, 113}, {L"LONG_AA.mkv", 300, 300},
                {L"BIG_AA.mp4", 300, 225},      {L"HUGE_AA.mp4", 300, 225}};
  Probe red;
  for (const auto& v : videos) {
    const auto& r = records.at(v.name);
    const std::string path = WideToUtf8(r.thumbnailPath);
    // A video thumbnail lies in the thumbnail folder, not next to the video.
    ASSERT_EQ(Utf8ToWide(thumbs().string()) + L"/", r.thumbnailPath.substr(0, thumbs().string().size() + 1));
    ASSERT_TRUE(fs::exists(path)) << path;
    const Probe bmp = decode(path);
    EXPECT_EQ(v.width, bmp.width) << path;
    EXPECT_EQ(v.height, bmp.height) << path;
    // Exactly three bytes per pixel, so there is no row padding or extra data in the decoded
    // picture.
    EXPECT_EQ(static_cast<size_t>(v.width) * v.height * 3, bmp.rgb.size());
    if (r.fileName == L"WIDE_AA.mov") red = bmp;
  }
  // Red stays red (colour order), scaled to the display aspect of 2:1 pixels.
  ASSERT_FALSE(red.rgb.empty());
  // Row 56 is the middle of 113 rows and column 150 the middle of 300; times 3 gives the byte
  // offset of that pixel's red value.
  const size_t centre = (static_cast<size_t>(56) * 300 + 150) * 3;
  EXPECT_GT(static_cast<unsigned char>(red.rgb[centre]), 230);
  EXPECT_LT(static_cast<unsigned char>(red.rgb[centre + 1]), 30);
  EXPECT_LT(static_cast<unsigned char>(red.rgb[centre + 2]), 30);

  // The test pattern's first frame, scaled by the ffmpeg tool, matches the thumbnail: rows are
  // the right way up and colours in the right order.
  const Probe thumb = decode(WideToUtf8(records.at(L"VID_AA_0001.MP4").thumbnailPath));
  EXPECT_EQ(300, thumb.width);
  // The same first frame, scaled by ffmpeg with bicubic filtering to the thumbnail's 300x225.
  const Probe ref = decode((media() / "VID_AA_0001.MP4").string(), "-vf scale=300:225:flags=bicubic");
  ASSERT_EQ(ref.rgb.size(), thumb.rgb.size());
  double mse = 0;
  for (size_t i = 0; i < ref.rgb.size(); ++i) {
    const double d = static_cast<unsigned char>(ref.rgb[i]) - static_cast<unsigned char>(thumb.rgb[i]);
    mse += d * d;
  }
  mse /= static_cast<double>(ref.rgb.size());
  // PSNR in dB over every byte. Identical pictures would divide by zero, so they are given 99.
  const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GT(psnr, 45.0) << "PSNR " << psnr;  // measured 47.9 dB
  std::printf("thumbnail PSNR against the ffmpeg tool's scaling: %.1f dB\n", psnr);
}

TEST_F(ScanTreeTest, OneThumbnailFilePerImageAndPerVideo) {
  size_t files = 0;
  // Every file in the thumbnail folder must be a .bmp. The total of 13 also shows that the loop
  // link added no extra copies.
  for (const auto& e : fs::directory_iterator(thumbs())) {
    ++files;
    EXPECT_EQ(".bmp", e.path().extension().string());
  }
  // Eight images (the flv among them) and five listed videos.
  EXPECT_EQ(13u, files);
}

}  // namespace
