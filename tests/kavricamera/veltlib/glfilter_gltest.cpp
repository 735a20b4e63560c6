/*
 * Renders a known 16 x 16 RGBA texture through the filters of GLFilterCache into an offscreen
 * GLRenderTexture and checks each read-back pixel against a formula computed on the CPU. The
 * Filters fixture creates the GL context and uploads the scene before each test. LookupFilters
 * adds a temporary folder, and the colour cube PNGs are copied or written into it before the cache
 * is built over it. Filters are fetched by id, and the tests render before they query a program; a
 * released program is built again by the next render. The last test runs first renders on two
 * threads, each with its own context.
 */
#include <png.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "gltestsupport.h"
#include "kavricamera/veltlib/glfiltercache.h"
#include "kavricamera/veltlib/glfilters.h"
#include "kavricamera/veltlib/glprogram.h"
#include "kavricamera/veltlib/glrendertexture.h"
#include "kavricamera/veltlib/glvao.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using kctest::RGBA;

constexpr int kSize = 16;

// A known scene: red across, green up, blue scattered, alpha varying a little.
struct Image {
  int w = kSize, h = kSize;
  std::vector<std::uint8_t> px;
  RGBA at(int x, int y) const {
    // Pixels are stored row by row at four bytes each, so (x, y) starts at (y · w + x) · 4.
    const std::uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

Image scene() {
  Image img;
  img.px.resize(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      std::uint8_t* p = &img.px[(y * kSize + x) * 4];
      // Each channel sits at the centre of one of 16 levels: x = 3, y = 2 gives 56, 40, 184, 252,
      // with blue from (21 + 22) % 16 = 11.
      p[0] = static_cast<std::uint8_t>(x * 16 + 8);
      p[1] = static_cast<std::uint8_t>(y * 16 + 8);
      p[2] = static_cast<std::uint8_t>(((x * 7 + y * 11) % 16) * 16 + 8);
      p[3] = static_cast<std::uint8_t>(255 - x);
    }
  return img;
}

Image flat(RGBA colour) {
  Image img;
  img.px.resize(kSize * kSize * 4);
  for (size_t i = 0; i < img.px.size(); i += 4)
    for (int c = 0; c < 4; ++c) img.px[i + c] = colour[c];
  return img;
}

GLuint upload(const Image& img) {
  // Rows of RGBA pixels are multiples of 4 bytes: alignment 1 and 4 read them alike.
  return kctest::UploadTexture(img.w, img.h, GL_RGBA, GL_RGBA, img.px.data(), GL_NEAREST);
}

// Renders the texture through a filter of the cache into a fresh kSize x kSize target and reads
// it back (row 0 at the bottom, as the quad's t = 0).
struct Render {
  int orientation = 0;
  float originS = 0, originT = 0, sizeS = 1, sizeT = 1;
};
Image renderThrough(GLFilterCache& cache, int id, GLuint texture, Render r = {}, int* result = nullptr) {
  GLRenderTexture target(kSize, kSize);
  target.bind();
  glViewport(0, 0, kSize, kSize);
  glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
  // The clear colour reads back as 51, 102, 153, 204, and the tests that expect nothing to be
  // drawn look for exactly this.
  glClear(GL_COLOR_BUFFER_BIT);
  const int rc = cache.render(id, 0, 0, kSize, kSize, texture, GL_TEXTURE_2D, r.orientation, r.originS, r.originT,
                              r.sizeS, r.sizeT);
  // The render code is optional; the failure tests read -1 through it.
  if (result) *result = rc;
  Image out;
  out.px.resize(kSize * kSize * 4);
  target.copyPixelData(out.px.data(), out.px.size(), 0);
  target.unbind();
  return out;
}

// Every pixel of out against expected(source pixel), within tolerance.
template <class F>
void expectPixels(const Image& source, const Image& out, F expected, int tolerance) {
  int failures = 0;
  // Reporting stops after five bad pixels, so a broken filter does not flood the log.
  for (int y = 0; y < kSize && failures < 5; ++y)
    for (int x = 0; x < kSize && failures < 5; ++x) {
      const auto r = kctest::NearColour(out.at(x, y), expected(source.at(x, y), x, y), tolerance);
      if (!r) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << r.message();
        ++failures;
      }
    }
}

// Clamps to [0, 1] before rounding, so values out of range saturate instead of wrapping.
std::uint8_t to8(double v) { return static_cast<std::uint8_t>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0)); }

