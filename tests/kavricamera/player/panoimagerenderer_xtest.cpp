// The still-image renderer on a real window (SDL backend under Xvfb): what it loads, the aspect
// of its perspective, the four view modes, bad files, and the picture on the X server.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "kavricamera/player/panoimagerenderer.h"
#include "platform/text.h"
#include "synthcam/synthcam.h"
#include "testwindow.h"
#include "xsupport.h"

using namespace DuiLib;
using namespace xtest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

// Writes an RGB image (rows from the top) as PNG.
bool WriteRgbPng(const std::filesystem::path& file, const synthcam::Image& img) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(img.rgb.data()), img.width, img.height,
                                                      24, img.width * 3, SDL_PIXELFORMAT_RGB24);
  if (!s) return false;
  const bool ok = IMG_SavePNG(s, file.string().c_str()) == 0;
  SDL_FreeSurface(s);
  return ok;
}

// Writes a w x h 8-bit palette PNG whose every pixel is palette entry 1 = rgb.
bool WritePalettePng(const std::filesystem::path& file, int w, int h, std::uint32_t rgb) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 8, SDL_PIXELFORMAT_INDEX8);
  if (!s) return false;
  SDL_Color colours[2] = {{0, 0, 0, 255}, {Uint8(rgb >> 16), Uint8(rgb >> 8), Uint8(rgb), 255}};
  SDL_SetPaletteColors(s->format->palette, colours, 0, 2);
  SDL_FillRect(s, nullptr, 1);
  const bool ok = IMG_SavePNG(s, file.string().c_str()) == 0;
  SDL_FreeSurface(s);
  return ok;
}

std::uint32_t PictureAt(const std::vector<unsigned char>& rgba, int w, int x, int y) {
  const unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

int NonBlack(const std::vector<unsigned char>& rgba) {
  int n = 0;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    if (rgba[i] + rgba[i + 1] + rgba[i + 2] > 30) ++n;
  return n;
}

bool Near(std::uint32_t a, std::uint32_t b, int tol) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tol) return false;
  return true;
}

// A shown window with the renderer on it, keeping its pictures.
struct Fixture {
  duitest::TestWindow host{L"<Window><VerticalLayout bkcolor=\"#FF303030\"/></Window>"};
  HWND hwnd = nullptr;
  CPanoImageRenderer renderer;
  explicit Fixture(int w = 200, int h = 120) {
    hwnd = host.Create(nullptr, L"image", WS_POPUP | WS_VISIBLE, 0, 60, 50, w, h);
    PumpIdle();
    renderer.SetHostWindow(hwnd);
    renderer.SetKeepPicture(true);
  }
  ~Fixture() {
    renderer.Destroy();
    host.Close();
    PumpUntil([&] { return !::IsWindow(hwnd); });
  }
  std::vector<unsigned char> Picture(int* w = nullptr, int* h = nullptr) { return renderer.LastPicture(w, h); }
};

class ImageRendererTest : public ::testing::Test {
 protected:
  kctest::TempDir dir;
  std::wstring Path(const char* name) { return Utf8ToWide((dir.path() / name).string()); }
};

}  // namespace

TEST_F(ImageRendererTest, ThePerspectiveAspectIsTheIntegerShapeAndNeverZero) {
  struct Case {
    int w, h, aspect;
  } cases[] = {{3456, 1728, 2}, {1000, 600, 1}, {600, 1000, 1}, {400, 100, 4}, {100, 100, 1}};
  for (const Case& c : cases) EXPECT_EQ(CPanoImageRenderer::PerspectiveAspectOf(c.w, c.h), c.aspect) << c.w << "x" << c.h;

  // Opened files: the aspect follows the loaded image, and a portrait image still draws in the
  // all-over view (an aspect of 0 would leave the window black).
  Fixture f;
  f.renderer.SetViewMode(PanoViewOverAllView);
  const Case opened[] = {{3456, 1728, 2}, {1000, 600, 1}, {600, 1000, 1}};
  for (const Case& c : opened) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
    ASSERT_TRUE(WriteSolidPng(dir.path() / name, c.w, c.h, 0x40C060));
    ASSERT_TRUE(f.renderer.OpenImage(Path(name.c_str()))) << name;
    EXPECT_EQ(f.renderer.GetImageWidth(), c.w);
    EXPECT_EQ(f.renderer.GetImageHeight(), c.h);
    EXPECT_EQ(f.renderer.PerspectiveAspect(), c.aspect) << name;
    int w = 0, h = 0;
    const auto pic = f.Picture(&w, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 120);
    EXPECT_TRUE(Near(PictureAt(pic, w, w / 2, h / 2), 0x40C060, 6)) << name << std::hex << " " << PictureAt(pic, w, w / 2, h / 2);
  }
}

