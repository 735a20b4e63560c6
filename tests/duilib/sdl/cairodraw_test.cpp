// Drawing with cairo/pango into an image: the kept rounded borders and laid-out texts give what
// a fresh drawing gives, for each colour, size and text; large pictures are kept reduced.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdio>
#include <cstring>

#include <thread>
#include <vector>

#include <jpeglib.h>  // after <cstdio>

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
bool Near(std::uint32_t a, std::uint32_t b, int tol) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tol) return false;
  return true;
}

// 5000 x 48 pixels (0x00RRGGBB): red on the left 2500, blue on the right.
std::vector<std::uint32_t> TwoHalves() {
  std::vector<std::uint32_t> px(5000 * 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 5000; ++x) px[y * 5000 + x] = x < 2500 ? 0xE02020 : 0x2040E0;
  return px;
}

bool WritePng(const std::string& file, const std::vector<std::uint32_t>& px, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_surface_flush(s);
  for (int y = 0; y < h; ++y)
    std::memcpy(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s), &px[y * w], w * 4);
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

bool WriteJpeg(const std::string& file, const std::vector<std::uint32_t>& px, int w, int h) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  jpeg_compress_struct info {};
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = w;
  info.image_height = h;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(w * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = px[y * w + x];
      row[x * 3] = (p >> 16) & 255;
      row[x * 3 + 1] = (p >> 8) & 255;
      row[x * 3 + 2] = p & 255;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(out) == 0;
}

// Pictures far larger than anything is drawn at (a camera's still) are kept reduced; drawing
// them, whole or by source rectangles in the file's pixels, shows the same parts as the file.
// A JPEG cut short draws nothing and breaks nothing.
TEST(CairoDrawing, LargePicturesAreKeptReducedAndDrawnByTheFilesCoordinates) {
  kctest::TempDir dir;
  const auto px = TwoHalves();
  const std::string png = (dir.path() / "wide.png").string(), jpg = (dir.path() / "wide.jpg").string(),
                    cut = (dir.path() / "cut.jpg").string();
  ASSERT_TRUE(WritePng(png, px, 5000, 48));
  ASSERT_TRUE(WriteJpeg(jpg, px, 5000, 48));
  auto bytes = kctest::ReadFileBytes(jpg);
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(kctest::WriteFileBytes(cut, bytes));

  const struct {
    RECT source;  // in the file's pixels; empty: the whole picture
    std::uint32_t left, right;
  } cases[] = {
      {RECT{}, 0xE02020, 0x2040E0},
      {RECT{0, 0, 2500, 48}, 0xE02020, 0xE02020},
      {RECT{2500, 0, 5000, 48}, 0x2040E0, 0x2040E0},
      {RECT{2000, 10, 3000, 30}, 0xE02020, 0x2040E0},
  };
  for (const auto& [file, tol] : {std::pair{png, 0}, std::pair{jpg, 12}}) {
    SCOPED_TRACE(file);
    cairo_surface_t* kept = CachedImage(Utf8ToWide(file));
    ASSERT_TRUE(kept);
    EXPECT_LE(cairo_image_surface_get_width(kept), 2048);
    EXPECT_GE(cairo_image_surface_get_width(kept), 1024);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.source.left);
      Image img(100, 20);
      img.Target()->DrawImage(Utf8ToWide(file), RECT{0, 0, 100, 20}, c.source, 255);
      EXPECT_TRUE(Near(c.left, img.At(5, 10), tol)) << std::hex << img.At(5, 10);
      EXPECT_TRUE(Near(c.right, img.At(94, 10), tol)) << std::hex << img.At(94, 10);
    }
  }
  // Cut short: no picture (or what the general decoder makes of it), and nothing else breaks.
  Image img(100, 20);
  img.Target()->DrawImage(Utf8ToWide(cut), RECT{0, 0, 100, 20}, RECT{}, 255);
  ClearImageCache();
}
