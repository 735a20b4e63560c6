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

// Writes a w x h PNG whose four quarters have the colours tl, tr, bl and br (0xRRGGBB).
bool WriteQuartersPng(const std::filesystem::path& file, int w, int h, std::uint32_t tl, std::uint32_t tr, std::uint32_t bl,
                      std::uint32_t br) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return false;
  const std::uint32_t colours[4] = {tl, tr, bl, br};
  for (int q = 0; q < 4; ++q) {
    SDL_Rect r{(q % 2) * w / 2, (q / 2) * h / 2, w / 2, h / 2};
    SDL_FillRect(s, &r, 0xFF000000u | colours[q]);
  }
  const bool ok = IMG_SavePNG(s, file.string().c_str()) == 0;
  SDL_FreeSurface(s);
  return ok;
}

// The scene of the orientation tests: a quarter of its own colour in each corner of the image.
constexpr std::uint32_t kTopLeft = 0xE02020, kTopRight = 0x20E020, kBottomLeft = 0x2020E0, kBottomRight = 0xE0E020;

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
    // Upright: the sky on top.
    const std::uint32_t top = PictureAt(pic, w, x, 0), bottom = PictureAt(pic, w, x, h - 1);
    EXPECT_TRUE(Near(top, 0xFFFFFF, 8)) << std::hex << top;
    EXPECT_TRUE(Near(bottom, 0x000000, 8)) << std::hex << bottom;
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

