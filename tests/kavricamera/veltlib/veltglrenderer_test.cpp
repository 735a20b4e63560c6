// Renderer logic that needs no GL context: program variants, matrices, settings, the pending
// hook and the baking of map coordinates into meshes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kavricamera/veltlib/veltglprogram.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "kavricamera/veltlib/veltglrendererimpl.h"
#include "kavricamera/veltlib/veltlut.h"

namespace {

TEST(VeltProgramKey, FollowsDisplayModeAndSource) {
  struct Case {
    int mode;
    bool yuv;
    int key;
  } cases[] = {{0x14, true, 0x25}, {0x40, false, 2}, {0x41, false, 2}, {0x42, false, 2}, {0x43, false, 2},
               {4, false, 0x20},   {0x50, false, 1}, {5, false, 0x40},  {0x20, false, 0x10}, {0, true, 4}};
  for (const Case& c : cases) EXPECT_EQ(veltProgramKey(c.mode, c.yuv), c.key) << std::hex << c.mode;

  const std::vector<const char*> lines = veltProgramPreamble(0x25);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_STREQ(lines[0], "#version 130\n");
  EXPECT_STREQ(lines[1], "#define FLAG_YUV_COLORSPACE\n");
  EXPECT_STREQ(lines[2], "#define FLAG_STITCH_WITH_LUT_IN_SHADER\n");
  EXPECT_STREQ(lines[3], "#define FLAG_REFLATTENING_IN_VERTEX\n");
}

TEST(VeltProgramKey, PackedChromaAndLensPasses) {
  EXPECT_EQ(veltProgramKey(0x14, true, true), 0x2D);
  EXPECT_EQ(veltProgramKey(0x14, false, true), 0x21);  // packed chroma means nothing without YUV
  const std::vector<const char*> lines = veltProgramPreamble(0x2D | kVeltKeyOneLensPass);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_STREQ(lines[2], "#define FLAG_PACKED_CHROMA\n");
  EXPECT_STREQ(lines[5], "#define FLAG_ONE_LENS_PASS\n");
  EXPECT_STREQ(veltProgramPreamble(0x21 | kVeltKeyTwoLensPass).back(), "#define FLAG_TWO_LENS_PASS\n");

  // Only the map stitch re-flattened per vertex is drawn in lens passes, whatever the source.
  struct Case {
    int mode;
    bool split;
  } cases[] = {{0x14, true}, {0x54, true}, {0x10, false}, {0x40, false}, {0x44, false}, {4, false},
               {0x41, false}, {0x34, false}, {0x15, false}, {0, false}};
  for (const Case& c : cases)
    for (bool yuv : {false, true})
      EXPECT_EQ(veltLensSplitKey(veltProgramKey(c.mode, yuv, yuv)), c.split) << std::hex << c.mode << " " << yuv;
  EXPECT_FALSE(veltLensSplitKey(0x21 | kVeltKeyOneLensPass));
  EXPECT_LE(0x7F | kVeltKeyOneLensPass | kVeltKeyTwoLensPass | kVeltKeyVideoRange, kVeltProgramCacheSize - 1);
}

TEST(VeltProgramKey, VideoRangeCountsWithYUVAlone) {
  EXPECT_EQ(veltProgramKey(0x41, true, false, true), 0x206);
  EXPECT_EQ(veltProgramKey(0x14, true, true, true), 0x22D);
  EXPECT_EQ(veltProgramKey(0x41, false, false, true), 2);  // an RGB source has no range to stretch
  EXPECT_TRUE(veltLensSplitKey(veltProgramKey(0x14, true, true, true)));
  const std::vector<const char*> lines = veltProgramPreamble(0x206);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_STREQ(lines[2], "#define FLAG_VIDEO_RANGE\n");
}

TEST(TextureMatrixModes, MapTheVerticalCoordinate) {
  const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Case {
    int mode;
    float t;
  } cases[] = {{7, 2 * 0.25f - 1}, {8, 0.0f}, {9, 0.5f}, {3, 0.25f}};
  for (const Case& c : cases) {
    float m[16];
    adjustTextureMatrixForMode(m, id, c.mode);
    // (0.3, 0.25, 0, 1) through the column-major matrix.
    const float s = m[0] * 0.3f + m[4] * 0.25f + m[12];
    const float t = m[1] * 0.3f + m[5] * 0.25f + m[13];
    EXPECT_FLOAT_EQ(s, 0.3f) << c.mode;
    EXPECT_FLOAT_EQ(t, c.t) << c.mode;
  }
  float m[16];
  adjustTextureMatrixForMode(m, nullptr, 5);
  EXPECT_EQ(0, std::memcmp(m, id, sizeof id));
}

TEST(ParseHexMatrix3, StoresBytesUpToNineFloats) {
  unsigned char out[48];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(parseHexMatrix3(out, "0000803f"), 3);
  float first;
  std::memcpy(&first, out, 4);
  EXPECT_FLOAT_EQ(first, 1.0f);
  EXPECT_EQ(out[4], 0xEE);

  // A text longer than nine floats stops at 36 bytes.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(parseHexMatrix3(out, std::string(200, 'a').c_str()), 3);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(out[i], 0xAA) << i;
  for (int i = 36; i < 48; ++i) EXPECT_EQ(out[i], 0xEE) << i;

  float identity[9];
  EXPECT_EQ(parseHexMatrix3(identity, ""), 0);
  EXPECT_FLOAT_EQ(identity[0], 1);
  EXPECT_FLOAT_EQ(identity[1], 0);
  EXPECT_FLOAT_EQ(identity[8], 1);
  EXPECT_EQ(parseHexMatrix3(identity, nullptr), 0);
}

// A renderer without a map needs no GL context: nothing is uploaded.
class CountingRenderer : public VeltGLRendererImpl {
 public:
  CountingRenderer() : VeltGLRendererImpl(nullptr, 3456, 1728, 3456, 1728) {}
  void applyPendingUpdate(int value) override {
    ++calls;
    last = value;
  }
  int calls = 0;
  int last = 0;
};

TEST(RendererSettings, PendingValueReachesTheHookOnce) {
  CountingRenderer r;
  r.setPendingParameter(5);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.last, 5);
  r.checkPendingUpdate();
  EXPECT_EQ(r.calls, 1);
  r.setPendingParameter(0);
  r.checkPendingUpdate();
  EXPECT_EQ(r.calls, 1);
}