// An identity colour cube PNG of the given bit depth (8 or 16), 512 x 512 RGB.
bool writeIdentityCube(const fs::path& path, int bitDepth) {
  const int bytes = bitDepth / 8;
  std::vector<png_byte> px(512 * 512 * 3 * bytes);
  // 64 tiles of 64 x 64 are laid out in an 8 x 8 grid; tile n holds blue level n, and inside a
  // tile x gives red and y gives green. Tile 9, for example, starts at row 64, column 64.
  for (int n = 0; n < 64; ++n)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const int px0 = ((n / 8) * 64 + y) * 512 + (n % 8) * 64 + x;
        const int values[3] = {x, y, n};
        for (int c = 0; c < 3; ++c) {
          // Levels 0 to 63 are spread over the full range: at 8 bits, 63 gives 255 and 32 gives
          // lround(129.5) = 130.
          const unsigned v = static_cast<unsigned>(std::lround(values[c] * (bytes == 2 ? 65535.0 : 255.0) / 63.0));
          png_byte* p = &px[(px0 * 3 + c) * bytes];
          if (bytes == 2) {
            p[0] = static_cast<png_byte>(v >> 8);  // big-endian, as PNG stores it
            p[1] = static_cast<png_byte>(v & 0xFF);
          } else {
            p[0] = static_cast<png_byte>(v);
          }
        }
      }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, 512, 512, bitDepth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < 512; ++y) png_write_row(png, &px[y * 512 * 3 * bytes]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Success also requires fclose to succeed, since buffered data is flushed there.
  return std::fclose(file) == 0;
}

class Filters : public kctest::GLContextTest {
 protected:
  void SetUp() override {
    kctest::GLContextTest::SetUp();
    source = scene();
    texture = upload(source);
  }
  void TearDown() override {
    glDeleteTextures(1, &texture);
    kctest::GLContextTest::TearDown();
  }
  Image source;
  GLuint texture = 0;
};

TEST_F(Filters, EveryFilterLinks) {
  GLFilterCache cache(nullptr);
  // Lookup ids 6 and 7 are left out because they need a folder; each filter is rendered before its
  // program is queried.
  for (int id : {1, 2, 3, 4, 5, 8, 9, 10, -1, 0}) {
    renderThrough(cache, id, texture);
    GLFilter* filter = cache.getFilter(id);
    ASSERT_NE(nullptr, filter);
    EXPECT_TRUE(isGLProgramLinked(static_cast<GLuint>(filter->getProgram()))) << "filter " << id;
  }
}

TEST_F(Filters, ColourFiltersByPixels) {
  GLFilterCache cache(nullptr);
  expectPixels(source, renderThrough(cache, 2, texture),
               [](RGBA c, int, int) {
                 // Id 2 inverts the colour and keeps alpha.
                 return RGBA{std::uint8_t(255 - c[0]), std::uint8_t(255 - c[1]), std::uint8_t(255 - c[2]), c[3]};
               },
               1);
  expectPixels(source, renderThrough(cache, 5, texture),
               [](RGBA c, int, int) {
                 const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
                 // For id 5, the middle row is the 0.299, 0.587, 0.114 luma and the other rows are
                 // 1.2 and 0.8 times it, so each pixel becomes a tinted grey.
                 return RGBA{to8(0.3588 * r + 0.7044 * g + 0.1368 * b), to8(0.2990 * r + 0.5870 * g + 0.1140 * b),
                             to8(0.2392 * r + 0.4696 * g + 0.0912 * b), c[3]};
               },
               1);
  expectPixels(source, renderThrough(cache, 8, texture),
               [](RGBA c, int, int) {
                 // Id 8 gives a grey from the weights 0.2125, 0.7154, 0.0721.
                 const std::uint8_t l = to8((0.2125 * c[0] + 0.7154 * c[1] + 0.0721 * c[2]) / 255.0);
                 return RGBA{l, l, l, c[3]};
               },
               1);
  // Pass-through filters.
  for (int id : {1, 0}) {
    // Tolerance 0: ids 1 and 0 must reproduce the source exactly.
    expectPixels(source, renderThrough(cache, id, texture), [](RGBA c, int, int) { return c; }, 0);
  }
}

