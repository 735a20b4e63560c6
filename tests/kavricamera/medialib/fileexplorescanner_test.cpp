/*
 * Tests CFileExploreScanner against real files, links and named pipes in temporary folders. The
 * static extension matchers are checked on their own. ListFolderFiles is checked for listing one
 * folder's image or video names, and ScanFolder for building date-keyed record groups and
 * thumbnail copies from a whole tree. FillVideoItem and FillImageItem are checked on a hand-made
 * FindData entry. ScanFolderTest gives every test a fresh media folder and a thumbnail folder, so
 * listing order, link loops and blocking opens meet the actual file system.
 */
#include "kavricamera/medialib/fileexplorescanner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders before writing.
void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(MatchExtension, ImageFilterEntries) {
  const struct {
    const wchar_t* path;
    bool image;
  } cases[] = {
      {L"a.jpg", true},   {L"a.JPG", true},  {L"a.Jpeg", true},  {L"a.flv", true},    {L"a.exif", true},
      {L"a.gif", true},   {L"a.BMP", true},  {L"a.png", true},   {L"/d/x.y/a.png", true}, {L".jpg", true},
      {L"a.tiff", false}, {L"a.TIFF", false}, {L"a.pgm", false}, {L"a.PGM", false},   {L"a.pbm", false},
      {L"a.pnm", false},  {L"a.svg", false}, {L"a.SVG", false},  {L"a.ppm", false},   {L"a.PPM", false},
      {L"a.mp4", false},  {L"a", false},     {L"a.", false},     {L"dir.jpg/a", false}, {L"a.jp", false},
      {L"a.pn", false},   {L"a.jpgx", false},
  };
  // Image matching ignores case and takes the whole last extension only, so a.jp and a.jpgx fail.
  // It looks at the last path component only, so dir.jpg/a fails, and a name that is just .jpg
  // still matches. flv counts as an image; tiff, svg and the netpbm types do not.
  for (const auto& c : cases) EXPECT_EQ(c.image, CFileExploreScanner::IsImageFile(c.path)) << c.path;
}

TEST(MatchExtension, AllVideoEntriesInAnyCase) {
  const wchar_t* videos[] = {L"rm",  L"rmvb", L"flv", L"f4v", L"avi", L"3gp", L"mp4", L"wmv", L"mpeg", L"mpga", L"asf",
                             L"mov", L"dv",   L"mkv", L"mpg", L"trp", L"ts",  L"vob", L"xv",  L"m4v",  L"dpg"};
  for (const wchar_t* ext : videos) {
    // Every video extension is tried as written and upper-cased, and IsMediaFile must accept each
    // upper-case form.
    std::wstring lower = std::wstring(L"clip.") + ext;
    std::wstring upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
    EXPECT_TRUE(CFileExploreScanner::IsVideoFile(lower.c_str())) << lower;
    EXPECT_TRUE(CFileExploreScanner::IsVideoFile(upper.c_str())) << upper;
    EXPECT_TRUE(CFileExploreScanner::IsMediaFile(upper.c_str()));
  }
  // Prefixes of listed extensions (m4, mp, s) must not match.
  for (const wchar_t* other : {L"a.jpg", L"a.m4", L"a.mp", L"a.s", L"a.txt", L"a"})
    EXPECT_FALSE(CFileExploreScanner::IsVideoFile(other)) << other;
  EXPECT_FALSE(CFileExploreScanner::IsMediaFile(L"notes.txt"));
}

TEST(MatchExtension, NullArgumentsAndOverlongExtensions) {
  // A null path or a null filter gives a non-match.
  EXPECT_FALSE(CFileExploreScanner::MatchExtension(nullptr, CFileExploreScanner::kImageFilter));
  EXPECT_FALSE(CFileExploreScanner::MatchExtension(L"a.jpg", nullptr));
  // A 300-character extension does not match, even against a filter that lists exactly that entry
  // in the "*.ext;" form.
  const std::wstring longExt = L"a." + std::wstring(300, L'j');
  EXPECT_FALSE(CFileExploreScanner::MatchExtension(longExt.c_str(), (L"*." + std::wstring(300, L'j') + L";").c_str()));
}

