// The spherical-video box insertion on small MP4 files made by the ffmpeg command line: the
// result read back with ffprobe, exiftool and our box walker, frames decoded before and after, and
// every refusal leaving the file exactly as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "kavricamera/exportcodec/exportcodecpooljob.h"
#include "kavricamera/ffmpeg/mp4boxreader.h"
#include "platform/text.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using mp4box::FourCC;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<kctest::TempDir> g_media;

// Source media, made once.
fs::path Media(const char* name) { return g_media->path() / name; }

void MakeMedia(const char* name, const std::string& args) {
  const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " '" + Media(name).string() + "'";
  ASSERT_EQ(kctest::RunCommand(cmd), 0) << cmd;
}

// Every decoded frame of every stream, as MD5 sums.
std::string FrameSums(const fs::path& file) {
  std::string out;
  EXPECT_EQ(kctest::RunCommand("ffmpeg -nostdin -v error -i '" + file.string() +
                                   "' -map 0 -f framemd5 - 2>/dev/null",
                               &out),
            0);
  return out;
}

std::uint32_t SizeAt(const Bytes& b, std::int64_t at) { return mp4box::ReadBE32(b.data() + at); }

struct Boxes {
  std::int64_t moov, moovSize, trak, trakSize, insert;
};

// The offsets the insertion works with, read the way it reads them.
Boxes ReadBoxes(const fs::path& file) {
  ContainerCameraData data;
  EXPECT_TRUE(data.Read(file.string()));
  const Bytes b = kctest::ReadFileBytes(file);
  Boxes r{data.outerBoxOffset, 0, data.innerBoxOffset, 0, data.sphericalInsertOffset};
  if (r.moov > 0) r.moovSize = SizeAt(b, r.moov);
  if (r.trak > 0) r.trakSize = SizeAt(b, r.trak);
  return r;
}

// Removes the last child of the movie box (FFmpeg's empty "udta"), so that the video track is the
// last box of the file.
void DropTrailingUserData(const fs::path& file) {
  Bytes b = kctest::ReadFileBytes(file);
  ContainerCameraData data;
  ASSERT_TRUE(data.Read(file.string()));
  const std::int64_t moov = data.outerBoxOffset;
  const std::int64_t trakEnd = data.sphericalInsertOffset;
  ASSERT_EQ(moov + SizeAt(b, moov), std::int64_t(b.size()));
  ASSERT_EQ(std::memcmp(b.data() + trakEnd + 4, "udta", 4), 0);
  b.resize(trakEnd);
  mp4box::WriteBE32(b.data() + moov, std::uint32_t(trakEnd - moov));
  ASSERT_TRUE(kctest::WriteFileBytes(file, b));
}

class SphericalBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_media = std::make_unique<kctest::TempDir>();
    const std::string video = "-f lavfi -i testsrc=size=96x48:rate=30 ";
    const std::string audio = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string h264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 -bf 0 ";
    MakeMedia("av.mp4", video + audio + "-t 0.5 " + h264 + "-c:a aac -shortest");
    MakeMedia("faststart.mp4", video + audio + "-t 0.5 " + h264 + "-c:a aac -shortest -movflags +faststart");
    MakeMedia("audio.mp4", audio + "-t 0.5 -c:a aac");
    MakeMedia("video.mp4", video + "-t 0.3 " + h264);
    DropTrailingUserData(Media("video.mp4"));
  }
  static void TearDownTestSuite() { g_media.reset(); }

  fs::path Copy(const char* name) {
    const fs::path to = dir_ / name;
    fs::copy_file(Media(name), to, fs::copy_options::overwrite_existing);
    return to;
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  kctest::TempDir dir_;
};