TEST_F(ImageRendererTest, TheTopAndBottomRowsKeepTheirOwnColours) {
  // White sky over black ground: in the flat view the picture's first row is white and its last
  // black (the poles are not blended into each other); left and right edges meet the other side.
  synthcam::Image img;
  img.width = 64;
  img.height = 32;
  img.rgb.assign(64 * 32 * 3, 0);
  std::fill(img.rgb.begin(), img.rgb.begin() + 64 * 16 * 3, std::uint8_t(255));
  ASSERT_TRUE(WriteRgbPng(dir.path() / "halves.png", img));
  Fixture f;
  f.renderer.SetViewMode(PanoViewParallel);
  ASSERT_TRUE(f.renderer.OpenImage(Path("halves.png")));
  int w = 0, h = 0;
  const auto pic = f.Picture(&w, &h);
  ASSERT_EQ(h, 120);
  for (int x : {w / 4, w / 2, 3 * w / 4}) {
    const std::uint32_t top = PictureAt(pic, w, x, 0), bottom = PictureAt(pic, w, x, h - 1);
    EXPECT_TRUE(Near(top, 0xFFFFFF, 8) || Near(bottom, 0xFFFFFF, 8)) << std::hex << top << " " << bottom;
    EXPECT_TRUE(Near(top, 0x000000, 8) || Near(bottom, 0x000000, 8)) << std::hex << top << " " << bottom;
  }
}

TEST_F(ImageRendererTest, OpeningTheShownPathAgainIgnoringCaseChangesNothing) {
  ASSERT_TRUE(WriteSolidPng(dir.path() / "still.png", 64, 32, 0xC03030));
  ASSERT_TRUE(WriteSolidPng(dir.path() / "STILL.PNG", 64, 32, 0x3030C0));
  Fixture f;
  ASSERT_TRUE(f.renderer.OpenImage(Path("still.png")));
  const int draws = f.renderer.DrawCount();
  EXPECT_FALSE(f.renderer.OpenImage(Path("still.png")));
  EXPECT_FALSE(f.renderer.OpenImage(Path("STILL.PNG")));
  EXPECT_EQ(f.renderer.DrawCount(), draws);
  EXPECT_EQ(f.renderer.GetCurrentPath(), Path("still.png"));
  int w = 0;
  EXPECT_TRUE(Near(PictureAt(f.Picture(&w), w, 100, 60), 0xC03030, 4));
}

TEST_F(ImageRendererTest, EachViewModeDrawsItsOwnPictureAndTheSameModeDoesNothing) {
  ASSERT_TRUE(WriteRgbPng(dir.path() / "scene.png", synthcam::RenderScene(256, 128)));
  Fixture f;
  ASSERT_TRUE(f.renderer.OpenImage(Path("scene.png")));
  std::vector<std::vector<unsigned char>> pictures;
  for (PanoViewMode mode : {PanoViewParallel, PanoViewOverAllView, PanoViewSphere, PanoViewPlanetoid}) {
    f.renderer.SetViewMode(mode);
    const int draws = f.renderer.DrawCount();
    f.renderer.SetViewMode(mode);
    EXPECT_EQ(f.renderer.DrawCount(), draws) << "mode " << mode;
    pictures.push_back(f.Picture());
    EXPECT_GT(NonBlack(pictures.back()), 200 * 120 / 4) << "mode " << mode;
  }
  for (size_t a = 0; a < pictures.size(); ++a)
    for (size_t b = a + 1; b < pictures.size(); ++b) EXPECT_NE(pictures[a], pictures[b]) << a << " vs " << b;
}

TEST_F(ImageRendererTest, LookingAheadShowsTheScenesFrontColourAtTheCentre) {
  const synthcam::Image scene = synthcam::RenderScene(512, 256);
  ASSERT_TRUE(WriteRgbPng(dir.path() / "pano.png", scene));
  const std::uint8_t* c = scene.pixel(256, 128);
  const std::uint32_t front = (std::uint32_t(c[0]) << 16) | (std::uint32_t(c[1]) << 8) | c[2];
  Fixture f(240, 120);
  f.renderer.SetViewMode(PanoViewOverAllView);
  ASSERT_TRUE(f.renderer.OpenImage(Path("pano.png")));
  int w = 0, h = 0;
  const auto pic = f.Picture(&w, &h);
  EXPECT_TRUE(Near(PictureAt(pic, w, w / 2, h / 2), front, 40)) << std::hex << PictureAt(pic, w, w / 2, h / 2) << " vs " << front;
  // The X server shows the same picture where the window is.
  EXPECT_TRUE(PumpUntil([&] { return Near(GrabScreen().At(60 + w / 2, 50 + h / 2), PictureAt(pic, w, w / 2, h / 2), 4); }, 10000));
  SaveScreen("imagerenderer_overall");
}