TEST(ListFolderFiles, FiltersExcludesAndStaysInTheFolder) {
  kctest::TempDir dir;
  for (const char* name : {"a.flv", "b.JPG", "c.mp4", "D.MOV", "e.tiff", "f.txt", "skip.MP4", "g.png"})
    writeFile(dir / name, "x");
  writeFile(dir / "sub" / "h.jpg", "x");
  fs::create_directory(dir / "folder.mp4");
  CFileExploreScanner scanner;
  std::vector<std::wstring> videos, images;
  // The folder ends with '/', and the excluded name is compared without case, so SKIP.mp4 drops
  // skip.MP4. TRUE lists videos and FALSE lists images. Only the folder's own files count:
  // sub/h.jpg and the folder named folder.mp4 are left out, and videos here need no AA.
  scanner.ListFolderFiles(dir.wstr() + L"/", L"SKIP.mp4", &videos, TRUE);
  scanner.ListFolderFiles(dir.wstr() + L"/", L"G.PNG", &images, FALSE);
  // Sorted because the names come in the file system's order.
  std::sort(videos.begin(), videos.end());
  std::sort(images.begin(), images.end());
  EXPECT_EQ((std::vector<std::wstring>{L"D.MOV", L"a.flv", L"c.mp4"}), videos);
  // a.flv appears in both lists.
  EXPECT_EQ((std::vector<std::wstring>{L"a.flv", L"b.JPG"}), images);

  std::vector<std::wstring> none{L"kept"};
  // An empty or missing folder leaves the vector as it was; it is not cleared.
  scanner.ListFolderFiles(L"", L"", &none, TRUE);
  scanner.ListFolderFiles(dir.wstr() + L"/missing/", L"", &none, FALSE);
  EXPECT_EQ(std::vector<std::wstring>{L"kept"}, none);
}

TEST(ListFolderFiles, NamesComeByNameIgnoringCaseAfterWhatTheListHeld) {
  // Made in an order of their own; the file system lists them in yet another.
  kctest::TempDir dir;
  for (const char* name : {"pano_10.jpg", "Zeta.png", "b2.JPG", "alpha.jpg", "B1.jpg", "pano_1.jpg", "Pano_2.jpg", "ALPHA.JPG", "m.mp4",
                           "c.png", "A0.png"})
    writeFile(dir / name, "x");
  CFileExploreScanner scanner;
  std::vector<std::wstring> images{L"c.png"};  // the opened file stays first
  scanner.ListFolderFiles(dir.wstr() + L"/", L"C.PNG", &images, FALSE);
  // Appended names are sorted ignoring case but character by character, not by number, so pano_10
  // precedes Pano_2 because '1' < '2'. The excluded C.PNG is not added again, and m.mp4 is no
  // image. That is 9 new names after the one already held.
  EXPECT_EQ((std::vector<std::wstring>{L"c.png", L"A0.png", L"ALPHA.JPG", L"alpha.jpg", L"B1.jpg", L"b2.JPG", L"pano_1.jpg",
                                       L"pano_10.jpg", L"Pano_2.jpg", L"Zeta.png"}),
            images);
}

class ScanFolderTest : public testing::Test {
 protected:
  // Makes sure the thumbnail folder exists before any scan copies into it.
  void SetUp() override { fs::create_directories(thumbs_.path()); }
  std::wstring thumbFolder() const { return thumbs_.wstr() + L"/"; }
  // Counts every entry in the thumbnail folder.
  size_t thumbCount() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(thumbs_.path()), fs::directory_iterator()));
  }
  kctest::TempDir media_;
  kctest::TempDir thumbs_;
};