TEST_F(SphericalBoxTest, TheBoxIsByteForByte) {
  const auto& box = CExportCodecPoolJob::SphericalVideoBox();
  const Bytes head(box.begin(), box.begin() + 24);
  EXPECT_EQ(head, (Bytes{0x00, 0x00, 0x01, 0xC6, 'u', 'u', 'i', 'd', 0xFF, 0xCC, 0x82, 0x63,
                         0xF8, 0x55, 0x4A, 0x93, 0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD}));
  const std::string xml(box.begin() + 24, box.end());
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\"?><rdf:SphericalVideo\n"
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
            "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">"
            "<GSpherical:Spherical>true</GSpherical:Spherical>"
            "<GSpherical:Stitched>true</GSpherical:Stitched>"
            "<GSpherical:StitchingSoftware>Spherical Metadata Tool</GSpherical:StitchingSoftware>"
            "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>"
            "</rdf:SphericalVideo>");
  // The piece offsets of the layout.
  EXPECT_EQ(xml.find("xmlns:rdf") + 24, 65u);
  EXPECT_EQ(xml.find("xmlns:GSpherical") + 24, 121u);
  EXPECT_EQ(xml.find("<GSpherical:Spherical>") + 24, 183u);
  EXPECT_EQ(xml.find("<GSpherical:ProjectionType>") + 24, 363u);
  EXPECT_EQ(xml.find("</rdf:SphericalVideo>") + 24, 433u);
}

TEST_F(SphericalBoxTest, InjectedFileIsASphericalVideoWithTheSameFrames) {
  const fs::path file = Copy("av.mp4");
  const Bytes before = kctest::ReadFileBytes(file);
  const Boxes at = ReadBoxes(file);
  ASSERT_GT(at.moov, 0);
  ASSERT_GT(at.trak, at.moov);
  const std::string sumsBefore = FrameSums(file);

  ASSERT_TRUE(CExportCodecPoolJob::InjectSphericalMetadata(Utf8ToWide(file.string())));

  const Bytes after = kctest::ReadFileBytes(file);
  ASSERT_EQ(after.size(), before.size() + 454 + 8);
  EXPECT_EQ(SizeAt(after, at.moov), at.moovSize + 454);
  EXPECT_EQ(SizeAt(after, at.trak), at.trakSize + 454);
  const auto& box = CExportCodecPoolJob::SphericalVideoBox();
  EXPECT_TRUE(std::equal(box.begin(), box.end(), after.begin() + at.insert));
  // Bytes before P are unchanged but for the two sizes; bytes from P on moved by 454.
  Bytes head(after.begin(), after.begin() + at.insert);
  mp4box::WriteBE32(head.data() + at.moov, std::uint32_t(at.moovSize));
  mp4box::WriteBE32(head.data() + at.trak, std::uint32_t(at.trakSize));
  EXPECT_TRUE(std::equal(head.begin(), head.end(), before.begin()));
  EXPECT_TRUE(std::equal(before.begin() + at.insert, before.end(), after.begin() + at.insert + 454));
  EXPECT_EQ(Bytes(after.end() - 8, after.end()), (Bytes{0, 0, 0, 8, 'v', 'e', 'l', 't'}));
  EXPECT_EQ(Listing(), std::vector<std::string>{"av.mp4"});

  std::string probe;
  ASSERT_EQ(kctest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                               "stream_side_data -of flat '" + file.string() + "'", &probe), 0);
  EXPECT_NE(probe.find("\"Spherical Mapping\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("projection=\"equirectangular\""), std::string::npos) << probe;

  std::string exif;
  ASSERT_EQ(kctest::RunCommand("exiftool -s2 -XMP-GSpherical:all '" + file.string() + "'", &exif), 0);
  EXPECT_EQ(exif,
            "Spherical: true\n"
            "Stitched: true\n"
            "StitchingSoftware: Spherical Metadata Tool\n"
            "ProjectionType: equirectangular\n");

  EXPECT_EQ(FrameSums(file), sumsBefore);
}