TEST_F(ImageRendererTest, EachViewModePutsTheScenesQuartersWhereItsGeometrySays) {
  // A 2:1 image with four coloured quarters in a 200 x 120 window. Samples at 30 % of the way
  // from the centre to each window corner, and one place each mode leaves black.
  //  - flat (0): upright, as the file is;
  //  - half sphere (1): the inside of the far half seen from 20 away: upright, left and right
  //    exchanged, the sides of the window outside the sphere;
  //  - disc (2): the picture's central disc turned over: upright, left and right exchanged,
  //    the window's corners outside the disc;
  //  - turned (3): the flat picture turned by 180 degrees.
  ASSERT_TRUE(WriteQuartersPng(dir.path() / "quarters.png", 256, 128, kTopLeft, kTopRight, kBottomLeft, kBottomRight));
  struct Case {
    PanoViewMode mode;
    std::uint32_t topLeft, topRight, bottomLeft, bottomRight;
    POINT black;  // {-1, -1}: none
  } const cases[] = {
      {PanoViewParallel, kTopLeft, kTopRight, kBottomLeft, kBottomRight, {-1, -1}},
      {PanoViewOverAllView, kTopRight, kTopLeft, kBottomRight, kBottomLeft, {4, 60}},
      {PanoViewSphere, kTopRight, kTopLeft, kBottomRight, kBottomLeft, {3, 3}},
      {PanoViewPlanetoid, kBottomRight, kBottomLeft, kTopRight, kTopLeft, {-1, -1}},
  };
  Fixture f;
  ASSERT_TRUE(f.renderer.OpenImage(Path("quarters.png")));
  for (const Case& c : cases) {
    f.renderer.SetViewMode(c.mode);
    int w = 0, h = 0;
    const auto pic = f.Picture(&w, &h);
    ASSERT_EQ(w, 200);
    ASSERT_EQ(h, 120);
    const int dx = w * 3 / 20, dy = h * 3 / 20;
    const struct {
      int x, y;
      std::uint32_t colour;
      const char* where;
    } samples[] = {{w / 2 - dx, h / 2 - dy, c.topLeft, "top left"},
                   {w / 2 + dx, h / 2 - dy, c.topRight, "top right"},
                   {w / 2 - dx, h / 2 + dy, c.bottomLeft, "bottom left"},
                   {w / 2 + dx, h / 2 + dy, c.bottomRight, "bottom right"}};
    for (const auto& at : samples)
      EXPECT_TRUE(Near(PictureAt(pic, w, at.x, at.y), at.colour, 12))
          << "mode " << c.mode << ", " << at.where << std::hex << ": " << PictureAt(pic, w, at.x, at.y) << " vs " << at.colour;
    if (c.black.x >= 0)
      EXPECT_TRUE(Near(PictureAt(pic, w, c.black.x, c.black.y), 0x000000, 4)) << "mode " << c.mode << std::hex << ": "
                                                                                 << PictureAt(pic, w, c.black.x, c.black.y);
  }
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

// The window the screen-capture tests copy: a quarter of its own colour in each corner.
const wchar_t kQuartersSkin[] =
    L"<Window><VerticalLayout>"
    L"<HorizontalLayout><VerticalLayout bkcolor=\"#FFE02020\"/><VerticalLayout bkcolor=\"#FF20E020\"/></HorizontalLayout>"
    L"<HorizontalLayout><VerticalLayout bkcolor=\"#FF2020E0\"/><VerticalLayout bkcolor=\"#FFE0E020\"/></HorizontalLayout>"
    L"</VerticalLayout></Window>";

TEST(ImageRendererCapture, TheHostsClientAreaIsCopiedFromTheScreenAndDrawnUpright) {
  duitest::TestWindow host{kQuartersSkin};
  const int x0 = 60, y0 = 50, w = 200, h = 120;
  HWND hwnd = host.Create(nullptr, L"captured", WS_POPUP | WS_VISIBLE, 0, x0, y0, w, h);
  ASSERT_TRUE(hwnd);
  ASSERT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{x0 + 40, y0 + 20, x0 + 60, y0 + 40}, kTopLeft) == 400; }));
  {
    CPanoImageRenderer renderer;
    // No host yet: nothing to copy.
    EXPECT_FALSE(renderer.DrawByScreenCapture());
    EXPECT_EQ(renderer.DrawCount(), 0);
    renderer.SetHostWindow(hwnd);
    renderer.SetKeepPicture(true);
    ASSERT_EQ(CPanoImageRenderer::ScreenCaptureViewMode(), PanoViewParallel);
    ASSERT_TRUE(renderer.DrawByScreenCapture());
    EXPECT_EQ(renderer.DrawCount(), 1);
    int pw = 0, ph = 0;
    auto pic = renderer.LastPicture(&pw, &ph);
    ASSERT_EQ(pw, w);
    ASSERT_EQ(ph, h);
    const struct {
      int x, y;
      std::uint32_t flat, disc;
    } samples[] = {{50, 30, kTopLeft, kTopRight}, {150, 30, kTopRight, kTopLeft}, {50, 90, kBottomLeft, kBottomRight},
                   {150, 90, kBottomRight, kBottomLeft}};
    for (const auto& at : samples)
      EXPECT_TRUE(Near(PictureAt(pic, w, at.x, at.y), at.flat, 6)) << at.x << "," << at.y << std::hex << " " << PictureAt(pic, w, at.x, at.y);
    SaveScreen("imagerenderer_screen_capture");

    // In the disc mode the copy (now of the GL window's own picture) goes onto the disc, and the
    // X server shows the drawing: the window's corners turn black.
    CPanoImageRenderer::SetScreenCaptureViewMode(PanoViewSphere);
    const bool drawn = renderer.DrawByScreenCapture();
    CPanoImageRenderer::SetScreenCaptureViewMode(PanoViewParallel);
    ASSERT_TRUE(drawn);
    pic = renderer.LastPicture(&pw, &ph);
    const int dx = w * 3 / 20, dy = h * 3 / 20;
    for (const auto& at : samples) {
      const int sx = at.x < w / 2 ? w / 2 - dx : w / 2 + dx, sy = at.y < h / 2 ? h / 2 - dy : h / 2 + dy;
      EXPECT_TRUE(Near(PictureAt(pic, w, sx, sy), at.disc, 12)) << sx << "," << sy << std::hex << " " << PictureAt(pic, w, sx, sy);
    }
    EXPECT_TRUE(Near(PictureAt(pic, w, 2, 2), 0x000000, 4));
    EXPECT_TRUE(PumpUntil([&] {
      const Shot shot = GrabScreen();
      return Near(shot.At(x0 + 2, y0 + 2), 0x000000, 4) && Near(shot.At(x0 + w / 2 + dx, y0 + h / 2 - dy), kTopLeft, 12);
    }));
    SaveScreen("imagerenderer_screen_capture_disc");

    // A hidden host shows nothing to copy.
    ::ShowWindow(hwnd, SW_HIDE);
    PumpIdle();
    EXPECT_FALSE(renderer.DrawByScreenCapture());
    EXPECT_EQ(renderer.DrawCount(), 2);
    renderer.Destroy();
  }
  host.Close();
  PumpUntil([&] { return !::IsWindow(hwnd); });
}