TEST_F(Filters, TestFilterShowsTheTextureCoordinatesAndTheWindowAndOrientationApply) {
  GLFilterCache cache(nullptr);
  auto coords = [](double sOrigin, double sSize, bool flipped) {
    return [=](RGBA, int x, int y) {
      // The test filter writes s to red and t to green at each pixel centre, so x = 0 gives s =
      // 1/32 and red 8; orientation 7 reverses t, so row y reads as row 15 - y.
      const double s = sOrigin + sSize * (x + 0.5) / kSize;
      const double t = (flipped ? (kSize - 1 - y) + 0.5 : y + 0.5) / kSize;
      return RGBA{to8(s), to8(t), 255, 255};
    };
  };
  expectPixels(source, renderThrough(cache, -1, texture), coords(0, 1, false), 1);
  Render rightHalf;
  rightHalf.originS = 0.5f;
  rightHalf.sizeS = 0.5f;
  // A window that starts at s = 0.5 with width 0.5 maps the 16 columns onto the right half of the
  // source.
  expectPixels(source, renderThrough(cache, -1, texture, rightHalf), coords(0.5, 0.5, false), 1);
  Render upsideDown;
  upsideDown.orientation = 7;
  expectPixels(source, renderThrough(cache, -1, texture, upsideDown), coords(0, 1, true), 1);
}

TEST_F(Filters, PlainFilterShowsRedOutsideTheSource) {
  GLFilterCache cache(nullptr);
  Render wide;
  wide.originS = -0.5f;
  wide.sizeS = 2.0f;
  const Image out = renderThrough(cache, 0, texture, wide);
  // s = -0.5 + 2 (x + 0.5) / 16: inside [0, 1] for x from 4 to 11.
  for (int x = 0; x < kSize; ++x) {
    const bool inside = x >= 4 && x <= 11;
    // x = 4 gives s = 0.0625, texel 1 of the nearest-sampled source, and each output column steps
    // s by 1/8, which is two texels. Columns on a texel boundary may sample the neighbour, hence
    // the tolerance of 20 inside; outside the source, exact red is required.
    const RGBA expected = inside ? source.at((x - 4) * 2 + 1, 3) : RGBA{255, 0, 0, 255};
    EXPECT_TRUE(kctest::NearColour(out.at(x, 3), expected, inside ? 20 : 0)) << "x " << x;
  }
}

TEST_F(Filters, NeighbourhoodFiltersKeepFlatAreas) {
  const Image grey = flat({100, 150, 200, 255});
  const GLuint flatTexture = upload(grey);
  GLFilterCache cache(nullptr);
  for (int id : {3, 4}) {
    SCOPED_TRACE(id);
    // Ids 3 and 4 must return a flat image unchanged.
    expectPixels(grey, renderThrough(cache, id, flatTexture), [](RGBA c, int, int) { return c; }, 1);
  }
  // No edges: the sketch is white, the toon posterises (levels 10).
  expectPixels(grey, renderThrough(cache, 9, flatTexture), [](RGBA, int, int) { return RGBA{255, 255, 255, 255}; }, 1);
  expectPixels(grey, renderThrough(cache, 10, flatTexture),
               [](RGBA c, int, int) {
                 // Toon levels: 100 gives floor(3.92 + 0.5) = 4, so 0.4 and 102; 150 gives 153 and
                 // 200 gives 204; alpha is kept.
                 auto q = [](std::uint8_t v) { return to8(std::floor(v / 255.0 * 10 + 0.5) / 10); };
                 return RGBA{q(c[0]), q(c[1]), q(c[2]), c[3]};
               },
               1);
  glDeleteTextures(1, &flatTexture);

  // The bilateral filter keeps a hard black and white edge (with alpha apart too: the largest
  // colour distance) instead of blurring it.
  Image edge = flat({0, 0, 0, 0});
  for (int y = 0; y < kSize; ++y)
    for (int x = kSize / 2; x < kSize; ++x)
      for (int c = 0; c < 4; ++c) edge.px[(y * kSize + x) * 4 + c] = 255;
  const GLuint edgeTexture = upload(edge);
  expectPixels(edge, renderThrough(cache, 3, edgeTexture), [](RGBA c, int, int) { return c; }, 2);
  // The toon filter outlines it in black.
  const Image toon = renderThrough(cache, 10, edgeTexture);
  // Column 8 is the first white column and gets a black outline with full alpha; columns away from
  // the edge keep their colour, which is transparent black on the left.
  EXPECT_TRUE(kctest::NearColour(toon.at(kSize / 2, 5), {0, 0, 0, 255}, 0));
  EXPECT_TRUE(kctest::NearColour(toon.at(2, 5), {0, 0, 0, 0}, 0));
  EXPECT_TRUE(kctest::NearColour(toon.at(13, 5), {255, 255, 255, 255}, 0));
  glDeleteTextures(1, &edgeTexture);
}