TEST_F(SphericalBoxTest, InsertPositionAtTheEndOfTheFileGoesBeforeTheMarker) {
  const fs::path file = Copy("video.mp4");
  const Bytes before = kctest::ReadFileBytes(file);
  const Boxes at = ReadBoxes(file);
  ASSERT_EQ(at.insert, std::int64_t(before.size()));
  const std::string sumsBefore = FrameSums(file);

  ASSERT_TRUE(CExportCodecPoolJob::InjectSphericalMetadata(Utf8ToWide(file.string())));
  const Bytes after = kctest::ReadFileBytes(file);
  const auto& box = CExportCodecPoolJob::SphericalVideoBox();
  ASSERT_EQ(after.size(), before.size() + 462);
  EXPECT_EQ(SizeAt(after, at.moov), at.moovSize + 454);
  EXPECT_EQ(SizeAt(after, at.trak), at.trakSize + 454);
  EXPECT_TRUE(std::equal(box.begin(), box.end(), after.end() - 462));
  EXPECT_EQ(Bytes(after.end() - 8, after.end()), (Bytes{0, 0, 0, 8, 'v', 'e', 'l', 't'}));
  EXPECT_EQ(FrameSums(file), sumsBefore);
}

TEST_F(SphericalBoxTest, RunningTwiceInsertsTwice) {
  const fs::path file = Copy("av.mp4");
  const Bytes before = kctest::ReadFileBytes(file);
  const Boxes at = ReadBoxes(file);
  const std::string sumsBefore = FrameSums(file);
  const std::wstring wide = Utf8ToWide(file.string());
  ASSERT_TRUE(CExportCodecPoolJob::InjectSphericalMetadata(wide));
  ASSERT_TRUE(CExportCodecPoolJob::InjectSphericalMetadata(wide));
  const Bytes after = kctest::ReadFileBytes(file);
  ASSERT_EQ(after.size(), before.size() + 2 * 462);
  EXPECT_EQ(SizeAt(after, at.moov), at.moovSize + 908);
  EXPECT_EQ(SizeAt(after, at.trak), at.trakSize + 908);
  const auto& box = CExportCodecPoolJob::SphericalVideoBox();
  EXPECT_TRUE(std::equal(box.begin(), box.end(), after.begin() + at.insert));
  EXPECT_TRUE(std::equal(box.begin(), box.end(), after.begin() + at.insert + 454));
  EXPECT_EQ(Bytes(after.end() - 16, after.end()),
            (Bytes{0, 0, 0, 8, 'v', 'e', 'l', 't', 0, 0, 0, 8, 'v', 'e', 'l', 't'}));
  EXPECT_EQ(FrameSums(file), sumsBefore);
}

