// The renderer against the synthetic camera: its dual-fisheye frame, stitched through its maps,
// must give back the known scene.
#include "kavricamera/veltlib/veltglrenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "gltestsupport.h"
#include "kavricamera/veltlib/pngfile.h"
#include "kavricamera/veltlib/veltglrendererimpl.h"
#include "synthcam/synthcam.h"
#include "testsupport.h"

namespace {

constexpr int kW = 720;
constexpr int kH = 360;

// Gyro turns that move the seam, the poles and the lenses' band across the picture.
struct GyroTurn {
  const char* name;
  synthcam::Matrix3 turn;
};
const std::vector<GyroTurn>& kGyroTurns() {
  static const std::vector<GyroTurn> turns = {
      {"no turn", synthcam::Identity3()},
      {"tilted 30 degrees", synthcam::RotationAboutAxis({0.3, 1.0, 0.2}, 0.52)},
      {"poles on the equator", synthcam::RotationAboutAxis({1.0, 0.0, 0.0}, 1.5708)},
      {"half turn about y", synthcam::RotationAboutAxis({0.0, 1.0, 0.0}, 3.14159)},
  };
  return turns;
}

// The renderer's gyro matrix (float, 3 x 3) of a turn.
std::array<float, 9> GyroOf(const synthcam::Matrix3& m) {
  std::array<float, 9> g;
  for (int i = 0; i < 9; ++i) g[i] = static_cast<float>(m[i]);
  return g;
}

// (s, t) -> (s, 1 - t): frames are uploaded with their top row first.
const float kVerticalFlip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};

// Frames clamp at their edges; a panorama repeats horizontally.
GLuint UploadRGB(const synthcam::Image& img, GLint wrapS = GL_CLAMP_TO_EDGE) {
  return kctest::UploadTexture(img.width, img.height, GL_RGB8, GL_RGB, img.rgb.data(), GL_LINEAR, wrapS);
}

GLuint UploadPlane(const std::vector<uint8_t>& samples, int w, int h) {
  return kctest::UploadTexture(w, h, GL_R8, GL_RED, samples.data(), GL_LINEAR);
}

// The framebuffer (drawn with flip Y, so row 0 read back is the top row) as an RGB image.
synthcam::Image ReadBack(int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  synthcam::Image img;
  img.width = w;
  img.height = h;
  img.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
    for (int c = 0; c < 3; ++c) img.rgb[i * 3 + c] = rgba[i * 4 + c];
  return img;
}