TEST_F(Filters, CacheStoresOneFilterPerIdUnknownIdsArePlain) {
  GLFilterCache cache(nullptr);
  GLFilter* first = cache.getFilter(2);
  EXPECT_EQ(first, cache.getFilter(2));
  for (int id : {0, 11, -2}) {
    GLFilter* filter = cache.getFilter(id);
    EXPECT_NE(nullptr, dynamic_cast<GLPlainFilter*>(filter)) << id;
    EXPECT_EQ(filter, cache.getFilter(id));
  }
  EXPECT_NE(cache.getFilter(0), cache.getFilter(11));
  // Ids 0, 11 and -2 each get their own plain filter, so together with id 2 the cache holds four.
  EXPECT_EQ(4, cache.filterCount());
  auto* toon = dynamic_cast<GLToonFilter*>(cache.getFilter(10));
  ASSERT_NE(nullptr, toon);
  // The toon filter starts with a threshold of 0.25 and ten quantisation levels.
  EXPECT_FLOAT_EQ(0.25f, toon->getThreshold());
  EXPECT_FLOAT_EQ(10.0f, toon->getQuantizationLevels());
  EXPECT_NE(nullptr, dynamic_cast<GLTestFilter*>(cache.getFilter(-1)));
  EXPECT_NE(nullptr, dynamic_cast<GLSimpleBeautyFilter*>(cache.getFilter(1)));
}

TEST_F(Filters, ProgramsAreReusedUntilReleased) {
  GLFilterCache cache(nullptr);
  renderThrough(cache, 2, texture);
  GLFilter* filter = cache.getFilter(2);
  const GLint program = filter->getProgram();
  GLVAO* vao = filter->getVertexArray().get();
  ASSERT_NE(-1, program);
  ASSERT_NE(nullptr, vao);
  renderThrough(cache, 2, texture);
  EXPECT_EQ(program, filter->getProgram());
  EXPECT_EQ(vao, filter->getVertexArray().get());

  glUseProgram(0);  // a program in use is deleted only once it is no longer in use
  // Releasing sets the program to -1, drops the vertex array and deletes the program; the next
  // render builds both again and must still invert correctly.
  filter->releaseGLObjects();
  EXPECT_EQ(-1, filter->getProgram());
  EXPECT_FALSE(filter->getVertexArray());
  EXPECT_FALSE(glIsProgram(static_cast<GLuint>(program)));
  const Image out = renderThrough(cache, 2, texture);
  EXPECT_NE(-1, filter->getProgram());
  EXPECT_TRUE(filter->getVertexArray());
  expectPixels(source, out,
               [](RGBA c, int, int) {
                 return RGBA{std::uint8_t(255 - c[0]), std::uint8_t(255 - c[1]), std::uint8_t(255 - c[2]), c[3]};
               },
               1);
}

// Desktop GLSL has no external-texture sampler, so the external program does not build here.
// Rendering from that target must then draw nothing and say so, rather than run the program and
// texture left in use by the previous render (which drew the previous image again).
TEST_F(Filters, AnExternalSourceThatCannotBeSampledDrawsNothing) {
  GLFilterCache cache(nullptr);
  renderThrough(cache, 2, texture);  // leaves the 2D program and the source behind
  GLRenderTexture target(kSize, kSize);
  target.bind();
  glViewport(0, 0, kSize, kSize);
  glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Same cache, filter and texture as the previous render, but an external target, so the 2D
  // program left bound must not be reused.
  const int rc = cache.render(2, 0, 0, kSize, kSize, texture, GL_TEXTURE_EXTERNAL_OES);
  GLFilter* filter = cache.getFilter(2);
  const bool linked = isGLProgramLinked(static_cast<GLuint>(filter->getExternalProgram()));
  const RGBA pixel = kctest::ReadPixel(kSize / 2, kSize / 2);
  target.unbind();
  // Drains the GL errors raised by the external target so that they do not leak into later checks.
  while (glGetError() != GL_NO_ERROR) {
  }
  // Where the external program does link, the expectations below do not apply.
  if (linked) GTEST_SKIP() << "this GL samples external textures";
  EXPECT_EQ(-1, rc);
  EXPECT_TRUE(kctest::NearColour(pixel, {51, 102, 153, 204}, 1));
}