TEST_F(SphericalBoxTest, RefusalsLeaveTheFileAsItWas) {
  const fs::path file = Copy("av.mp4");
  const Bytes original = kctest::ReadFileBytes(file);
  const Boxes at = ReadBoxes(file);
  const std::int64_t S = std::int64_t(original.size());
  // The audio track follows the video track in FFmpeg's output.
  const std::int64_t audioTrak = at.trak + at.trakSize;
  ASSERT_EQ(std::memcmp(original.data() + audioTrak + 4, "trak", 4), 0);
  const std::int64_t mvhd = at.moov + 8;
  struct Case {
    const char* name;
    std::int64_t a, b, p;
  } cases[] = {
      {"zero offsets", 0, 0, 0},
      {"no outer box", 0, at.trak, at.insert},
      {"no inner box", at.moov, 0, at.insert},
      {"insert position 1", at.moov, at.trak, 1},
      {"insert position past the end", at.moov, at.trak, S + 1},
      {"outer offset past the end", S - 3, at.trak, at.insert},
      {"outer box is not the movie box", at.trak, at.trak, at.insert},
      {"inner box is not a track", at.moov, mvhd, at.insert},
      {"inner box is the audio track", at.moov, audioTrak, audioTrak + 8},
      {"insert position inside a child box", at.moov, at.trak, at.trak + 9},
      {"insert position outside the track", at.moov, at.trak, audioTrak + 8},
      {"insert position in the media data", at.moov, at.trak, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(CExportCodecPoolJob::InjectSphericalBoxAt(file.string(), c.a, c.b, c.p));
    EXPECT_EQ(kctest::ReadFileBytes(file), original);
  }
  // The insertion at the reader's own positions works on the same file.
  EXPECT_TRUE(CExportCodecPoolJob::InjectSphericalBoxAt(file.string(), at.moov, at.trak, at.insert));
  EXPECT_EQ(Listing(), std::vector<std::string>{"av.mp4"});
}

TEST_F(SphericalBoxTest, FilesItCannotWidenSafelyAreLeftAlone) {
  // Audio only: the reader reports no video track.
  const fs::path audio = Copy("audio.mp4");
  // The movie box ahead of the media data: every chunk offset lies behind the insert position.
  const fs::path fast = Copy("faststart.mp4");
  const fs::path text = dir_ / "notes.mp4";
  ASSERT_TRUE(kctest::WriteFileBytes(text, Bytes(300, 'x')));
  for (const fs::path& f : {audio, fast, text}) {
    SCOPED_TRACE(f.filename().string());
    const Bytes before = kctest::ReadFileBytes(f);
    EXPECT_FALSE(CExportCodecPoolJob::InjectSphericalMetadata(Utf8ToWide(f.string())));
    EXPECT_EQ(kctest::ReadFileBytes(f), before);
  }
  EXPECT_FALSE(CExportCodecPoolJob::InjectSphericalMetadata(Utf8ToWide((dir_ / "gone.mp4").string())));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"audio.mp4", "faststart.mp4", "notes.mp4"}));

  // A movie box so large that 454 more bytes no longer fit its 32-bit size.
  const fs::path big = Copy("video.mp4");
  const Boxes at = ReadBoxes(big);
  ASSERT_GT(at.moov, 0);
  const std::int64_t freeSize = 0xFFFFFFFFll - at.moovSize - 100;
  {
    Bytes tail;
    Bytes b = kctest::ReadFileBytes(big);
    mp4box::WriteBE32(b.data() + at.moov, std::uint32_t(at.moovSize + freeSize));
    b.resize(b.size() + 8);
    mp4box::WriteBE32(b.data() + b.size() - 8, std::uint32_t(freeSize));
    std::memcpy(b.data() + b.size() - 4, "free", 4);
    ASSERT_TRUE(kctest::WriteFileBytes(big, b));
    fs::resize_file(big, b.size() - 8 + freeSize);  // sparse
  }
  const std::uintmax_t bigSize = fs::file_size(big);
  EXPECT_FALSE(CExportCodecPoolJob::InjectSphericalBoxAt(big.string(), at.moov, at.trak, at.insert));
  EXPECT_EQ(fs::file_size(big), bigSize);
  mp4box::BoxFile reread;
  ASSERT_TRUE(reread.Open(big.string()));
  std::uint8_t size[4];
  ASSERT_TRUE(reread.ReadAt(at.moov, size, 4));
  EXPECT_EQ(mp4box::ReadBE32(size), std::uint32_t(at.moovSize + freeSize));
}

TEST_F(SphericalBoxTest, ChunkOffsetsBehindTheInsertPositionAreRefused) {
  // The movie box first, its media in a box the insertion does not know as media data: only the
  // chunk offsets tell that the media lies behind the insert position.
  const fs::path file = Copy("faststart.mp4");
  Bytes b = kctest::ReadFileBytes(file);
  const Boxes at = ReadBoxes(file);
  std::int64_t mdat = at.moov + at.moovSize;
  while (mdat + 8 <= std::int64_t(b.size()) && std::memcmp(b.data() + mdat + 4, "mdat", 4) != 0)
    mdat += SizeAt(b, mdat);
  ASSERT_LT(mdat, std::int64_t(b.size()));
  std::memcpy(b.data() + mdat + 4, "wide", 4);
  ASSERT_TRUE(kctest::WriteFileBytes(file, b));
  EXPECT_FALSE(CExportCodecPoolJob::InjectSphericalBoxAt(file.string(), at.moov, at.trak, at.insert));
  EXPECT_EQ(kctest::ReadFileBytes(file), b);

  // A chunk offset table whose entry count runs past its box cannot be checked: refused too.
  const fs::path other = Copy("av.mp4");
  Bytes o = kctest::ReadFileBytes(other);
  const Boxes ot = ReadBoxes(other);
  const auto stco = std::search(o.begin() + ot.trak, o.end(), std::begin("stco"), std::end("stco") - 1);
  ASSERT_NE(stco, o.end());
  mp4box::WriteBE32(&*(stco + 8), 0x10000000);
  ASSERT_TRUE(kctest::WriteFileBytes(other, o));
  EXPECT_FALSE(CExportCodecPoolJob::InjectSphericalBoxAt(other.string(), ot.moov, ot.trak, ot.insert));
  EXPECT_EQ(kctest::ReadFileBytes(other), o);
}

