// Drawing with cairo/pango into an image: the kept rounded borders and laid-out texts give what
// a fresh drawing gives, for each colour, size and text; large pictures are kept reduced.
#include <gtest/gtest.h>

#include <cairo.h>

#include <thread>
#include <vector>

#include "duilib/sdl/cairodraw.h"
#include "platform/text.h"
#include "testsupport.h"

using namespace DuiLib;
using namespace DuiLib::sdlimpl;

namespace {

struct Image {
  Image(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  ~Image() { cairo_surface_destroy(surface); }
  std::unique_ptr<CCairoTarget> Target() { return std::make_unique<CCairoTarget>(cairo_create(surface), POINT{}, true); }
  std::uint32_t At(int x, int y) {
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
  }
  // The pixels of a w x h block at (x, y), row by row.
  std::vector<std::uint32_t> Block(int x, int y, int w, int h) {
    std::vector<std::uint32_t> out;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) out.push_back(At(x + i, y + j));
    return out;
  }
  cairo_surface_t* surface;
};

TEST(CairoDrawing, RoundedBordersKeepTheirColourSizeAndPlace) {
  Image img(300, 100);
  {
    auto t = img.Target();
    t->DrawBorder(RECT{10, 10, 90, 44}, 0xFFC4CBD1, 1, SIZE{6, 6});
    t->DrawBorder(RECT{110, 10, 190, 44}, 0xFFE02020, 1, SIZE{6, 6});   // same size, another colour
    t->DrawBorder(RECT{210, 10, 290, 44}, 0xFFC4CBD1, 1, SIZE{6, 6});   // a copy of the first
    t->DrawBorder(RECT{10, 50, 120, 95}, 0xFF2040E0, 2, SIZE{10, 10});  // another size
  }
  EXPECT_EQ(img.At(50, 10), 0xC4CBD1u);
  EXPECT_EQ(img.At(150, 10), 0xE02020u);
  EXPECT_EQ(img.At(150, 43), 0xE02020u);
  EXPECT_EQ(img.At(60, 50), 0x2040E0u);
  EXPECT_EQ(img.At(60, 51), 0x2040E0u);
  EXPECT_EQ(img.At(119, 70), 0x2040E0u);
  // Round corners leave the corner pixel, and the inside stays as it was.
  EXPECT_EQ(img.At(10, 10), 0xFFFFFFu);
  EXPECT_EQ(img.At(50, 27), 0xFFFFFFu);
  EXPECT_EQ(img.At(60, 70), 0xFFFFFFu);
  // The copy is the first border pixel for pixel.
  EXPECT_EQ(img.Block(10, 10, 80, 34), img.Block(210, 10, 80, 34));
}

TEST(CairoDrawing, KeptTextLayoutsDrawAndMeasureAsFreshOnes) {
  TFontInfo font;
  font.sFontName = L"DejaVu Sans";
  font.iSize = 14;
  const SIZE first = MeasureTextPango(L"Button 12", font, DT_SINGLELINE, 0);
  Image img(300, 60);
  {
    auto t = img.Target();
    t->DrawText(L"Button 12", RECT{0, 0, 150, 30}, font, 0xFF000000, DT_SINGLELINE | DT_VCENTER);
    t->DrawText(L"Button 12", RECT{150, 0, 300, 30}, font, 0xFF000000, DT_SINGLELINE | DT_VCENTER);
    t->DrawText(L"Button 12", RECT{0, 30, 150, 60}, font, 0xFF000000, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
  }
  EXPECT_EQ(img.Block(0, 0, 150, 30), img.Block(150, 0, 150, 30));
  // The right-aligned one is not the left-aligned layout again.
  EXPECT_EQ(img.At(2 + first.cx / 2, 45), 0xFFFFFFu);
  EXPECT_NE(img.Block(0, 30, 150, 30), img.Block(0, 0, 150, 30));
  // Another size, boldness or text is laid out anew.
  TFontInfo bigger = font;
  bigger.iSize = 28;
  EXPECT_GT(MeasureTextPango(L"Button 12", bigger, DT_SINGLELINE, 0).cx, first.cx * 3 / 2);
  TFontInfo bold = font;
  bold.bBold = true;
  EXPECT_GT(MeasureTextPango(L"Button 12", bold, DT_SINGLELINE, 0).cx, first.cx);
  EXPECT_GT(MeasureTextPango(L"Button 123", font, DT_SINGLELINE, 0).cx, first.cx);
  // Many other texts later (more than are kept), the measure is the same.
  for (int i = 0; i < 1500; ++i) MeasureTextPango(L"text " + std::to_wstring(i), font, DT_SINGLELINE, 0);
  const SIZE again = MeasureTextPango(L"Button 12", font, DT_SINGLELINE, 0);
  EXPECT_EQ(again.cx, first.cx);
  EXPECT_EQ(again.cy, first.cy);
}

// Measuring may come from any thread while the UI thread draws: one lock keeps pango, fontconfig
// and the kept layouts to one thread at a time (the TSan build checks it).
TEST(CairoDrawing, ThreadsMeasuringAndDrawingAtOnceGetTheSingleThreadAnswers) {
  TFontInfo font;
  font.sFontName = L"DejaVu Sans";
  font.iSize = 13;
  std::vector<SIZE> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(MeasureTextPango(L"row " + std::to_wstring(i) + L" \x5BFC\x51FA", font, DT_SINGLELINE, 0));
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Image img(200, 30);
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 40; ++i) {
          const std::wstring text = L"row " + std::to_wstring(i) + L" \x5BFC\x51FA";
          const SIZE got = MeasureTextPango(text, font, DT_SINGLELINE, 0);
          if (got.cx != expected[i].cx || got.cy != expected[i].cy) ++wrong[t];
          // New texts too, so layouts are made and dropped while the others read.
          MeasureTextPango(L"t" + std::to_wstring(t * 100000 + round * 100 + i), font, DT_SINGLELINE, 0);
          if (t % 2 == 0) img.Target()->DrawText(text, RECT{0, 0, 200, 30}, font, 0xFF000000, DT_SINGLELINE);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace

// A picture far larger than anything is drawn at (a camera's still) is kept reduced; drawing it,
// whole or by source rectangles in the file's pixels, shows the same parts as the file.
TEST(CairoDrawing, LargePicturesAreKeptReducedAndDrawnByTheFilesCoordinates) {
  kctest::TempDir dir;
  const std::wstring path = Utf8ToWide((dir.path() / "wide.png").string());
  {
    // 5000 x 40: red on the left 2500 pixels, blue on the right.
    cairo_surface_t* file = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 5000, 40);
    cairo_t* cr = cairo_create(file);
    cairo_set_source_rgb(cr, 0xE0 / 255.0, 0x20 / 255.0, 0x20 / 255.0);
    cairo_rectangle(cr, 0, 0, 2500, 40);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0x20 / 255.0, 0x40 / 255.0, 0xE0 / 255.0);
    cairo_rectangle(cr, 2500, 0, 2500, 40);
    cairo_fill(cr);
    cairo_destroy(cr);
    ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_write_to_png(file, WideToUtf8(path).c_str()));
    cairo_surface_destroy(file);
  }
  cairo_surface_t* kept = CachedImage(path);
  ASSERT_TRUE(kept);
  EXPECT_LE(cairo_image_surface_get_width(kept), 2048);
  EXPECT_LE(cairo_image_surface_get_height(kept), 2048);

  const struct {
    RECT source;  // in the file's pixels; empty: the whole picture
    std::uint32_t left, right;
  } cases[] = {
      {RECT{}, 0xE02020, 0x2040E0},
      {RECT{0, 0, 2500, 40}, 0xE02020, 0xE02020},
      {RECT{2500, 0, 5000, 40}, 0x2040E0, 0x2040E0},
      {RECT{2000, 10, 3000, 30}, 0xE02020, 0x2040E0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.left);
    Image img(100, 20);
    img.Target()->DrawImage(path, RECT{0, 0, 100, 20}, c.source, 255);
    EXPECT_EQ(c.left, img.At(5, 10));
    EXPECT_EQ(c.right, img.At(94, 10));
  }
  ClearImageCache();
}