// A filter whose vertex shader comes in two strings and whose fragment shader halves the colour.
class SplitSourceFilter : public GLFilter {
 public:
  // The strings must reach GL in order: the second vertex string uses declarations from the first,
  // so reversing them would stop the program from linking.
  SplitSourceFilter() : GLFilter(kVertex, 2, kFragment, 1) {}
  void prepareGLProgramSlots(GLuint program) override {
    m_texture = glGetUniformLocation(program, "u_texture");
    m_position = glGetAttribLocation(program, "a_position");
    m_texcoord = glGetAttribLocation(program, "a_texcoord");
  }
  int draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) override {
    bindSource(texture, target, m_texture);
    // -1 for the middle attribute slot, which this shader does not use.
    vertexArray->draw(m_position, -1, m_texcoord);
    return 0;
  }

 private:
  static constexpr const char* kVertex[] = {
      "attribute vec4 a_position;\nattribute vec2 a_texcoord;\nuniform mat4 u_screenMatrix;\n"
      "uniform vec2 u_texcoordOrigin;\nuniform vec2 u_texcoordSize;\nvarying vec2 v_texcoord;\n",
      "void main() {\n  gl_Position = u_screenMatrix * (a_position / a_position.w);\n"
      "  v_texcoord = a_texcoord * u_texcoordSize + u_texcoordOrigin;\n}\n"};
  static constexpr const char* kFragment[] = {
      "varying vec2 v_texcoord;\nuniform sampler2D u_texture;\n"
      "void main() { gl_FragColor = texture2D(u_texture, v_texcoord) * 0.5; }\n"};
  GLint m_texture = -1, m_position = -1, m_texcoord = -1;
};

TEST_F(Filters, SourceStringsFollowThePreludeInOrder) {
  SplitSourceFilter filter;
  GLRenderTexture target(kSize, kSize);
  target.bind();
  glViewport(0, 0, kSize, kSize);
  EXPECT_EQ(0, filter.render(0, 0, kSize, kSize, texture, GL_TEXTURE_2D));
  EXPECT_TRUE(isGLProgramLinked(static_cast<GLuint>(filter.getProgram())));
  Image out;
  out.px.resize(kSize * kSize * 4);
  target.copyPixelData(out.px.data(), out.px.size(), 0);
  target.unbind();
  expectPixels(source, out,
               [](RGBA c, int, int) {
                 // Halving rounds half up: 255 becomes 128 and 8 becomes 4.
                 return RGBA{std::uint8_t((c[0] + 1) / 2), std::uint8_t((c[1] + 1) / 2), std::uint8_t((c[2] + 1) / 2),
                             std::uint8_t((c[3] + 1) / 2)};
               },
               1);
  // Released while the fixture's context is still current.
  filter.releaseGLObjects();
}

class LookupFilters : public Filters {
 protected:
  kctest::TempDir dir;
};