void Clear() {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

class Renderer : public kctest::GLContextTest {
 protected:
  Renderer() : GLContextTest(kW, kH) {}
  void SetUp() override {
    GLContextTest::SetUp();
    ASSERT_TRUE(synthcam::WriteLutFolder(lutDir_.str(), 361, 181));
  }
  // A renderer on the synthetic map, drawing frames uploaded top row first, reading back top-first.
  std::unique_ptr<VeltGLRenderer> MakeRenderer() {
    auto r = std::make_unique<VeltGLRenderer>(lutDir_.str().c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f);
    r->setTextureMatrix(kVerticalFlip);
    r->setFlipY(true);
    return r;
  }
  kctest::TempDir lutDir_;
};

TEST_F(Renderer, StitchReproducesTheSceneInBothMapModes) {
  const synthcam::Image frame = synthcam::RenderDualFisheye(1024, 512);
  const synthcam::Image scene = synthcam::RenderScene(kW, kH);
  const GLuint tex = UploadRGB(frame);
  auto renderer = MakeRenderer();
  ASSERT_TRUE(renderer->lutLoaded());
  for (int mode : {0x40, 0x10}) {
    Clear();
    ASSERT_TRUE(renderer->drawTexture(mode, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
    const double psnr = synthcam::Psnr(ReadBack(kW, kH), scene);
    std::printf("display mode 0x%x: PSNR %.2f dB against the scene\n", mode, psnr);
    RecordProperty(mode == 0x40 ? "psnr_0x40" : "psnr_0x10", std::to_string(psnr));
    EXPECT_GE(psnr, 50.0) << "display mode 0x" << std::hex << mode;  // measured 52.8 (0x40) and 53.0 (0x10)
  }
  glDeleteTextures(1, &tex);
}

// Planes in full range (as a JPEG holds them) and in video range (as a decoded video holds them,
// the renderer told so) draw the picture of the RGB source, stitched per vertex and through the
// baked mesh the player draws with.
TEST_F(Renderer, YUVSourceMatchesRGBSource) {
  const synthcam::Image frame = synthcam::RenderDualFisheye(1024, 512);
  const GLuint rgb = UploadRGB(frame);
  for (const bool videoRange : {false, true}) {
    // Video range: luma 16..235 and chroma 16..240 for 0..255.
    const double lumaScale = videoRange ? 219.0 / 255.0 : 1.0, lumaOffset = videoRange ? 16.0 : 0.0;
    const double chromaScale = videoRange ? 224.0 / 255.0 : 1.0;
    std::vector<uint8_t> y(frame.width * frame.height), u(y.size()), v(y.size());
    for (size_t i = 0; i < y.size(); ++i) {
      const double r = frame.rgb[3 * i], g = frame.rgb[3 * i + 1], b = frame.rgb[3 * i + 2];
      const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
      y[i] = static_cast<uint8_t>(std::lround(luma * lumaScale + lumaOffset));
      u[i] = static_cast<uint8_t>(std::clamp(std::lround((b - luma) / 1.772 * chromaScale + 128), 0L, 255L));
      v[i] = static_cast<uint8_t>(std::clamp(std::lround((r - luma) / 1.402 * chromaScale + 128), 0L, 255L));
    }
    const GLuint yuv[3] = {UploadPlane(y, frame.width, frame.height), UploadPlane(u, frame.width, frame.height),
                           UploadPlane(v, frame.width, frame.height)};
    for (const int mode : {0x14, 0x41}) {
      auto renderer = MakeRenderer();
      renderer->setYUVVideoRange(videoRange);
      Clear();
      ASSERT_TRUE(renderer->drawTexture(mode, 0, 0, kW, kH, GL_TEXTURE_2D, rgb, rgb));
      const synthcam::Image fromRgb = ReadBack(kW, kH);
      Clear();
      ASSERT_TRUE(renderer->drawYUVTextures(mode, 0, 0, kW, kH, GL_TEXTURE_2D, yuv, yuv));
      const synthcam::Image fromYuv = ReadBack(kW, kH);

      double sum = 0;
      int worst = 0;
      for (size_t i = 0; i < fromRgb.rgb.size(); ++i) {
        const int d = std::abs(int(fromRgb.rgb[i]) - int(fromYuv.rgb[i]));
        sum += d;
        worst = std::max(worst, d);
      }
      const double psnr = synthcam::Psnr(fromRgb, fromYuv);
      std::printf("YUV (%s range) against RGB, mode 0x%x: PSNR %.2f dB, mean difference %.3f, largest %d\n",
                  videoRange ? "video" : "full", mode, psnr, sum / fromRgb.rgb.size(), worst);
      EXPECT_LT(sum / fromRgb.rgb.size(), 1.0) << videoRange << " " << std::hex << mode;
      EXPECT_LE(worst, 4) << videoRange << " " << std::hex << mode;
      if (mode == 0x14) {
        // And the panorama is the scene (mode 0x14 without a gyro matrix is the plain stitch).
        const double scenePsnr = synthcam::Psnr(fromYuv, synthcam::RenderScene(kW, kH));
        std::printf("YUV source (%s range, mode 0x14): PSNR %.2f dB against the scene\n",
                    videoRange ? "video" : "full", scenePsnr);
        EXPECT_GE(scenePsnr, 44.0);  // measured 47.2 dB in full range
      }
    }
    glDeleteTextures(3, yuv);
  }
  glDeleteTextures(1, &rgb);
}

// The mean colour of the 2 x 2 pixels at (2c, 2r): what a 4:2:0 picture's chroma sample covers.
void MeanOfBlock(const synthcam::Image& frame, int c, int r, double rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = 0;
  for (int k = 0; k < 4; ++k)
    for (int ch = 0; ch < 3; ++ch) rgb[ch] += frame.pixel(2 * c + (k & 1), 2 * r + (k >> 1))[ch] / 4.0;
}

// The video stitcher draws with U and V in one plane and splits the stitch into one-lens and
// two-lens passes; the picture must be the one of three planes in one pass, for any gyro turn.
TEST_F(Renderer, PackedChromaAndLensPassesDrawTheSamePicture) {
  // A 4:2:0 picture of the camera frame, as the transcoder hands it over.
  const synthcam::Image frame = synthcam::RenderDualFisheye(1024, 512);
  const int w = frame.width, h = frame.height;
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(y.size() / 4), v(y.size() / 4), uv(y.size() / 2);
  for (size_t i = 0; i < y.size(); ++i)
    y[i] = static_cast<uint8_t>(
        std::lround(0.299 * frame.rgb[3 * i] + 0.587 * frame.rgb[3 * i + 1] + 0.114 * frame.rgb[3 * i + 2]));
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      double rgb[3];
      MeanOfBlock(frame, c, r, rgb);
      const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
      const size_t i = static_cast<size_t>(r) * (w / 2) + c;
      u[i] = static_cast<uint8_t>(std::clamp(std::lround((rgb[2] - luma) / 1.772 + 128), 0L, 255L));
      v[i] = static_cast<uint8_t>(std::clamp(std::lround((rgb[0] - luma) / 1.402 + 128), 0L, 255L));
      uv[2 * i] = u[i];
      uv[2 * i + 1] = v[i];
    }
  const GLuint planes[3] = {UploadPlane(y, w, h), UploadPlane(u, w / 2, h / 2), UploadPlane(v, w / 2, h / 2)};
  const GLuint chroma = kctest::UploadTexture(w / 2, h / 2, GL_RG8, GL_RG, uv.data(), GL_LINEAR);
  const GLuint rgb = UploadRGB(frame);

  VeltGLRendererImpl renderer(lutDir_.str().c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f);
  renderer.setTextureMatrix(kVerticalFlip);
  renderer.setFlipY(true);
  renderer.setCellPassesEnabled(false);  // the mesh's lens passes (CellPassesDrawTheMeshPicture: the others)
  for (const auto& turn : kGyroTurns()) {
    const auto gyro = GyroOf(turn.turn);
    renderer.setGyroMatrix(gyro.data(), 3);
    for (const bool yuv : {true, false}) {
      renderer.setLensPassesEnabled(false);
      Clear();
      ASSERT_TRUE(yuv ? renderer.drawYUVTextures(0x14, 0, 0, kW, kH, GL_TEXTURE_2D, planes, planes)
                      : renderer.drawTexture(0x14, 0, 0, kW, kH, GL_TEXTURE_2D, rgb, rgb));
      const synthcam::Image before = ReadBack(kW, kH);
      renderer.setLensPassesEnabled(true);
      Clear();
      ASSERT_TRUE(yuv ? renderer.drawPackedYUVTextures(0x14, 0, 0, kW, kH, GL_TEXTURE_2D, planes[0], chroma)
                      : renderer.drawTexture(0x14, 0, 0, kW, kH, GL_TEXTURE_2D, rgb, rgb));
      const synthcam::Image after = ReadBack(kW, kH);
      int worst = 0;
      for (size_t i = 0; i < before.rgb.size(); ++i)
        worst = std::max(worst, std::abs(int(before.rgb[i]) - int(after.rgb[i])));
      const double psnr = synthcam::Psnr(before, after);
      std::printf("%s, %s: PSNR %.2f dB against one pass of three planes, largest difference %d\n", turn.name,
                  yuv ? "packed YUV" : "RGB", psnr, worst);
      EXPECT_GE(psnr, 50.0) << turn.name << (yuv ? " YUV" : " RGB");
      EXPECT_LE(worst, 1) << turn.name << (yuv ? " YUV" : " RGB");
    }
  }
  glDeleteTextures(3, planes);
  glDeleteTextures(1, &chroma);
  glDeleteTextures(1, &rgb);
}

// The video stitcher uploads a decoded picture's studio-range planes as they are and has the
// shader stretch them: the picture must be the one of the full-range planes a converter makes of
// them (rounded and clipped to bytes), through the export's draw, for any gyro turn.
TEST_F(Renderer, StudioRangePlanesDrawThePictureOfTheirFullRangeConversion) {
  const synthcam::Image frame = synthcam::RenderDualFisheye(1024, 512);
  const int w = frame.width, h = frame.height;
  // Studio-range 4:2:0 planes of the frame (U and V interleaved), with some values beyond the
  // nominal ranges as decoders give them.
  std::vector<uint8_t> studio[2], full[2];
  for (auto* p : {studio, full}) p[0].resize(static_cast<size_t>(w) * h), p[1].resize(static_cast<size_t>(w) * h / 2);
  for (size_t i = 0; i < studio[0].size(); ++i) {
    const double luma = 0.299 * frame.rgb[3 * i] + 0.587 * frame.rgb[3 * i + 1] + 0.114 * frame.rgb[3 * i + 2];
    studio[0][i] = static_cast<uint8_t>(std::lround(luma * 219.0 / 255.0 + 16.0));
  }
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      double rgb[3];
      MeanOfBlock(frame, c, r, rgb);
      const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
      const size_t i = static_cast<size_t>(r) * (w / 2) + c;
      studio[1][2 * i] = static_cast<uint8_t>(std::clamp(std::lround((rgb[2] - luma) / 1.772 * 224.0 / 255.0 + 128), 0L, 255L));
      studio[1][2 * i + 1] = static_cast<uint8_t>(std::clamp(std::lround((rgb[0] - luma) / 1.402 * 224.0 / 255.0 + 128), 0L, 255L));
    }
  auto stretch = [](double v, double offset, double range) {
    return static_cast<uint8_t>(std::clamp(std::lround((v - offset) * 255.0 / range + (offset == 128 ? 128 : 0)), 0L, 255L));
  };
  for (size_t i = 0; i < studio[0].size(); ++i) full[0][i] = stretch(studio[0][i], 16, 219);
  for (size_t i = 0; i < studio[1].size(); ++i) full[1][i] = stretch(studio[1][i], 128, 224);
  GLuint planes[2][2];
  for (int k = 0; k < 2; ++k) {
    const auto* p = k ? full : studio;
    planes[k][0] = UploadPlane(p[0], w, h);
    planes[k][1] = kctest::UploadTexture(w / 2, h / 2, GL_RG8, GL_RG, p[1].data(), GL_LINEAR);
  }
  VeltGLRendererImpl renderer(lutDir_.str().c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f);
  renderer.setTextureMatrix(kVerticalFlip);
  renderer.setFlipY(true);
  for (const auto& turn : kGyroTurns()) {
    const auto gyro = GyroOf(turn.turn);
    renderer.setGyroMatrix(gyro.data(), 3);
    synthcam::Image pictures[2];
    for (int k = 0; k < 2; ++k) {
      renderer.setYUVVideoRange(k == 0);
      Clear();
      ASSERT_TRUE(renderer.drawPackedYUVTextures(0x14, 0, 0, kW, kH, GL_TEXTURE_2D, planes[k][0], planes[k][1]));
      pictures[k] = ReadBack(kW, kH);
    }
    const double psnr = synthcam::Psnr(pictures[0], pictures[1]);
    std::printf("%s: studio-range planes against their full-range conversion, PSNR %.2f dB\n", turn.name, psnr);
    EXPECT_GE(psnr, 50.0) << turn.name;
  }
  for (auto& p : planes) glDeleteTextures(2, p);
}

// The split stitch drawn as a few rectangles whose pixels find their mesh triangle against the
// mesh itself: the same picture up to the rounding of the interpolated coordinates, unturned and
// under gyro turns (the seam, the poles and the lenses' band moved across the picture), and in a
// viewport of a size whose cells do not end on whole pixels (GyroUndoesATurnedCamera checks the
// known scene through the cell passes).
TEST_F(Renderer, CellPassesDrawTheMeshPicture) {
  const synthcam::Image frame = synthcam::RenderDualFisheye(1024, 512);
  const GLuint rgb = UploadRGB(frame);
  VeltGLRendererImpl renderer(lutDir_.str().c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f);
  renderer.setTextureMatrix(kVerticalFlip);
  renderer.setFlipY(true);
  for (const auto& turn : kGyroTurns()) {
    const auto gyro = GyroOf(turn.turn);
    renderer.setGyroMatrix(gyro.data(), 3);
    for (const int width : {kW, kW - 10}) {
      const int height = width / 2;
      synthcam::Image pictures[2];
      for (const bool cells : {false, true}) {
        renderer.setCellPassesEnabled(cells);
        Clear();
        ASSERT_TRUE(renderer.drawTexture(0x14, 0, 0, width, height, GL_TEXTURE_2D, rgb, rgb));
        pictures[cells] = ReadBack(kW, kH);
      }
      const double psnr = synthcam::Psnr(pictures[0], pictures[1]);
      std::printf("%s, %d x %d: cell passes against the mesh, PSNR %.2f dB\n", turn.name, width, height, psnr);
      // Measured 77.1 to 89.3 dB (a few pixels one step apart); a cell taken from the wrong
      // triangle along the seam or the poles costs tens of dB.
      EXPECT_GE(psnr, 72.0) << turn.name << " " << width;
    }
  }
  glDeleteTextures(1, &rgb);
}

double MeanDifferenceFromBlack(const synthcam::Image& a) {
  double sum = 0;
  for (const uint8_t v : a.rgb) sum += v;
  return sum / a.rgb.size();
}

// The baked plane mesh, and the baked sphere as the view from its centre draws it, are drawn in two
// lens passes (their triangles sorted by lens when the map is baked); the picture must be the one
// pass's (the sphere's: of its one strip), pixel for pixel, in every mode that draws them.
TEST_F(Renderer, BakedLensPassesDrawTheSamePicture) {
  const synthcam::Image frame = synthcam::RenderDualFisheye(1024, 512);
  std::vector<uint8_t> y(static_cast<size_t>(frame.width) * frame.height), u(y.size()), v(y.size());
  for (size_t i = 0; i < y.size(); ++i) {
    const double r = frame.rgb[3 * i], g = frame.rgb[3 * i + 1], b = frame.rgb[3 * i + 2];
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    y[i] = static_cast<uint8_t>(std::lround(luma));
    u[i] = static_cast<uint8_t>(std::clamp(std::lround((b - luma) / 1.772 + 128), 0L, 255L));
    v[i] = static_cast<uint8_t>(std::clamp(std::lround((r - luma) / 1.402 + 128), 0L, 255L));
  }
  const GLuint rgb = UploadRGB(frame);
  const GLuint yuv[3] = {UploadPlane(y, frame.width, frame.height), UploadPlane(u, frame.width, frame.height),
                         UploadPlane(v, frame.width, frame.height)};
  VeltGLRendererImpl renderer(lutDir_.str().c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f);
  renderer.setTextureMatrix(kVerticalFlip);
  renderer.setFlipY(true);
  const int sorted = renderer.getLUTPlaneOneLensIndexCount();
  const int total = renderer.getLUTPlaneMesh()->getPrimitives()[0]->getIndexCount();
  EXPECT_EQ(sorted % 3, 0);
  EXPECT_GT(sorted, total * 85 / 100);  // all but the blend band with its margin and the poles (89%)
  EXPECT_LT(sorted, total);

  const struct {
    const char* name;
    int mode;
    bool yuv;
    int y;  // viewport shift, as the still export draws its strips
    int boxRows;  // > 0: the lens passes draw with the scissor test on rows 90 to 90 + boxRows - 1
    bool seam = false;  // the camera turned a quarter about y, so the blend band crosses the view
  } cases[] = {
      {"0x40 RGB", 0x40, false, 0, 0},
      {"0x40 RGB, shifted strip", 0x40, false, -kH / 3, 0},
      {"0x40 RGB, shifted strip in a scissor box", 0x40, false, -kH / 3, 45},
      {"0x40 RGB, one row in a scissor box", 0x40, false, 0, 1},
      {"0x40 YUV", 0x40, true, 0, 0},
      {"0x46 RGB (camera matrix)", 0x46, false, 0, 0},
      {"0x41 RGB (the sphere from its centre)", 0x41, false, 0, 0},
      {"0x41 YUV", 0x41, true, 0, 0},
      {"0x41 YUV looking at the lenses' seam", 0x41, true, 0, 0, true},
      // The plain plane (no map) with the gyro turning its coordinates, as the gyro pass of a
      // still draws it: the scissor box leaves out rows there too.
      {"4 RGB turned a quarter, shifted strip in a scissor box", 4, false, -kH / 3, 45, true},
      {"0 RGB, one row in a scissor box", 0, false, 0, 1},
  };
  constexpr int kBoxY = 90;
  for (const auto& c : cases) {
    if (c.seam) {
      const synthcam::Matrix3 turn = synthcam::RotationAboutAxis({0.0, 1.0, 0.0}, 1.5708);
      float gyro[9];
      for (int i = 0; i < 9; ++i) gyro[i] = static_cast<float>(turn[i]);
      renderer.setGyroMatrix(gyro, 3);
    } else {
      renderer.clearGyroMatrix();
    }
    synthcam::Image pictures[2];
    for (const bool split : {false, true}) {
      renderer.setLensPassesEnabled(split);
      Clear();
      if (split && c.boxRows > 0) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, kBoxY, kW, c.boxRows);
      }
      ASSERT_TRUE(c.yuv ? renderer.drawYUVTextures(c.mode, 0, c.y, kW, kH, GL_TEXTURE_2D, yuv, yuv)
                        : renderer.drawTexture(c.mode, 0, c.y, kW, kH, GL_TEXTURE_2D, rgb, rgb));
      glDisable(GL_SCISSOR_TEST);
      pictures[split] = ReadBack(kW, kH);
    }
    // Inside the box (everywhere without one) the same pixels; outside it nothing drawn.
    int worst = 0, outside = 0;
    for (int row = 0; row < kH; ++row) {
      const int glRow = row;  // ReadBack keeps GL row order
      const bool inBox = c.boxRows == 0 || (glRow >= kBoxY && glRow < kBoxY + c.boxRows);
      for (int i = row * kW * 3; i < (row + 1) * kW * 3; ++i) {
        if (inBox) {
          worst = std::max(worst, std::abs(int(pictures[0].rgb[i]) - int(pictures[1].rgb[i])));
        } else {
          outside = std::max(outside, int(pictures[1].rgb[i]));
        }
      }
    }
    std::printf("%s: largest difference %d between one pass and the lens passes\n", c.name, worst);
    EXPECT_EQ(worst, 0) << c.name;
    EXPECT_EQ(outside, 0) << c.name;
    EXPECT_GT(MeanDifferenceFromBlack(c.boxRows ? pictures[0] : pictures[1]), 10.0) << c.name;
  }
  // The sphere's strip as a list (made by the first draw from the centre): two triangles per cell,
  // 360 x 180 cells, the poles' rows too.
  ASSERT_TRUE(renderer.getLUTCentreSphereMesh());
  const int centreSorted = renderer.getLUTCentreSphereOneLensIndexCount();
  const int centreTotal = renderer.getLUTCentreSphereMesh()->getPrimitives()[0]->getIndexCount();
  EXPECT_EQ(centreTotal, 360 * 180 * 2 * 3);
  EXPECT_EQ(centreSorted % 3, 0);
  EXPECT_GT(centreSorted, centreTotal * 85 / 100);
  EXPECT_LT(centreSorted, centreTotal);
  glDeleteTextures(1, &rgb);
  glDeleteTextures(3, yuv);
}