TEST_F(SphericalBoxTest, AWriteFailingHalfwayLeavesTheFileWholeAndUnchanged) {
  const fs::path file = Copy("av.mp4");
  const Bytes before = kctest::ReadFileBytes(file);
  // Writes beyond half the file's size fail (EFBIG) while the copy is made.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = before.size() / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool injected = CExportCodecPoolJob::InjectSphericalMetadata(Utf8ToWide(file.string()));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(injected);
  EXPECT_EQ(kctest::ReadFileBytes(file), before);
  EXPECT_EQ(Listing(), std::vector<std::string>{"av.mp4"});
}

// The insertion as a copy of the file would make it: the bytes up to P with both sizes grown, the
// box, the bytes from P on, the marker.
Bytes CopyingInsertion(const Bytes& before, const Boxes& at) {
  Bytes out(before.begin(), before.begin() + at.insert);
  mp4box::WriteBE32(out.data() + at.moov, std::uint32_t(at.moovSize + 454));
  mp4box::WriteBE32(out.data() + at.trak, std::uint32_t(at.trakSize + 454));
  const auto& box = CExportCodecPoolJob::SphericalVideoBox();
  out.insert(out.end(), box.begin(), box.end());
  out.insert(out.end(), before.begin() + at.insert, before.end());
  const auto& marker = CExportCodecPoolJob::MarkerBox();
  out.insert(out.end(), marker.begin(), marker.end());
  return out;
}

// Grows the movie box (the file's last box) by a "free" box of n patterned bytes at its end, so
// that much lies behind the insert position.
void AppendFreeBoxToMovie(const fs::path& file, std::size_t n) {
  Bytes b = kctest::ReadFileBytes(file);
  const Boxes at = ReadBoxes(file);
  ASSERT_EQ(at.moov + at.moovSize, std::int64_t(b.size()));
  const std::size_t start = b.size();
  b.resize(start + n);
  mp4box::WriteBE32(b.data() + start, std::uint32_t(n));
  std::memcpy(b.data() + start + 4, "free", 4);
  for (std::size_t i = 8; i < n; ++i) b[start + i] = std::uint8_t(i % 251);
  mp4box::WriteBE32(b.data() + at.moov, std::uint32_t(at.moovSize + std::int64_t(n)));
  ASSERT_TRUE(kctest::WriteFileBytes(file, b));
}

ino_t Inode(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(file.c_str(), &st));
  return st.st_ino;
}

// The box goes in in place (the file keeps its inode: no copy of it is made), and the result is
// byte for byte what a copying insertion makes, also with megabytes behind the insert position.
TEST_F(SphericalBoxTest, InPlaceInsertionIsByteForByteACopyingInsertion) {
  const struct {
    const char* name;
    std::size_t freeBytes;  // appended to the movie box, 0: none
    int times;
  } cases[] = {
      {"av.mp4", 0, 1},
      {"video.mp4", 0, 1},  // the insert position is the end of the file
      {"av.mp4", (3u << 20) + 12345, 1},
      {"av.mp4", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " + " + std::to_string(c.freeBytes) + " x" + std::to_string(c.times));
    const fs::path file = Copy(c.name);
    if (c.freeBytes) AppendFreeBoxToMovie(file, c.freeBytes);
    const ino_t inode = Inode(file);
    for (int round = 0; round < c.times; ++round) {
      const Bytes before = kctest::ReadFileBytes(file);
      const Boxes at = ReadBoxes(file);
      int error = -1;
      ASSERT_TRUE(CExportCodecPoolJob::InjectSphericalMetadata(Utf8ToWide(file.string()), &error));
      EXPECT_EQ(0, error);
      EXPECT_TRUE(kctest::ReadFileBytes(file) == CopyingInsertion(before, at));
    }
    EXPECT_EQ(inode, Inode(file));
    EXPECT_EQ(Listing(), std::vector<std::string>{c.name});
    fs::remove(file);
  }
}