TEST_F(LookupFilters, IdentityCubeAndZeroIntensityReturnTheSource) {
  // Id 6 reads lookup_bresnolt.png and id 7 reads lookup_haze_tronvik.png from the cache folder;
  // with lookup.png installed as id 6, the result must equal the source.
  fs::copy_file(kctest::SourceDir() / "res" / "lookup.png", dir / "lookup_bresnolt.png");
  fs::copy_file(kctest::SourceDir() / "res" / "lookup_haze_tronvik.png", dir / "lookup_haze_tronvik.png");
  GLFilterCache cache(dir.str().c_str());
  // Unit 3 is made active before the render and must still be active afterwards, so the filter
  // restores the active unit.
  glActiveTexture(GL_TEXTURE3);
  expectPixels(source, renderThrough(cache, 6, texture), [](RGBA c, int, int) { return c; }, 2);
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(GL_TEXTURE3, active);
  glActiveTexture(GL_TEXTURE0);

  // The haze grade is visibly different; at intensity 0 it is the source.
  const Image hazy = renderThrough(cache, 7, texture);
  int changed = 0;
  for (size_t i = 0; i < hazy.px.size(); ++i) changed += std::abs(int(hazy.px[i]) - int(source.px[i])) > 10;
  // More than a quarter of all bytes must move by over 10.
  EXPECT_GT(changed, int(hazy.px.size() / 4));
  auto* haze = dynamic_cast<GLColorLookupFilter*>(cache.getFilter(7));
  ASSERT_NE(nullptr, haze);
  haze->setIntensity(0.0f);
  expectPixels(source, renderThrough(cache, 7, texture), [](RGBA c, int, int) { return c; }, 0);

  const GLuint lookup = static_cast<GLuint>(haze->getLookupTexture());
  EXPECT_TRUE(glIsTexture(lookup));
  // Releasing the cache deletes the lookup texture and the filter map, after which getFilter gives
  // no filter, even for id 2.
  cache.releaseGLObjects();
  EXPECT_FALSE(cache.hasMap());
  EXPECT_EQ(0, cache.filterCount());
  EXPECT_FALSE(glIsTexture(lookup));
  EXPECT_EQ(nullptr, cache.getFilter(2));
}

TEST_F(LookupFilters, SixteenBitCubesAreReadInHostOrder) {
  // PNG stores 16-bit samples big-endian; an identity result shows that they are converted
  // correctly when read.
  ASSERT_TRUE(writeIdentityCube(dir / "lookup_bresnolt.png", 16));
  GLFilterCache cache(dir.str().c_str());
  expectPixels(source, renderThrough(cache, 6, texture), [](RGBA c, int, int) { return c; }, 2);
}

TEST_F(LookupFilters, AnUnreadableImageFailsTheFilter) {
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "lookup_haze_tronvik.png", {0x89, 'P', 'N', 'G', 1, 2, 3}));
  GLFilterCache cache(dir.str().c_str());
  for (int id : {6, 7}) {  // missing, then corrupt
    int result = 0;
    const Image out = renderThrough(cache, id, texture, {}, &result);
    EXPECT_EQ(-1, result) << id;
    EXPECT_EQ(nullptr, cache.getFilter(id));
    // Nothing was drawn: the target keeps its clear colour.
    expectPixels(source, out, [](RGBA, int, int) { return RGBA{51, 102, 153, 204}; }, 1);
  }
  // Failed filters are not kept in the cache.
  EXPECT_EQ(0, cache.filterCount());
  GLFilterCache noFolder(nullptr);
  // Without a folder, no lookup filter can be made.
  EXPECT_EQ(nullptr, noFolder.getFilter(6));
}

// Two threads, each with its own context and cache, render their first frames at once: the
// process-wide quad mesh is made once and both draw correctly.
TEST(FilterThreads, FirstRendersOnTwoThreadsAtOnce) {
  const Image src = scene();
  std::array<bool, 2> ok{};
  auto work = [&](int index) {
    WGLContext context(nullptr, nullptr, kSize, kSize);
    // A thread whose context fails leaves its flag false, so the test fails instead of passing
    // silently.
    if (!context.isValid() || !context.makeCurrent()) return;
    const GLuint tex = upload(src);
    bool good = true;
    {
      // The cache lives in its own scope so that it is destroyed while the context is still
      // current, before the texture and the context are released.
      GLFilterCache cache(nullptr);
      // Three rounds per thread: the later rounds reuse the same cache and must still invert
      // correctly.
      for (int round = 0; round < 3; ++round) {
        const Image out = renderThrough(cache, 2, tex);
        for (int y = 0; y < kSize; ++y)
          for (int x = 0; x < kSize; ++x) {
            const RGBA c = src.at(x, y);
            good = good && kctest::NearColour(out.at(x, y),
                                              {std::uint8_t(255 - c[0]), std::uint8_t(255 - c[1]),
                                               std::uint8_t(255 - c[2]), c[3]},
                                              1);
          }
      }
    }
    glDeleteTextures(1, &tex);
    context.releaseGLObjects();
    ok[index] = good;
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

}  // namespace