TEST(RendererSettings, StoresWhatItIsGiven) {
  VeltGLRenderer r(nullptr, 3456, 1728, 3456, 1728);
  EXPECT_FALSE(r.lutLoaded());
  r.setSourceTexture(7, 8, 0, false);
  EXPECT_EQ(r.getSourceTexture(), 7u);
  EXPECT_EQ(r.getSourceTexture2(), 8u);
  EXPECT_EQ(r.getSourceTextureTarget(), static_cast<GLenum>(GL_TEXTURE_2D));
  r.setDisplayMode(0x41);
  EXPECT_EQ(r.getDisplayMode(), 0x41);
  r.setIsYUVColorSpace(true);
  EXPECT_TRUE(r.isYUVColorSpace());

  const float m[16] = {};
  EXPECT_TRUE(r.setGyroMatrix(m, 3));
  EXPECT_TRUE(r.setGyroMatrix(m, 4));
  for (int rank : {0, 1, 2, 5, 16, -1}) EXPECT_FALSE(r.setGyroMatrix(m, rank)) << rank;
  EXPECT_FALSE(r.setGyroMatrix(nullptr, 3));

  // The camera handle is shared with the renderer.
  AutoRef<GLCamera> camera = r.getGLCamera();
  EXPECT_EQ(camera.get(), r.getGLCamera().get());
}

TEST(MeshBaking, VerticesTakeTheMapSamplesOfTheirTexcoords) {
  // A 5 x 4 map whose left x plane counts samples and whose other planes are constant.
  const int w = 5, h = 4;
  std::array<std::vector<uint16_t>, 8> planes;
  for (auto& p : planes) p.assign(w * h, 0);
  for (int i = 0; i < w * h; ++i) planes[kLUT_LXInt][i] = static_cast<uint16_t>(100 + i);
  planes[kLUT_LXMin].assign(w * h, 500);  // + 0.5 pixel
  planes[kLUT_LYInt].assign(w * h, 728);
  const uint16_t* ptrs[8];
  for (int p = 0; p < 8; ++p) ptrs[p] = planes[p].data();

  CountingRenderer r;
  AutoRef<Mesh3D> sphere(createSphereMesh(128.0f, 8, 4, false, false));
  r.stitchMeshWithLUT(sphere, w, h, 3456, 1728, 3456, 1728, w * h, ptrs);
  const Vertex3D* v = sphere->getVertices();
  // Ring 0 (t = 1), segment 0 (s = 0): sample (0, 0).
  EXPECT_FLOAT_EQ(v[0].s, 0.0f);
  EXPECT_FLOAT_EQ(v[0].t, 1.0f);
  EXPECT_NEAR(v[0].r * 3456, 100.5f, 1e-3);
  EXPECT_NEAR(v[0].g * 1728, 1728 - 728, 1e-3);  // from the bottom
  // Last ring (t = 0), seam vertex (s = 1): column 4 repeats column 0, and the last row read is
  // H - 2 (the texel fetch clamps to the extent).
  const Vertex3D& last = v[4 * 9 + 8];
  EXPECT_FLOAT_EQ(last.s, 1.0f);
  EXPECT_FLOAT_EQ(last.t, 0.0f);
  EXPECT_NEAR(last.r * 3456, 100 + (h - 2) * w + 0.5f, 1e-3);
}

}  // namespace