TEST_F(ScanFolderTest, ImagesBecomeRecordsWithCopiedPictures) {
  writeFile(media_ / "x.JPG", "jpeg bytes");
  writeFile(media_ / ".jpg", "dot only");
  writeFile(media_ / "a.flv", std::string(1536, 'f'));
  writeFile(media_ / "n.svg", "x");
  writeFile(media_ / "n.tiff", "x");
  writeFile(media_ / "n.PGM", "x");
  writeFile(media_ / "readme.txt", "x");
  writeFile(media_ / "deep" / "er" / "y.png", "png bytes");

  CFileExploreScanner scanner(thumbFolder());
  FileExploreItemMap map;
  // The scan is recursive: y.png two levels down is found, and its folder gets the '/' that the
  // root argument lacked. The svg, tiff, PGM and txt files make no record.
  scanner.ScanFolder(media_.wstr(), &map, TRUE);  // no trailing separator
  ASSERT_EQ(1u, map.size());
  const auto& records = map.begin()->second;
  // The group's key is the date text of its records.
  EXPECT_EQ(map.begin()->first, records.front().dateText);
  ASSERT_EQ(4u, records.size());
  std::vector<std::wstring> names;
  for (const auto& r : records) {
    names.push_back(r.fileName);
    EXPECT_EQ(L"0", r.typeText);
    EXPECT_EQ(L"", r.duration);
    EXPECT_EQ(L'/', r.folder.back());
    // An image record's thumbnail path is the file itself.
    EXPECT_EQ(r.folder + r.fileName, r.thumbnailPath);
    EXPECT_EQ(1, r.unselected);
    if (r.fileName == L"a.flv") {
      EXPECT_EQ(L"1.50KB", r.sizeText);
      EXPECT_EQ(1536u, r.fileSize);
      EXPECT_EQ(L"flv", r.extension);
    }
    if (r.fileName == L".jpg") {
      EXPECT_EQ(L"", r.extension);
    }
    if (r.fileName == L"y.png") {
      EXPECT_EQ(media_.wstr() + L"/deep/er/", r.folder);
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::wstring>{L".jpg", L"a.flv", L"x.JPG", L"y.png"}), names);

  // One byte copy per image, named {GUID}.bmp.
  ASSERT_EQ(4u, thumbCount());
  size_t copiesOfX = 0;
  for (const auto& e : fs::directory_iterator(thumbs_.path())) {
    const std::string name = e.path().filename().string();
    // The name is '{', 36 GUID characters and "}.bmp": 1 + 36 + 5 = 42.
    EXPECT_EQ(42u, name.size()) << name;
    EXPECT_EQ('{', name.front());
    EXPECT_EQ("}.bmp", name.substr(37));
    // GUID characters are upper-case hex digits and hyphens.
    for (char c : name.substr(1, 36)) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << name;
    // Only the copy of x.JPG has exactly its bytes, so exactly one file matches.
    if (kctest::ReadFileBytes(e.path()) == std::vector<std::uint8_t>{'j', 'p', 'e', 'g', ' ', 'b', 'y', 't', 'e', 's'})
      ++copiesOfX;
  }
  EXPECT_EQ(1u, copiesOfX);

  // A second scan into the same map appends.
  scanner.ScanFolder(media_.wstr() + L"/deep/er/", &map, FALSE);
  EXPECT_EQ(5u, map.begin()->second.size());
  EXPECT_EQ(L"y.png", map.begin()->second.back().fileName);
}

