/*
 * Loads JPEG files written by writeJpegFile into GL textures through loadJpegTexture and
 * loadJpegTextureLimited. A chunk callback records each upload as its first row and row count.
 * Textures are read back by wrapping them in a GLRenderTexture. On a failed load, the set of
 * texture names alive before and after shows whether anything was left behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "gltestsupport.h"
#include "kavricamera/veltlib/glrendertexture.h"
#include "kavricamera/veltlib/jpegfile.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using Chunks = std::vector<std::pair<int, int>>;

// user points to the test's Chunks vector; each call appends one (first row, row count) pair.
void recordChunk(int y, int rows, void* user) { static_cast<Chunks*>(user)->emplace_back(y, rows); }

// Grey bands 8 rows high whose level follows the band index; alpha 255.
std::vector<std::uint8_t> bandImage(int w, int h) {
  std::vector<std::uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
      // (y / 8) % 2 switches between 30 and 220 every 8 rows, so rows 0 to 7 are dark.
      q[0] = q[1] = q[2] = static_cast<std::uint8_t>((y / 8) % 2 ? 220 : 30);
      q[3] = 255;
    }
  return p;
}

fs::path writeImage(const kctest::TempDir& dir, const char* name, int w, int h) {
  const fs::path file = dir / name;
  const auto pixels = bandImage(w, h);
  EXPECT_TRUE(writeJpegFile(file.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 95, pixels.data(), w, h));
  return file;
}

std::vector<std::uint8_t> readTexture(GLuint texture, int w, int h) {
  // Wraps the existing texture as a render target so its pixels can be copied out.
  GLRenderTexture target(texture, GL_TEXTURE_2D, w, h);
  target.bind();
  std::vector<std::uint8_t> out(static_cast<size_t>(w) * h * 4);
  target.copyPixelData(out.data(), out.size(), 0);
  target.unbind();
  return out;
}

std::set<GLuint> liveTextures() {
  std::set<GLuint> live;
  // Probes names 1 to 63 with glIsTexture.
  for (GLuint id = 1; id < 64; ++id)
    if (glIsTexture(id)) live.insert(id);
  return live;
}

class JpegTexture : public kctest::GLContextTest {};

// Rows go up by chunks of a quarter of the height (at least one row), or of the rows asked for
// (the last chunk takes what is left), top row first.
TEST_F(JpegTexture, UploadsInQuarterHeightChunksOrTheRowsAskedFor) {
  // In each case a row count of 0 asks for quarter-height chunks: 3456 / 4 = 864 rows. A height of
  // 3 gives a quarter of 0, raised to 1 row, so three chunks. A height of 10 gives 10 / 4 = 2, so
  // five chunks of 2. With 64 rows asked for, 150 rows split into 64 + 64 + 22, and 10 rows fit in
  // one chunk.
  kctest::TempDir dir;
  struct Case {
    int height;
    int rowsPerChunk;
    Chunks expected;
  } cases[] = {
      {3456, 0, {{0, 864}, {864, 864}, {1728, 864}, {2592, 864}}},
      {3, 0, {{0, 1}, {1, 1}, {2, 1}}},
      {10, 0, {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}}},
      {150, 64, {{0, 64}, {64, 64}, {128, 22}}},
      {10, 64, {{0, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.height << " rows, chunks of " << c.rowsPerChunk);
    const fs::path file = writeImage(dir, "chunks.jpg", 16, c.height);
    Chunks chunks;
    float size[2] = {-1, -1};
    // 16384 is the texture size limit, which none of these images reach.
    const GLuint texture = loadJpegTextureLimited(file.c_str(), size, 16384, recordChunk, &chunks, c.rowsPerChunk);
    ASSERT_NE(0u, texture);
    EXPECT_EQ(c.expected, chunks);
    EXPECT_EQ(16.0f, size[0]);
    // size receives the decoded width and height as floats.
    EXPECT_EQ(float(c.height), size[1]);
    glDeleteTextures(1, &texture);
  }
}

// Binds another texture first, so the test can check that loading puts that binding back.
TEST_F(JpegTexture, HoldsTheImageTopRowFirstAndRestoresTheBinding) {
  kctest::TempDir dir;
  const fs::path file = writeImage(dir, "bands.jpg", 16, 32);
  GLuint other = 0;
  glGenTextures(1, &other);
  glBindTexture(GL_TEXTURE_2D, other);
  float size[2] = {0, 0};
  const GLuint texture = loadJpegTexture(file.c_str(), size);
  ASSERT_NE(0u, texture);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(GLint(other), bound);
  EXPECT_EQ(16.0f, size[0]);
  EXPECT_EQ(32.0f, size[1]);
  const auto pixels = readTexture(texture, 16, 32);
  // Texture row y holds JPEG row y: bands dark, light, dark, light from row 0 on.
  for (int band = 0; band < 4; ++band) {
    // The middle row of each band, at column 8, is away from the band edges.
    const int y = band * 8 + 4;
    // A tolerance of 4 allows for JPEG loss at quality 95.
    EXPECT_NEAR(band % 2 ? 220 : 30, pixels[(y * 16 + 8) * 4], 4) << "band " << band;
    EXPECT_EQ(255, pixels[(y * 16 + 8) * 4 + 3]);
  }
  glDeleteTextures(1, &texture);
  glDeleteTextures(1, &other);
}

TEST_F(JpegTexture, ImagesAboveTheTextureLimitAreScaledDown) {
  kctest::TempDir dir;
  const fs::path file = writeImage(dir, "large.jpg", 80, 40);
  float size[2] = {0, 0};
  // 80 > 64: scale 64 / 128, libjpeg's 4/8.
  const GLuint texture = loadJpegTextureLimited(file.c_str(), size, 64);
  ASSERT_NE(0u, texture);
  // Both the reported size and the texture's level 0 are halved, from 80 × 40 to 40 × 20.
  EXPECT_EQ(40.0f, size[0]);
  EXPECT_EQ(20.0f, size[1]);
  GLint width = 0, height = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(40, width);
  EXPECT_EQ(20, height);
  glDeleteTextures(1, &texture);
}

// A source that breaks after some chunks went up: no texture is returned and none is left.
TEST_F(JpegTexture, ALaterFailureDropsTheRowsAlreadyUploaded) {
  // Cuts a noisy image to three quarters of its bytes, so decoding fails only after some chunks
  // have gone up.
  kctest::TempDir dir;
  // Noise, so that most of the file is scan data.
  std::vector<std::uint8_t> noise(64 * 64 * 4);
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential sequence; its top byte becomes each pixel value.
  for (auto& v : noise) v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  const fs::path good = dir / "good.jpg";
  ASSERT_TRUE(writeJpegFile(good.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 95, noise.data(), 64, 64));
  auto bytes = kctest::ReadFileBytes(good);
  bytes.resize(bytes.size() * 3 / 4);
  const fs::path cut = dir / "cut.jpg";
  ASSERT_TRUE(kctest::WriteFileBytes(cut, bytes));

  // The texture names alive before the load, to compare with those after the failure.
  const auto before = liveTextures();
  Chunks chunks;
  float size[2] = {-1, -1};
  EXPECT_EQ(0u, loadJpegTextureLimited(cut.c_str(), size, 16384, recordChunk, &chunks));
  EXPECT_FALSE(chunks.empty());  // the failure came after uploads
  // A failed load sets both size entries to 0.
  EXPECT_EQ(0.0f, size[0]);
  EXPECT_EQ(0.0f, size[1]);
  EXPECT_EQ(before, liveTextures());
  // A missing file also gives 0, and a null size pointer is accepted.
  EXPECT_EQ(0u, loadJpegTexture((dir / "missing.jpg").c_str(), nullptr));
}

}  // namespace
