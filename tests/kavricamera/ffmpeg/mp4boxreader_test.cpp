// The camera data reader on MP4 files built byte by byte: where it finds the lens table, the gyro
// table and the boxes of the video track, and how it refuses broken files.
#include "kavricamera/ffmpeg/mp4boxreader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "recordingboxes.h"
#include "testsupport.h"

using synthrec::Bytes;
using synthrec::Join;
using synthrec::MakeBox;

namespace {

Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

// Copies the characters without the terminating zero, so a four-character code becomes exactly
// four bytes.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Ftyp body of 24 bytes: a major brand, a zero minor version, then four compatible brands of four
// bytes each.
Bytes Ftyp() { return MakeBox("ftyp", Join({Text("isom"), Zeros(4), Text("isomiso2avc1mp41")})); }

Bytes Hdlr(const char* handler) {
  // Eight zero bytes come first, then the four-byte handler type at body offset 8, then twelve
  // zero bytes and a zero byte for an empty name: 25 bytes in all. A body of 11 bytes therefore
  // cannot reach the handler type.
  return MakeBox("hdlr", Join({Zeros(8), Text(handler), Zeros(12), Zeros(1)}));
}

Bytes Trak(const char* handler, const Bytes& more = {}) {
  // tkhd becomes 92 bytes, mdhd 32 and hdlr 33, so the media box is 73 bytes and a plain track is
  // 173. Any bytes in `more` go inside the track after the media box.
  return MakeBox("trak", Join({MakeBox("tkhd", Zeros(84)),
                               MakeBox("mdia", Join({MakeBox("mdhd", Zeros(24)), Hdlr(handler)})),
                               more}));
}

Bytes Moov(std::initializer_list<Bytes> tracks) {
  // The 100-byte body makes the mvhd box 108 bytes, which is why offsets inside the movie box add
  // 8 + 108.
  Bytes body = MakeBox("mvhd", Zeros(100));
  for (const Bytes& t : tracks) body.insert(body.end(), t.begin(), t.end());
  return MakeBox("moov", body);
}

// Eight fake planes of different lengths, in table order.
std::array<Bytes, 8> Planes() {
  std::array<Bytes, 8> planes;
  // Plane i is 10 + i bytes of the value 0xA0 + i, so the first plane starts with 0xA0 and the
  // last plane is 17 bytes long.
  for (int i = 0; i < 8; ++i) planes[i] = Bytes(10 + i, std::uint8_t(0xA0 + i));
  return planes;
}

std::vector<std::array<float, 9>> Rotations(int frames) {
  std::vector<std::array<float, 9>> m(frames);
  // Identity except the last element, which holds the record's index, so record 3 can be
  // recognised by reading 3.0 at float index 8.
  for (int i = 0; i < frames; ++i) m[i] = {1, 0, 0, 0, 1, 0, 0, 0, float(i)};
  return m;
}

class ReaderTest : public ::testing::Test {
 protected:
  std::string Write(const Bytes& bytes) {
    // Names count up per fixture, so a test's first Write is always f0.mp4.
    const auto p = dir_ / ("f" + std::to_string(count_++) + ".mp4");
    EXPECT_TRUE(kctest::WriteFileBytes(p, bytes));
    return p.string();
  }
  kctest::TempDir dir_;
  int count_ = 0;
};

TEST_F(ReaderTest, FindsLensGyroAndVideoTrackOfARecording) {
  const Bytes ftyp = Ftyp();
  const Bytes lensPayload = synthrec::MakeLensPayload(Planes());
  const Bytes lens = MakeBox("vlut", lensPayload);
  const Bytes gyro = MakeBox("vgyr", synthrec::MakeGyroPayload(40, Rotations(5)));
  const Bytes mdat = MakeBox("mdat", Zeros(300));
  const Bytes audio = Trak("soun");
  const Bytes video = Trak("vide");
  const Bytes moov = Moov({audio, video});
  const Bytes file = Join({ftyp, lens, gyro, mdat, moov});

  ContainerCameraData data;
  ASSERT_TRUE(data.Read(Write(file)));
  // The lens payload starts right after the ftyp box and the 8-byte vlut header.
  EXPECT_EQ(data.lutOffset, std::int64_t(ftyp.size() + 8));
  EXPECT_EQ(data.lutSize, std::int64_t(lensPayload.size()));
  ASSERT_EQ(data.gyroStride, 40);
  ASSERT_EQ(data.gyroDataSize, 5 * 40);
  ASSERT_NE(data.gyroData, nullptr);
  float m22;
  std::memcpy(&m22, data.gyroData + 3 * 40 + 8 * 4, 4);  // little-endian host
  EXPECT_EQ(m22, 3.0f);
  const std::int64_t moovAt = std::int64_t(ftyp.size() + lens.size() + gyro.size() + mdat.size());
  EXPECT_EQ(data.outerBoxOffset, moovAt);
  // The video track follows the movie box header (8), mvhd (108) and the whole audio track.
  const std::int64_t videoAt = moovAt + 8 + 108 + std::int64_t(audio.size());
  EXPECT_EQ(data.innerBoxOffset, videoAt);
  EXPECT_EQ(data.sphericalInsertOffset, videoAt + std::int64_t(video.size()));

  // The first plane of the table is where the table says.
  const Bytes bytes = kctest::ReadFileBytes(dir_ / "f0.mp4");
  // The first table entry's offset counts from the start of the payload, not from the start of the
  // file.
  const std::uint32_t planeOffset = mp4box::ReadLE32(bytes.data() + data.lutOffset);
  EXPECT_EQ(bytes[data.lutOffset + planeOffset], 0xA0);
}

TEST_F(ReaderTest, OrdinaryMp4HasNoCameraTables) {
  ContainerCameraData data;
  ASSERT_TRUE(data.Read(Write(Join({Ftyp(), MakeBox("mdat", Zeros(50)), Moov({Trak("vide")})}))));
  EXPECT_EQ(data.lutSize, 0);
  EXPECT_EQ(data.lutOffset, 0);
  EXPECT_EQ(data.gyroDataSize, 0);
  EXPECT_EQ(data.gyroData, nullptr);
  EXPECT_GT(data.outerBoxOffset, 0);

  // Audio only: no video track, so no boxes for the spherical-video box either.
  ASSERT_TRUE(data.Read(Write(Join({Ftyp(), MakeBox("mdat", Zeros(50)), Moov({Trak("soun")})}))));
  EXPECT_EQ(data.outerBoxOffset, 0);
  EXPECT_EQ(data.innerBoxOffset, 0);
  EXPECT_EQ(data.sphericalInsertOffset, 0);
}

TEST_F(ReaderTest, BrokenBoxStructureIsRefusedWithoutValues) {
  const Bytes lens = MakeBox("vlut", synthrec::MakeLensPayload(Planes()));
  const Bytes good = Join({Ftyp(), lens, MakeBox("mdat", Zeros(40)), Moov({Trak("vide")})});
  auto withSizeAt = [](Bytes b, std::size_t at, std::uint32_t size) {
    mp4box::WriteBE32(b.data() + at, size);
    return b;
  };
  // Offset of the movie box's 32-bit size field, since the movie box is the last box in the file.
  const std::size_t moovAt = good.size() - Moov({Trak("vide")}).size();
  Bytes largePastEnd = Join({Ftyp(), lens, synthrec::MakeLargeBox("mdat", Zeros(40))});
  // The mdat body is 40 bytes, so the byte just before it is the lowest byte of the 64-bit size.
  // Adding one to it makes the box claim one byte more than the file holds.
  largePastEnd[largePastEnd.size() - 40 - 1] += 1;  // 64-bit size one byte too large
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"file cut inside the movie box", Bytes(good.begin(), good.end() - 20)},
      {"file cut inside a box header", Join({good, Bytes{0, 0, 0, 20, 'f'}})},
      {"top-level size past the end", withSizeAt(good, moovAt, std::uint32_t(good.size() - moovAt + 1))},
      {"size smaller than its header", withSizeAt(good, moovAt, 4)},
      {"child past its parent", withSizeAt(good, moovAt + 8, 100000)},
      {"child of size zero", withSizeAt(good, moovAt + 8, 0)},
      {"64-bit size past the end", largePastEnd},
      {"lens box past the end", withSizeAt(good, Ftyp().size(), 0x7FFFFFF0)},
      {"media box past its track", withSizeAt(good, moovAt + 8 + 108 + 8 + 92, 5000)},
      {"handler box too short", Join({Ftyp(), Moov({MakeBox("trak", MakeBox("mdia", MakeBox("hdlr", Zeros(11))))})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerCameraData data;
    // A refused file must also leave every offset and size at zero, not partly filled.
    EXPECT_FALSE(data.Read(Write(c.file)));
    EXPECT_EQ(data.lutOffset, 0);
    EXPECT_EQ(data.lutSize, 0);
    EXPECT_EQ(data.gyroData, nullptr);
    EXPECT_EQ(data.outerBoxOffset, 0);
    EXPECT_EQ(data.innerBoxOffset, 0);
    EXPECT_EQ(data.sphericalInsertOffset, 0);
  }
  // One object is reused after failed reads, and it must still read a good file.
  ContainerCameraData data;
  EXPECT_FALSE(data.Read((dir_ / "missing.mp4").string()));
  EXPECT_FALSE(data.Read(dir_.str()));  // a folder
  EXPECT_TRUE(data.Read(Write(good)));
}

TEST_F(ReaderTest, UnsoundLensOrGyroBoxIsIgnored) {
  auto lensWithEntry = [](int entry, std::uint32_t offset, std::uint32_t length) {
    Bytes payload = synthrec::MakeLensPayload(Planes());
    Bytes e;
    synthrec::PutLE32(&e, offset);
    synthrec::PutLE32(&e, length);
    // Each table entry is 8 bytes (offset, then length, both little-endian), so entry n starts at
    // payload byte 8 * n.
    std::copy(e.begin(), e.end(), payload.begin() + 8 * entry);
    return MakeBox("vlut", payload);
  };
  const std::uint32_t payloadSize = std::uint32_t(synthrec::MakeLensPayload(Planes()).size());
  struct Case {
    const char* name;
    Bytes box;
    bool lensKept;
  } lensCases[] = {
      {"last entry ends at the end", lensWithEntry(7, payloadSize - 17, 17), true},
      {"entry one byte past the end", lensWithEntry(7, payloadSize - 17, 18), false},
      {"entry offset far outside", lensWithEntry(0, 0xFFFFFFF0u, 0x20), false},
      {"length far outside", lensWithEntry(3, 64, 0xFFFFFFFFu), false},
      {"too short for the table", MakeBox("vlut", Zeros(63)), false},
  };
  for (const Case& c : lensCases) {
    SCOPED_TRACE(c.name);
    ContainerCameraData data;
    // An unsound lens box only drops the table: the read succeeds and the movie box is still
    // found.
    ASSERT_TRUE(data.Read(Write(Join({Ftyp(), c.box, Moov({Trak("vide")})}))));
    EXPECT_EQ(data.lutSize > 0, c.lensKept);
    EXPECT_EQ(data.outerBoxOffset > 0, true);
  }

  struct GyroCase {
    const char* name;
    Bytes box;
    std::int32_t size;
  } gyroCases[] = {
      {"stride of nine floats", MakeBox("vgyr", synthrec::MakeGyroPayload(36, Rotations(3))), 108},
      {"stride below nine floats", MakeBox("vgyr", synthrec::MakeGyroPayload(32, Rotations(3))), 0},
      {"stride zero", MakeBox("vgyr", synthrec::MakeGyroPayload(0, Rotations(3))), 0},
      {"no records", MakeBox("vgyr", synthrec::MakeGyroPayload(36, {})), 0},
      {"no stride", MakeBox("vgyr", Zeros(3)), 0},
  };
  for (const GyroCase& c : gyroCases) {
    SCOPED_TRACE(c.name);
    ContainerCameraData data;
    ASSERT_TRUE(data.Read(Write(Join({Ftyp(), c.box, Moov({Trak("vide")})}))));
    EXPECT_EQ(data.gyroDataSize, c.size);
    EXPECT_EQ(data.gyroData != nullptr, c.size > 0);
  }
}

TEST_F(ReaderTest, BoxesWith64BitSizes) {
  // A movie box with a 64-bit size cannot be widened in place: no insert boxes are reported.
  const Bytes video = Trak("vide");
  Bytes largeMoov = synthrec::MakeLargeBox("moov", Join({MakeBox("mvhd", Zeros(100)), video}));
  ContainerCameraData data;
  ASSERT_TRUE(data.Read(Write(Join({Ftyp(), largeMoov}))));
  EXPECT_EQ(data.outerBoxOffset, 0);

  // Beyond 4 GiB: a sparse media data box with a 64-bit size, then the gyro and lens boxes.
  const std::int64_t mdatSize = (std::int64_t(1) << 32) + 4096;
  const Bytes ftyp = Ftyp();
  const auto path = dir_ / "big.mp4";
  {
    Bytes head = ftyp;
    // A 32-bit size of 1 means a 64-bit size follows the type, which gives a 16-byte header.
    synthrec::PutBE32(&head, 1);
    head.insert(head.end(), {'m', 'd', 'a', 't'});
    synthrec::PutBE64(&head, std::uint64_t(mdatSize));
    ASSERT_TRUE(kctest::WriteFileBytes(path, head));
    // Extends the file with zeros up to the media box's end without writing its body, so the
    // appended boxes land where the 64-bit size says.
    std::filesystem::resize_file(path, ftyp.size() + mdatSize);
    const Bytes tail = Join({MakeBox("vgyr", synthrec::MakeGyroPayload(36, Rotations(2))),
                             MakeBox("vlut", synthrec::MakeLensPayload(Planes())),
                             Moov({Trak("vide")})});
    ASSERT_TRUE(synthrec::AppendToFile(path.string(), tail));
  }
  ASSERT_TRUE(data.Read(path.string()));
  // Two records of 36 bytes each.
  EXPECT_EQ(data.gyroDataSize, 72);
  // The lens table lies beyond what a 32-bit table offset reaches: not reported.
  EXPECT_EQ(data.lutSize, 0);
  EXPECT_GT(data.outerBoxOffset, std::int64_t(1) << 32);
  EXPECT_GT(data.sphericalInsertOffset, data.innerBoxOffset);
}

}  // namespace