// The names of a folder in the order the file system lists them.
std::vector<std::string> listingOrder(const fs::path& folder) {
  // Entries in readdir order, skipping . and ..
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

TEST_F(ScanFolderTest, RecordsKeepListingOrderWithSubfoldersWhereTheyAreMet) {
  for (const char* name : {"a.jpg", "b.png", "c.gif", "d.bmp", "e.jpeg", "f.jpg"}) writeFile(media_ / name, "x");
  for (const char* name : {"s1/x.png", "s1/y.jpg", "s1/t/z.gif", "s2/w.png"}) writeFile(media_ / name, "x");
  // What a depth-first walk in listing order meets.
  std::vector<std::wstring> expected;
  // Depth-first: a subfolder is entered where readdir meets it, so its files come before the
  // parent's later entries.
  std::function<void(const fs::path&)> walk = [&](const fs::path& folder) {
    for (const std::string& name : listingOrder(folder)) {
      if (fs::is_directory(folder / name)) {
        walk(folder / name);
      } else {
        expected.push_back(std::wstring(name.begin(), name.end()));
      }
    }
  };
  walk(media_.path());
  ASSERT_EQ(10u, expected.size());

  CFileExploreScanner scanner(thumbFolder());
  FileExploreItemMap map;
  scanner.ScanFolder(media_.wstr(), &map, TRUE);
  ASSERT_EQ(1u, map.size());
  std::vector<std::wstring> names;
  for (const auto& r : map.begin()->second) names.push_back(r.fileName);
  // ScanFolder must give the same order, with subfolders taken in place rather than after the
  // folder's own files.
  EXPECT_EQ(expected, names);
}

TEST_F(ScanFolderTest, SymbolicLinkLoopsAreNotFollowed) {
  writeFile(media_ / "a" / "p.png", "x");
  fs::create_directory_symlink(media_.path(), media_ / "a" / "loop");
  // again links to a real subfolder. p.png appearing only once shows that directory links are not
  // followed at all, not just those that form loops.
  fs::create_directory_symlink(media_ / "a", media_ / "again");
  fs::create_symlink(media_ / "nowhere.jpg", media_ / "dangling.jpg");
  writeFile(media_ / "real.jpg", "x");
  fs::create_symlink(media_ / "real.jpg", media_ / "linked.jpg");
  CFileExploreScanner scanner(thumbFolder());
  FileExploreItemMap map;
  scanner.ScanFolder(media_.wstr(), &map, TRUE);
  ASSERT_EQ(1u, map.size());
  std::vector<std::wstring> names;
  for (const auto& r : map.begin()->second) names.push_back(r.fileName);
  std::sort(names.begin(), names.end());
  // The link to a file is a file; the dangling link has no date and is left out.
  EXPECT_EQ((std::vector<std::wstring>{L"linked.jpg", L"p.png", L"real.jpg"}), names);
}

TEST_F(ScanFolderTest, VideosNeedAAAndGetNoThumbnailPathWithoutAPicture) {
  // CLIP.MP4 lacks AA and vid_aa_1.mp4 has it only in lower case, so the AA match is
  // case-sensitive and only VID_AA_0001.MP4 becomes a record.
  writeFile(media_ / "CLIP.MP4", "not a video");
  writeFile(media_ / "vid_aa_1.mp4", "not a video");
  writeFile(media_ / "VID_AA_0001.MP4", "not a video");
  CFileExploreScanner scanner(thumbFolder());
  FileExploreItemMap map;
  scanner.ScanFolder(media_.wstr() + L"/", &map, TRUE);
  ASSERT_EQ(1u, map.size());
  ASSERT_EQ(1u, map.begin()->second.size());
  const auto& r = map.begin()->second.front();
  EXPECT_EQ(L"VID_AA_0001.MP4", r.fileName);
  EXPECT_EQ(L"1", r.typeText);
  EXPECT_EQ(L"MP4", r.extension);
  // The content is no video, so no length is read, no thumbnail file is written and thumbnailPath
  // stays empty.
  EXPECT_EQ(L"", r.duration);
  EXPECT_EQ(L"", r.thumbnailPath);
  EXPECT_EQ(0u, thumbCount());
}

// A named pipe never gets a writer here: opening it to read a length or a thumbnail would block
// the scan for good. Pipes and devices are not media files and are passed over.
TEST_F(ScanFolderTest, NamedPipesAreNeitherOpenedNorListed) {
  writeFile(media_ / "REAL_AA.mp4", "not a video");
  writeFile(media_ / "real.jpg", "x");
  // One pipe named like a video with AA, one named like an image.
  const fs::path pipes[] = {media_ / "PIPE_AA_0001.MP4", media_ / "pipe.jpg"};
  for (const fs::path& p : pipes) ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)) << p;

  CFileExploreScanner scanner(thumbFolder());
  FileExploreItemMap map;
  std::vector<std::wstring> videos, images;
  // Runs on another thread, so a blocked open shows up as a timeout instead of hanging the test.
  auto scan = std::async(std::launch::async, [&] {
    scanner.ScanFolder(media_.wstr(), &map, TRUE);
    scanner.ListFolderFiles(media_.wstr() + L"/", L"", &videos, TRUE);
    scanner.ListFolderFiles(media_.wstr() + L"/", L"", &images, FALSE);
  });
  if (scan.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the scan blocked on a named pipe";
    // Let the blocked reader go: a writer that opens and closes gives it an end of file.
    while (scan.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      for (const fs::path& p : pipes) {
        // Without a waiting reader the non-blocking open fails, and the loop simply tries again
        // every 10 ms until the scan ends.
        const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
  }
  // get waits for the scan and rethrows anything it threw.
  scan.get();
  std::vector<std::wstring> names;
  for (const auto& [day, records] : map)
    for (const auto& r : records) names.push_back(r.fileName);
  std::sort(names.begin(), names.end());
  // Only the regular files are listed, by ScanFolder and by both ListFolderFiles calls.
  EXPECT_EQ((std::vector<std::wstring>{L"REAL_AA.mp4", L"real.jpg"}), names);
  EXPECT_EQ(std::vector<std::wstring>{L"REAL_AA.mp4"}, videos);
  EXPECT_EQ(std::vector<std::wstring>{L"real.jpg"}, images);
}

TEST_F(ScanFolderTest, MissingOrEmptyFolderAddsNothing) {
  CFileExploreScanner scanner(thumbFolder());
  FileExploreItemMap map;
  // An empty path and a missing folder add no group at all.
  scanner.ScanFolder(L"", &map, TRUE);
  scanner.ScanFolder(media_.wstr() + L"/missing", &map, TRUE);
  EXPECT_TRUE(map.empty());
}

}  // namespace