double MeanDifference(const synthcam::Image& a, const synthcam::Image& b);

// With the identity as illusion texture matrix the programs leave its step out (it is 1); the
// picture must be the one the full step gives. An identity written with -0 entries is not taken
// for the identity, so it draws through the full step; a real illusion matrix still counts. (In
// mode 0x14 the one-lens cell pass with the identity also reads its coordinates from one packed
// texel, interpolated in another form: a rounding apart.)
TEST_F(Renderer, IdentityIllusionMatrixDrawsTheSamePicture) {
  const synthcam::Image frame = synthcam::RenderDualFisheye(1024, 512);
  const GLuint rgb = UploadRGB(frame);
  VeltGLRendererImpl renderer(lutDir_.str().c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f);
  renderer.setTextureMatrix(kVerticalFlip);
  renderer.setFlipY(true);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float negativeZeros[16] = {1, -0.0f, 0, 0, -0.0f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.3f, 0, 1};  // t + 0.3
  auto draw = [&](const float* illusion, int mode) {
    renderer.setIllusionTextureMatrix(illusion);
    Clear();
    EXPECT_TRUE(renderer.drawTexture(mode, 0, 0, kW, kH, GL_TEXTURE_2D, rgb, rgb));
    return ReadBack(kW, kH);
  };
  for (const int mode : {0x40, 0x14, 0x00}) {
    const synthcam::Image fast = draw(identity, mode);
    const synthcam::Image full = draw(negativeZeros, mode);
    int worst = 0;
    for (size_t i = 0; i < fast.rgb.size(); ++i) worst = std::max(worst, std::abs(int(fast.rgb[i]) - int(full.rgb[i])));
    EXPECT_LE(worst, mode == 0x14 ? 1 : 0) << "display mode 0x" << std::hex << mode;
    EXPECT_GT(MeanDifference(draw(shifted, mode), fast), 1.0) << "display mode 0x" << std::hex << mode;
  }
  glDeleteTextures(1, &rgb);
}