// Writes failing once the file has grown, halfway through moving its bytes: false with the
// system's error (the file is the caller's to discard).
TEST_F(SphericalBoxTest, AWriteFailingWhileBytesMoveReportsTheSystemError) {
  const fs::path file = Copy("av.mp4");
  AppendFreeBoxToMovie(file, 3u << 20);
  const std::uintmax_t size = fs::file_size(file);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  bool grown = false;
  CExportCodecPoolJob::SetStepObserver([&](int, const char* step) {
    if (std::string(step) != "box room") return;
    grown = fs::file_size(file) == size + 462;
    struct rlimit r = saved;
    r.rlim_cur = size;  // nothing may be written past the former end
    ::setrlimit(RLIMIT_FSIZE, &r);
  });
  int error = 0;
  const bool injected = CExportCodecPoolJob::InjectSphericalMetadata(Utf8ToWide(file.string()), &error);
  CExportCodecPoolJob::SetStepObserver({});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(grown);
  EXPECT_FALSE(injected);
  EXPECT_EQ(EFBIG, error);
  EXPECT_EQ(Listing(), std::vector<std::string>{"av.mp4"});
}

// On a small disk of its own (tmpfs): a file with room for no copy of itself still takes the
// box; on a full disk the insertion fails with ENOSPC and leaves the file as it was.
TEST_F(SphericalBoxTest, TheBoxNeedsRoomForItsOwnBytesOnly) {
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  // About a megabyte, ending 96 bytes short of a whole page: the box's bytes need a new page.
  const fs::path source = Copy("av.mp4");
  const std::uintmax_t plain = fs::file_size(source);
  AppendFreeBoxToMovie(source, (1u << 20) + (4096 - (plain + (1u << 20) + 96) % 4096) % 4096);
  const std::uintmax_t size = fs::file_size(source);
  ASSERT_EQ(4000u, size % 4096);
  const std::string options = "size=" + std::to_string((size + size / 4 + 4095) / 4096 * 4096);
  if (::mount("kctest", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno)
                 << "); the file size limit tests cover the failures";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const fs::path file = disk / "av.mp4";
  fs::copy_file(source, file);
  const Bytes before = kctest::ReadFileBytes(file);
  const Boxes at = ReadBoxes(file);
  int error = -1;
  ASSERT_TRUE(CExportCodecPoolJob::InjectSphericalMetadata(Utf8ToWide(file.string()), &error));
  EXPECT_TRUE(kctest::ReadFileBytes(file) == CopyingInsertion(before, at));

  // Fill the disk to the last byte; then the box finds no room.
  fs::remove(file);
  fs::copy_file(source, file);
  {
    const Bytes chunk(4096, 0);
    FILE* filler = std::fopen((disk / "filler").c_str(), "wb");
    ASSERT_NE(nullptr, filler);
    std::setvbuf(filler, nullptr, _IONBF, 0);
    while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size()) {
    }
    while (std::fwrite(chunk.data(), 1, 1, filler) == 1) {
    }
    std::fclose(filler);
  }
  const Bytes full = kctest::ReadFileBytes(file);
  EXPECT_FALSE(CExportCodecPoolJob::InjectSphericalMetadata(Utf8ToWide(file.string()), &error));
  EXPECT_EQ(ENOSPC, error);
  EXPECT_TRUE(kctest::ReadFileBytes(file) == full);
}

}  // namespace