TEST_F(ImageRendererTest, EveryPixelLayoutIsReadAsItsOwnColours) {
  // An RGB image, then a palette image: the second must not be read with the first's layout.
  ASSERT_TRUE(WriteSolidPng(dir.path() / "rgba.png", 64, 32, 0x2060E0));
  synthcam::Image rgb;
  rgb.width = 64;
  rgb.height = 32;
  for (int i = 0; i < 64 * 32; ++i) rgb.rgb.insert(rgb.rgb.end(), {0xE0, 0x80, 0x20});
  ASSERT_TRUE(WriteRgbPng(dir.path() / "rgb.png", rgb));
  ASSERT_TRUE(WritePalettePng(dir.path() / "palette.png", 64, 32, 0x30D070));
  Fixture f;
  struct Case {
    const char* name;
    std::uint32_t colour;
  } cases[] = {{"rgba.png", 0x2060E0}, {"rgb.png", 0xE08020}, {"palette.png", 0x30D070}, {"rgba.png", 0x2060E0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(f.renderer.OpenImage(Path(c.name))) << c.name;
    int w = 0;
    const auto pic = f.Picture(&w);
    EXPECT_TRUE(Near(PictureAt(pic, w, 100, 60), c.colour, 4)) << c.name << std::hex << " " << PictureAt(pic, w, 100, 60);
  }
}

TEST_F(ImageRendererTest, BadFilesFailAndTheShownImageStays) {
  ASSERT_TRUE(WriteSolidPng(dir.path() / "good.png", 64, 32, 0xD0D030));
  ASSERT_TRUE(WriteSolidPng(dir.path() / "whole.png", 64, 32, 0x30D0D0));
  std::ifstream in(dir.path() / "whole.png", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(dir.path() / "empty.jpg", std::ios::binary);
  std::ofstream(dir.path() / "truncated.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::ofstream(dir.path() / "noise.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0 not really a JPEG";
  Fixture f;
  ASSERT_TRUE(f.renderer.OpenImage(Path("good.png")));
  for (const char* bad : {"empty.jpg", "truncated.png", "noise.jpg", "missing.jpg"}) {
    EXPECT_FALSE(f.renderer.OpenImage(Path(bad))) << bad;
    EXPECT_EQ(f.renderer.GetCurrentPath(), Path("good.png")) << bad;
    // A mode change reloads the image still named and draws it.
    const int draws = f.renderer.DrawCount();
    f.renderer.SetViewMode(f.renderer.GetViewMode() == PanoViewParallel ? PanoViewPlanetoid : PanoViewParallel);
    EXPECT_EQ(f.renderer.DrawCount(), draws + 1) << bad;
    int w = 0;
    EXPECT_TRUE(Near(PictureAt(f.Picture(&w), w, 100, 60), 0xD0D030, 4)) << bad;
  }
}

TEST_F(ImageRendererTest, AnImageLargerThanATextureIsScaledDownAndDrawn) {
  Fixture f;
  ASSERT_TRUE(WriteSolidPng(dir.path() / "small.png", 8, 8, 0x808080));
  ASSERT_TRUE(f.renderer.OpenImage(Path("small.png")));
  const int limit = f.renderer.MaxTextureSize();
  ASSERT_GT(limit, 0);
  ASSERT_TRUE(WriteSolidPng(dir.path() / "wide.png", limit + 64, 8, 0xE04040));
  ASSERT_TRUE(f.renderer.OpenImage(Path("wide.png")));
  EXPECT_EQ(f.renderer.GetImageWidth(), limit + 64);
  EXPECT_LE(f.renderer.GetTextureWidth(), limit);
  EXPECT_GE(f.renderer.GetTextureHeight(), 1);
  int w = 0;
  EXPECT_TRUE(Near(PictureAt(f.Picture(&w), w, 100, 60), 0xE04040, 4));
}

TEST_F(ImageRendererTest, ResizeRedrawsAtTheNewSizeAndDestroyLeavesSdlToTheWindows) {
  ASSERT_TRUE(WriteSolidPng(dir.path() / "a.png", 64, 32, 0x6040A0));
  {
    Fixture f;
    ASSERT_TRUE(f.renderer.OpenImage(Path("a.png")));
    ::SetWindowPos(f.hwnd, nullptr, 0, 0, 150, 90, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    f.renderer.Resize(150, 90, false);
    int w = 0, h = 0;
    const auto pic = f.Picture(&w, &h);
    EXPECT_EQ(w, 150);
    EXPECT_EQ(h, 90);
    EXPECT_TRUE(Near(PictureAt(pic, w, 75, 45), 0x6040A0, 4));
  }
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  duitest::TestWindow other(L"<Window><VerticalLayout bkcolor=\"#FF10A010\"/></Window>");
  HWND h = other.Create(nullptr, L"after", WS_POPUP | WS_VISIBLE, 0, 300, 300, 80, 60);
  ASSERT_TRUE(h);
  EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{310, 310, 370, 350}, 0x10A010) > 1000; }));
  other.Close();
  PumpUntil([&] { return !::IsWindow(h); });
}