namespace {

TEST(FillItemFromFindData, LocalCreationDateSizeAndExtension) {
  // TZ is saved here and put back at the end of the test.
  const char* tz = std::getenv("TZ");
  const std::string saved = tz ? tz : "";
  setenv("TZ", "XYZ-14", 1);  // fourteen hours east of UTC
  tzset();
  CFileExploreScanner scanner;
  const struct {
    std::int64_t created;  // UTC seconds
    std::uint64_t size;
    bool readable;
    const wchar_t* name;
    const wchar_t* date;
    const wchar_t* sizeText;
    const wchar_t* extension;
  } cases[] = {
      {1767225600 + 9 * 3600, 1536, true, L"a.JPG", L"2026-01-01", L"1.50KB", L"JPG"},    // 09:00 UTC
      {1767225600 + 11 * 3600, 1048576, true, L"b.png", L"2026-01-02", L"1.00MB", L"png"}, // 11:00 UTC
      {0, 0, false, L"gone.mp4", L"", L"", L"mp4"},
  };
  // With TZ fourteen hours east, 09:00 UTC is 23:00 local on the same day and 11:00 UTC is 01:00
  // local on the next. The two dates therefore differ only if FillVideoItem dates by local time,
  // unlike FillFileExploreItemInfo, which uses the UTC day.
  for (const auto& c : cases) {
    platform::FindData entry;
    entry.name = c.name;
    entry.creationTime = c.created;
    entry.size = c.size;
    // timeValid false marks an entry whose times could not be read. Date and size text then end up
    // empty, replacing "stale", while name, extension and size are still copied.
    entry.timeValid = c.readable;
    _tagFileExploreItemInfo item;
    item.sizeText = L"stale";
    // FillVideoItem sets type "1"; FillImageItem on the same record then sets it to "0".
    scanner.FillVideoItem(item, entry);
    EXPECT_EQ(c.date, item.dateText) << c.name;
    EXPECT_EQ(c.sizeText, item.sizeText) << c.name;
    EXPECT_EQ(c.extension, item.extension) << c.name;
    EXPECT_EQ(c.name, item.fileName);
    EXPECT_EQ(c.size, item.fileSize);
    EXPECT_EQ(L"1", item.typeText);
    scanner.FillImageItem(item, entry);
    EXPECT_EQ(L"0", item.typeText);
  }
  // Puts back the saved TZ, or unsets it if there was none, and tzset applies it.
  if (tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