// A renderer told a clear colour clears the target itself (the video stitcher's way, after the
// cell passes' small passes): the picture is the one of a clear made just before the draw, in
// every stitch path, where no lens gives a colour too (a texture matrix moving coordinates off
// the frame leaves alpha 0 there); the caller's clear colour is left as it was.
TEST_F(Renderer, ClearColourGivesThePictureOfAClearBeforeTheDraw) {
  const synthcam::Image frame = synthcam::RenderDualFisheye(1024, 512);
  const GLuint rgb = UploadRGB(frame);
  VeltGLRendererImpl renderer(lutDir_.str().c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f);
  const float shifted[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1.3f, 0, 1};  // 1.3 - t
  renderer.setTextureMatrix(shifted);
  renderer.setFlipY(true);
  const float cyan[4] = {0.0f, 1.0f, 1.0f, 1.0f};
  const auto gyro = GyroOf(kGyroTurns()[1].turn);
  renderer.setGyroMatrix(gyro.data(), 3);
  struct Case {
    int mode;
    bool cells;
  } cases[] = {{0x14, true}, {0x14, false}, {0x40, false}, {0x10, false}};
  for (const Case& c : cases) {
    renderer.setCellPassesEnabled(c.cells);
    renderer.setClearColour(nullptr);
    glClearColor(cyan[0], cyan[1], cyan[2], cyan[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(renderer.drawTexture(c.mode, 0, 0, kW, kH, GL_TEXTURE_2D, rgb, rgb));
    const synthcam::Image before = ReadBack(kW, kH);
    Clear();  // black, a picture the renderer's clear must replace
    renderer.setClearColour(cyan);
    ASSERT_TRUE(renderer.drawTexture(c.mode, 0, 0, kW, kH, GL_TEXTURE_2D, rgb, rgb));
    const synthcam::Image after = ReadBack(kW, kH);
    GLfloat left[4] = {1, 1, 1, 1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, left);
    EXPECT_EQ(0.0f, left[1]) << "the caller's clear colour (black) is kept";
    size_t cyanPixels = 0;
    for (size_t i = 0; i + 2 < before.rgb.size(); i += 3)
      cyanPixels += before.rgb[i] == 0 && before.rgb[i + 1] == 255 && before.rgb[i + 2] == 255;
    EXPECT_GT(cyanPixels, before.rgb.size() / 3 / 20) << "mode 0x" << std::hex << c.mode;
    EXPECT_TRUE(before.rgb == after.rgb) << "mode 0x" << std::hex << c.mode << " cells " << c.cells;
  }
  renderer.setClearColour(nullptr);
  glDeleteTextures(1, &rgb);
}

// Mean absolute difference of two images of one size.
double MeanDifference(const synthcam::Image& a, const synthcam::Image& b) {
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
  return sum / a.rgb.size();
}

TEST_F(Renderer, IdentityGyroTurnsHalfAround) {
  const synthcam::Image scene = synthcam::RenderScene(kW, kH);
  const GLuint tex = UploadRGB(scene, GL_REPEAT);
  auto renderer = MakeRenderer();
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ASSERT_TRUE(renderer->setGyroMatrix(identity, 3));
  Clear();
  ASSERT_TRUE(renderer->drawTexture(4, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  const synthcam::Image out = ReadBack(kW, kH);
  synthcam::Image shifted = scene;
  for (int yy = 0; yy < kH; ++yy)
    for (int x = 0; x < kW; ++x)
      std::memcpy(&shifted.rgb[(yy * kW + x) * 3], scene.pixel((x + kW / 2) % kW, yy), 3);
  const double psnr = synthcam::Psnr(out, shifted);
  std::printf("mode 4, identity gyro: PSNR %.2f dB against the half-turned scene\n", psnr);
  EXPECT_GE(psnr, 88.0);  // measured 91.6 dB: a plain half turn, no resampling to speak of
  EXPECT_GT(MeanDifference(out, scene), 10 * MeanDifference(out, shifted));
  glDeleteTextures(1, &tex);
}

TEST_F(Renderer, GyroUndoesATurnedCamera) {
  const synthcam::Matrix3 m = synthcam::Multiply(synthcam::RotationAboutAxis({0.3, 1, 0.2}, 0.8),
                                                 synthcam::RotationAboutAxis({1, 0, 0}, 0.25));
  const GLuint tex = UploadRGB(synthcam::RenderDualFisheye(1024, 512, m));
  const synthcam::Matrix3 g = synthcam::GyroUndoing(m);
  float gyro[9];
  for (int i = 0; i < 9; ++i) gyro[i] = static_cast<float>(g[i]);
  auto renderer = MakeRenderer();
  ASSERT_TRUE(renderer->setGyroMatrix(gyro, 3));
  Clear();
  ASSERT_TRUE(renderer->drawTexture(0x14, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  const double psnr = synthcam::Psnr(ReadBack(kW, kH), synthcam::RenderScene(kW, kH));
  std::printf("mode 0x14 undoing a turned camera: PSNR %.2f dB\n", psnr);
  EXPECT_GE(psnr, 50.0);  // measured 52.5 dB; a seam or pole artefact costs about 18

  // Cleared, the gyro no longer turns the view: the next draw is the one of a renderer that
  // never had a gyro (a frame whose record is ignored must not keep the last frame's turn).
  renderer->clearGyroMatrix();
  Clear();
  ASSERT_TRUE(renderer->drawTexture(0x14, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  const synthcam::Image cleared = ReadBack(kW, kH);
  auto fresh = MakeRenderer();
  Clear();
  ASSERT_TRUE(fresh->drawTexture(0x14, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  EXPECT_EQ(cleared.rgb, ReadBack(kW, kH).rgb);
  glDeleteTextures(1, &tex);
}

// The colour at the centre of the viewport.
kctest::RGBA Centre() { return kctest::ReadPixel(kW / 2, kH / 2); }

kctest::RGBA Expected(const synthcam::Vec3& d) {
  const synthcam::Vec3 c = synthcam::SceneColor(d);
  return {static_cast<uint8_t>(std::lround(c[0])), static_cast<uint8_t>(std::lround(c[1])),
          static_cast<uint8_t>(std::lround(c[2])), 255};
}

TEST_F(Renderer, PerspectiveModesLookWhereTheCameraLooks) {
  const GLuint frame = UploadRGB(synthcam::RenderDualFisheye(1024, 512));
  const GLuint scene = UploadRGB(synthcam::RenderScene(kW, kH), GL_REPEAT);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct Case {
    const char* name;
    int mode;
    bool fromFrame;  // the dual-fisheye frame through the map, else the panorama itself
    bool gyro;
    int draws;
    synthcam::Vec3 look;
  } cases[] = {
      {"centre of the sphere", 0x41, true, false, 1, {0, 0, -1}},
      {"centre, gyro half turn", 0x41, true, true, 1, {0, 0, 1}},
      {"centre, panorama source", 1, false, false, 1, {0, 0, -1}},
      {"on the surface", 0x43, true, false, 1, {0, 0, -1}},
      {"little planet, second draw", 0x42, true, false, 2, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    auto renderer = MakeRenderer();
    if (c.gyro) {
      ASSERT_TRUE(renderer->setGyroMatrix(identity, 3));
    }
    const GLuint tex = c.fromFrame ? frame : scene;
    for (int i = 0; i < c.draws; ++i) {
      Clear();
      ASSERT_TRUE(renderer->drawTexture(c.mode, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex)) << c.name;
    }
    EXPECT_TRUE(kctest::NearColour(Centre(), Expected(c.look), 3)) << c.name;
  }
  GLuint both[2] = {frame, scene};
  glDeleteTextures(2, both);
}

TEST_F(Renderer, LensWeightsAndPlacement) {
  // Left half of the frame red, right half blue: the blend band shows the lens weights.
  synthcam::Image frame;
  frame.width = 64;
  frame.height = 32;
  frame.rgb.assign(64 * 32 * 3, 0);
  for (int yy = 0; yy < 32; ++yy)
    for (int x = 0; x < 64; ++x) frame.rgb[(yy * 64 + x) * 3 + (x < 32 ? 0 : 2)] = 255;
  const GLuint tex = UploadRGB(frame);
  auto renderer = MakeRenderer();
  Clear();
  ASSERT_TRUE(renderer->drawTexture(0x40, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  // Row kH / 2 has its centre a quarter degree south of the equator; columns at longitudes
  // 0.25, 88.75, 90.25, 180.25 and 271.25 degrees; the blends span 88..92 and 268..272.
  struct Case {
    int column;
    double right;  // weight of the right lens
  } cases[] = {{0, 0}, {177, 0.1875}, {180, 0.5625}, {360, 1}, {542, 0.1875}};
  for (const Case& c : cases) {
    const kctest::RGBA px = kctest::ReadPixel(c.column, kH / 2);
    EXPECT_NEAR(px[0], 255 * (1 - c.right), 3) << c.column;
    EXPECT_NEAR(px[2], 255 * c.right, 3) << c.column;
  }
  glDeleteTextures(1, &tex);
}

TEST_F(Renderer, MapModesNeedAMap) {
  kctest::TempDir empty;
  VeltGLRenderer renderer(empty.str().c_str(), 3456, 1728, 3456, 1728);
  EXPECT_FALSE(renderer.lutLoaded());
  const GLuint tex = UploadRGB(synthcam::RenderScene(64, 32));
  for (int mode : {0x40, 0x10, 0x14, 0x41}) {
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_FALSE(renderer.drawTexture(mode, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex)) << mode;
    EXPECT_TRUE(kctest::NearColour(Centre(), {51, 102, 153, 255}, 1)) << mode;  // untouched
  }
  // Without a map the plain modes still draw.
  EXPECT_TRUE(renderer.drawTexture(0, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  // A map loaded later enables them.
  ASSERT_TRUE(renderer.loadLUT(lutDir_.str().c_str(), 3456, 1728, 3456, 1728));
  EXPECT_TRUE(renderer.drawTexture(0x40, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  glDeleteTextures(1, &tex);
}

TEST_F(Renderer, PerPixelReflatteningWithAMapIsRefused) {
  auto renderer = MakeRenderer();
  const GLuint tex = UploadRGB(synthcam::RenderScene(64, 32));
  for (int mode : {0x15, 0x45, 0x55}) EXPECT_FALSE(renderer->drawTexture(mode, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  EXPECT_TRUE(renderer->drawTexture(5, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  glDeleteTextures(1, &tex);
}

// The map's texture is made by the first draw that samples it (the baked meshes never do), from
// the map loaded last, and draws the same picture as from a renderer that made it before.
TEST_F(Renderer, TheMapTextureIsMadeByTheFirstDrawThatSamplesIt) {
  const GLuint tex = UploadRGB(synthcam::RenderDualFisheye(512, 256));
  auto renderer = MakeRenderer();
  VeltGLRendererImpl* impl = renderer->getImpl();
  const auto made = [&] {
    const GLuint t = impl->getLUTTexture();
    return static_cast<GLint>(t) > 0 && glIsTexture(t);
  };
  EXPECT_FALSE(made());
  ASSERT_TRUE(renderer->drawTexture(0x40, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  EXPECT_FALSE(made()) << "the baked plane sampled no map texture";
  Clear();
  ASSERT_TRUE(renderer->drawTexture(0x10, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  EXPECT_TRUE(made());
  const synthcam::Image first = ReadBack(kW, kH);
  EXPECT_GT(MeanDifferenceFromBlack(first), 1.0);

  // A map loaded again drops the texture; the next sampling draw makes it anew, same picture.
  ASSERT_TRUE(renderer->loadLUT(lutDir_.str().c_str(), 3456, 1728, 3456, 1728));
  EXPECT_FALSE(made());
  Clear();
  ASSERT_TRUE(renderer->drawTexture(0x10, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  EXPECT_TRUE(made());
  EXPECT_EQ(ReadBack(kW, kH).rgb, first.rgb);
  glDeleteTextures(1, &tex);
}

TEST_F(Renderer, FailedReloadKeepsTheMap) {
  auto renderer = MakeRenderer();
  VeltGLRendererImpl* impl = renderer->getImpl();
  // The map's texture exists once a draw has sampled it.
  const GLuint sampled = UploadRGB(synthcam::RenderScene(64, 32));
  ASSERT_TRUE(renderer->drawTexture(0x10, 0, 0, kW, kH, GL_TEXTURE_2D, sampled, sampled));
  glDeleteTextures(1, &sampled);
  const GLuint lutTexture = impl->getLUTTexture();
  ASSERT_TRUE(glIsTexture(lutTexture));
  const Mesh3D* mesh = impl->getLUTPlaneMesh().get();
  kctest::TempDir partial;
  ASSERT_TRUE(synthcam::WriteLutFolder(partial.str(), 9, 5));
  std::filesystem::remove(partial / "r_y_min.png");
  EXPECT_FALSE(renderer->loadLUT(partial.str().c_str(), 3456, 1728, 3456, 1728));
  EXPECT_TRUE(renderer->lutLoaded());
  EXPECT_EQ(impl->getLUTTexture(), lutTexture);
  EXPECT_EQ(impl->getLUTPlaneMesh().get(), mesh);
  EXPECT_FALSE(renderer->loadLUT(nullptr, 3456, 1728, 3456, 1728));

  // Drawing twice builds the vertex array once; a reload drops it for the next draw.
  const GLuint tex = UploadRGB(synthcam::RenderScene(64, 32));
  ASSERT_TRUE(renderer->drawTexture(0x40, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  const GLVAO* vao = impl->getLUTPlaneVAO().get();
  ASSERT_NE(vao, nullptr);
  ASSERT_TRUE(renderer->drawTexture(0x40, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  EXPECT_EQ(impl->getLUTPlaneVAO().get(), vao);
  ASSERT_TRUE(renderer->loadLUT(lutDir_.str().c_str(), 3456, 1728, 3456, 1728));
  EXPECT_EQ(impl->getLUTPlaneVAO().get(), nullptr);
  glDeleteTextures(1, &tex);
}

// A loaded map's baked plane and sphere are made when a draw first takes them: the split stitch a
// video export draws (0x14) and the other plain modes make neither, a reload drops them again.
TEST_F(Renderer, BakedMeshesAreMadeWhenADrawTakesThem) {
  const GLuint tex = UploadRGB(synthcam::RenderScene(64, 32));
  const struct {
    int mode;
    bool plane, sphere;
  } cases[] = {{0x14, false, false}, {0x10, false, false}, {0x11, false, false}, {0, false, false},
               {0x40, true, false},  {0x44, true, false},  {0x41, false, true},  {0x43, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto renderer = MakeRenderer();
    VeltGLRendererImpl* impl = renderer->getImpl();
    EXPECT_FALSE(impl->bakedPlaneMade());
    EXPECT_FALSE(impl->bakedSphereMade());
    ASSERT_TRUE(renderer->drawTexture(c.mode, 0, 0, 64, 32, GL_TEXTURE_2D, tex, tex));
    EXPECT_EQ(impl->bakedPlaneMade(), c.plane);
    EXPECT_EQ(impl->bakedSphereMade(), c.sphere);
    ASSERT_TRUE(renderer->loadLUT(lutDir_.str().c_str(), 3456, 1728, 3456, 1728));
    EXPECT_FALSE(impl->bakedPlaneMade());
    EXPECT_FALSE(impl->bakedSphereMade());
  }
  glDeleteTextures(1, &tex);
}

// A map loaded into a renderer that has drawn already replaces the one its baked meshes carry: the
// next draw in each baked mode is the picture a new renderer on that map draws.
TEST_F(Renderer, ReloadedMapRebakesTheMeshes) {
  // The second map swaps the lenses' planes: every direction takes the other lens's coordinates.
  synthcam::LutPlanes swapped = synthcam::BuildLut(361, 181);
  for (int p = 0; p < 4; ++p) std::swap(swapped.planes[p], swapped.planes[p + 4]);
  kctest::TempDir otherDir;
  ASSERT_TRUE(synthcam::WriteLutFolder(otherDir.str(), swapped));
  const GLuint tex = UploadRGB(synthcam::RenderDualFisheye(1024, 512));
  // Drawn twice: the little planet's camera settles in its place on the first draw.
  auto draw = [&](VeltGLRenderer& r, int mode) {
    for (int i = 0; i < 2; ++i) {
      Clear();
      EXPECT_TRUE(r.drawTexture(mode, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
    }
    return ReadBack(kW, kH);
  };
  auto reloaded = MakeRenderer();
  for (const int mode : {0x40, 0x41, 0x42, 0x43}) {
    SCOPED_TRACE(mode);
    const synthcam::Image first = draw(*reloaded, mode);
    ASSERT_TRUE(reloaded->loadLUT(otherDir.str().c_str(), 3456, 1728, 3456, 1728));
    const synthcam::Image after = draw(*reloaded, mode);
    VeltGLRenderer fresh(otherDir.str().c_str(), 3456, 1728, 3456, 1728);
    fresh.setTextureMatrix(kVerticalFlip);
    fresh.setFlipY(true);
    const synthcam::Image expected = draw(fresh, mode);
    EXPECT_GT(MeanDifference(first, expected), 5.0);  // the two maps draw different pictures
    EXPECT_LT(MeanDifference(after, expected), 0.01);
    ASSERT_TRUE(reloaded->loadLUT(lutDir_.str().c_str(), 3456, 1728, 3456, 1728));
  }
  glDeleteTextures(1, &tex);
}

TEST_F(Renderer, FlatModeUsesTheScreenMatrixAlone) {
  auto renderer = MakeRenderer();
  renderer->setFlipY(false);
  const GLuint tex = UploadRGB(synthcam::RenderScene(64, 32));
  ASSERT_TRUE(renderer->drawTexture(0, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  VeltGLProgram* program = renderer->getImpl()->getCurrentProgram().get();
  float spcm[16];
  glGetUniformfv(program->getProgram(), program->m_SPCMMatrixLocation, spcm);
  const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(spcm[i], id[i]) << i;
  // The viewport is restored.
  GLint viewport[4];
  glViewport(1, 2, 3, 4);
  ASSERT_TRUE(renderer->drawTexture(0, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 1);
  EXPECT_EQ(viewport[3], 4);
  glDeleteTextures(1, &tex);
}

TEST_F(Renderer, ProgramsCompileForEveryVariantInUse) {
  auto renderer = MakeRenderer();
  const GLuint tex = UploadRGB(synthcam::RenderScene(64, 32));
  const GLuint yuv[3] = {tex, tex, tex};
  for (int mode : {0, 1, 2, 3, 4, 5, 6, 0x10, 0x14, 0x20, 0x24, 0x40, 0x41, 0x42, 0x43, 0x44, 0x50}) {
    for (bool isYuv : {false, true}) {
      if (isYuv)
        ASSERT_TRUE(renderer->drawYUVTextures(mode, 0, 0, 64, 32, GL_TEXTURE_2D, yuv, yuv));
      else
        ASSERT_TRUE(renderer->drawTexture(mode, 0, 0, 64, 32, GL_TEXTURE_2D, tex, tex));
      EXPECT_TRUE(renderer->getImpl()->getCurrentProgram()->isLinked()) << std::hex << mode << " yuv " << isYuv;
    }
  }
  glDeleteTextures(1, &tex);
}

TEST_F(Renderer, PngTextureUploadFollowsTheFile) {
  kctest::TempDir dir;
  synthcam::Image img;
  img.width = 3;
  img.height = 2;
  img.rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};
  ASSERT_TRUE(synthcam::WritePngRgb((dir / "rgb.png").string(), img));
  const std::vector<uint8_t> grey = synthcam::EncodePlanePng({0x1234, 0xFFFF, 0, 0x8000}, 2, 2);
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "grey16.png", grey));

  const int rgbTex = loadPNGTexture((dir / "rgb.png").string().c_str());
  ASSERT_GT(rgbTex, 0);
  std::vector<uint8_t> back(3 * 2 * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
  EXPECT_EQ(back, img.rgb);

  const int greyTex = loadPNGTexture((dir / "grey16.png").string().c_str());
  ASSERT_GT(greyTex, 0);
  std::vector<uint16_t> samples(4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_SHORT, samples.data());
  EXPECT_EQ(samples, (std::vector<uint16_t>{0x1234, 0xFFFF, 0, 0x8000}));
  GLint swap = 1;
  glGetIntegerv(GL_UNPACK_SWAP_BYTES, &swap);
  EXPECT_EQ(swap, GL_FALSE);
  const GLuint names[2] = {static_cast<GLuint>(rgbTex), static_cast<GLuint>(greyTex)};
  glDeleteTextures(2, names);
}

TEST_F(Renderer, LittlePlanetTurnFollowsOneDrawBehind) {
  const GLuint frame = UploadRGB(synthcam::RenderDualFisheye(1024, 512));
  auto renderer = MakeRenderer();
  const kctest::RGBA ahead = Expected({0, 0, -1}), nadir = Expected({0, -1, 0});
  struct Step {
    int mode;
    kctest::RGBA centre;
  } steps[] = {{0x42, ahead}, {0x42, nadir}, {0x41, nadir}, {0x41, ahead}};
  int n = 0;
  for (const Step& step : steps) {
    Clear();
    ASSERT_TRUE(renderer->drawTexture(step.mode, 0, 0, kW, kH, GL_TEXTURE_2D, frame, frame));
    EXPECT_TRUE(kctest::NearColour(Centre(), step.centre, 3)) << "draw " << n;
    ++n;
  }
  glDeleteTextures(1, &frame);
}

TEST_F(Renderer, CameraHandleAndOverlayPass) {
  const GLuint frame = UploadRGB(synthcam::RenderDualFisheye(1024, 512));
  auto renderer = MakeRenderer();
  // A turn made through the shared camera shows in the next draw.
  kmMat4 halfTurn;
  kmMat4RotationY(&halfTurn, kmPI);
  renderer->getGLCamera()->setGyroMatrix(&halfTurn);
  Clear();
  ASSERT_TRUE(renderer->drawTexture(0x41, 0, 0, kW, kH, GL_TEXTURE_2D, frame, frame));
  EXPECT_TRUE(kctest::NearColour(Centre(), Expected({0, 0, 1}), 3));

  // The overlay pass leaves source, colour space and display mode as they were.
  renderer->setOverlayEnabled(true);
  renderer->setOverlayTexture(frame, 0);
  renderer->setShowAuxiliaryMeshes(true);
  ASSERT_TRUE(renderer->drawTexture(0x41, 0, 0, kW, kH, GL_TEXTURE_2D, frame, frame + 1000));
  EXPECT_EQ(renderer->getDisplayMode(), 0x41);
  EXPECT_EQ(renderer->getSourceTexture(), frame);
  EXPECT_EQ(renderer->getSourceTexture2(), frame + 1000);
  EXPECT_FALSE(renderer->isYUVColorSpace());
  EXPECT_TRUE(renderer->getImpl()->getAuxiliaryVAO(0));
  glDeleteTextures(1, &frame);
}

TEST_F(Renderer, SettersOnAnotherThreadWhileDrawing) {
  // Two whole gyro states: upright and a half turn about the vertical axis. A draw that took half
  // of one matrix and half of the other would show a mirrored picture, which is neither.
  const float upright[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float turned[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
  constexpr int kSW = 64, kSH = 32;
  const GLuint frame = UploadRGB(synthcam::RenderDualFisheye(128, 64));
  auto renderer = MakeRenderer();
  const float source[3] = {0, 0, 1}, target[3] = {0, 1, 0};
  renderer->setCameraLookAtVectors(source, target);
  synthcam::Image expected[2];
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(renderer->setGyroMatrix(k ? turned : upright, 3));
    Clear();
    ASSERT_TRUE(renderer->drawTexture(0x14, 0, 0, kSW, kSH, GL_TEXTURE_2D, frame, frame));
    expected[k] = ReadBack(kSW, kSH);
  }
  ASSERT_LT(synthcam::Psnr(expected[0], expected[1]), 30.0) << "the two states must look different";

  std::atomic<bool> done{false};
  std::atomic<int> sets{0};
  std::thread setter([&] {
    for (int i = 0; !done.load(); ++i) {
      renderer->setGyroMatrix((i & 1) ? turned : upright, 3);
      renderer->setCameraLookAtVectors(source, target);
      renderer->setPendingParameter(i + 1);
      sets.fetch_add(1);
    }
  });
  // Draw until the setter has changed the state many times while drawing went on.
  int draws = 0;
  for (; draws < 8 || (sets.load() < 100 && draws < 200); ++draws) {
    Clear();
    ASSERT_TRUE(renderer->drawTexture(0x14, 0, 0, kSW, kSH, GL_TEXTURE_2D, frame, frame));
    const synthcam::Image got = ReadBack(kSW, kSH);
    const double a = synthcam::Psnr(got, expected[0]), b = synthcam::Psnr(got, expected[1]);
    ASSERT_TRUE(a >= 60.0 || b >= 60.0) << "draw " << draws << " shows neither state: " << a << " / " << b << " dB";
  }
  done = true;
  setter.join();
  EXPECT_GE(sets.load(), 1);
  glDeleteTextures(1, &frame);
}

TEST_F(Renderer, TextureMatrixLeavingTheTextureGivesNoColour) {
  synthcam::Image img;
  img.width = 8;
  img.height = 4;
  img.rgb.assign(8 * 4 * 3, 200);
  const GLuint tex = UploadRGB(img, GL_REPEAT);
  auto renderer = MakeRenderer();
  const float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.2f, 0, 0, 1};  // s -> s + 0.2
  renderer->setTextureMatrix(shift);
  Clear();
  ASSERT_TRUE(renderer->drawTexture(0, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
  EXPECT_TRUE(kctest::NearColour(kctest::ReadPixel(kW / 2, kH / 2), {200, 200, 200, 255}, 1));
  // s = 0.9 maps to 1.1: outside the texture, weight 0.
  const kctest::RGBA outside = kctest::ReadPixel(kW * 9 / 10, kH / 2);
  EXPECT_EQ(outside[0], 0);
  EXPECT_EQ(outside[1], 0);
  glDeleteTextures(1, &tex);
}

}  // namespace

// A renderer that frees a plane's vertices and indices once they are in its buffers draws the
// picture of one that keeps them, draw after draw: the baked plane, and the plain plane drawn
// with a scissor box (as the still export draws both) or in the split stitch (as the video export
// draws it). The sphere's vertices stay (the centre view copies them), and a reloaded map bakes a
// new plane that draws again.
TEST_F(Renderer, ReleasedPlaneVerticesDrawTheSamePicture) {
  const synthcam::Image frame = synthcam::RenderDualFisheye(1024, 512);
  const GLuint rgb = UploadRGB(frame);
  auto keeping = MakeRenderer();
  auto releasing = MakeRenderer();
  releasing->getImpl()->setReleaseUploadedVertices(true);
  // The baked plane holds one record per grid corner.
  EXPECT_EQ(keeping->getImpl()->getLUTPlaneMesh()->getVertexCount(), 361 * 181);
  auto draw = [&](VeltGLRenderer& r, int mode, bool scissor) {
    Clear();
    if (scissor) {
      glEnable(GL_SCISSOR_TEST);
      glScissor(0, kH / 4, kW, kH / 2);
    }
    EXPECT_TRUE(r.drawTexture(mode, 0, 0, kW, kH, GL_TEXTURE_2D, rgb, rgb)) << std::hex << mode;
    glDisable(GL_SCISSOR_TEST);
    return ReadBack(kW, kH);
  };
  auto planeOf = [](VeltGLRenderer& r, int mode) {
    const int low = mode & 0x0F;
    if (low >= 1 && low <= 3) return static_cast<Mesh3D*>(nullptr);
    return (mode & 0x40) ? r.getImpl()->getLUTPlaneMesh().get() : r.getImpl()->getPlaneMesh().get();
  };
  struct Case {
    int mode;
    bool scissor;
  };
  // The split stitch (0x14) frees the plain plane's vertices unscissored; a scissored draw of that
  // plane (4) still leaves out the rows outside the box.
  for (const Case c : {Case{0x40, false}, Case{0x40, true}, Case{0x14, false}, Case{4, true}, Case{0x41, false},
                       Case{1, false}}) {
    for (int round = 0; round < 2; ++round) {
      const synthcam::Image expected = draw(*keeping, c.mode, c.scissor);
      const synthcam::Image got = draw(*releasing, c.mode, c.scissor);
      EXPECT_EQ(got.rgb, expected.rgb) << "mode 0x" << std::hex << c.mode << " round " << round;
      EXPECT_GT(MeanDifferenceFromBlack(got), 1.0) << "mode 0x" << std::hex << c.mode;
    }
    if (const Mesh3D* plane = planeOf(*releasing, c.mode)) {
      EXPECT_TRUE(plane->verticesReleased());
      EXPECT_EQ(plane->getVertexCount(), 0);
      EXPECT_GT(plane->getPrimitives()[0]->getIndexCount(), 0);
      EXPECT_EQ(plane->getPrimitives()[0]->getIndices(), nullptr);
      EXPECT_FALSE(planeOf(*keeping, c.mode)->verticesReleased());
      EXPECT_NE(planeOf(*keeping, c.mode)->getPrimitives()[0]->getIndices(), nullptr);
    }
  }
  EXPECT_FALSE(releasing->getImpl()->getLUTSphereMesh()->verticesReleased());
  EXPECT_GT(releasing->getImpl()->getLUTSphereMesh()->getVertexCount(), 0);

  ASSERT_TRUE(releasing->loadLUT(lutDir_.str().c_str(), 3456, 1728, 3456, 1728));
  EXPECT_FALSE(releasing->getImpl()->getLUTPlaneMesh()->verticesReleased());
  EXPECT_EQ(draw(*releasing, 0x40, false).rgb, draw(*keeping, 0x40, false).rgb);
  EXPECT_TRUE(releasing->getImpl()->getLUTPlaneMesh()->verticesReleased());
  glDeleteTextures(1, &rgb);
}
