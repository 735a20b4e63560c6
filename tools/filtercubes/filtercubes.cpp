// Writes the five 512 x 512 colour-cube lookup images of the colour-lookup filters: 8 x 8 tiles of
// 64 x 64 pixels; in tile n (row n / 8, column n % 8, counted from the top left) the pixel (x, y)
// holds the graded colour of (r, g, b) = (x, y, n) / 63. "lookup.png" is the identity; the four
// grades are documented in docs/filter-lookups.md.
//
//   filtercubes OUTPUT_FOLDER
//
// The output is committed under res/ and compiled into the application; run this tool only to
// change a grade.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct RGB {
  double r, g, b;
};

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
double luma(const RGB& c) { return 0.2125 * c.r + 0.7154 * c.g + 0.0721 * c.b; }
RGB saturate(const RGB& c, double amount) {
  const double l = luma(c);
  return {l + (c.r - l) * amount, l + (c.g - l) * amount, l + (c.b - l) * amount};
}
// A gentle S-curve: strength 0 is the identity, 1 the full raised-cosine curve.
double sCurve(double x, double strength) { return x + strength * ((0.5 - 0.5 * std::cos(M_PI * x)) - x); }

RGB identity(RGB c) { return c; }

// Warm: reds and greens lifted a little, blues pulled down, slight contrast.
RGB bresnolt(RGB c) {
  c = {1.08 * c.r + 0.03, 1.02 * c.g + 0.01, 0.85 * c.b};
  return {sCurve(clamp01(c.r), 0.15), sCurve(clamp01(c.g), 0.15), sCurve(clamp01(c.b), 0.15)};
}

// Haze: low contrast with lifted blacks and a cool cast.
RGB hazeTronvik(RGB c) { return {0.78 * c.r + 0.12, 0.78 * c.g + 0.14, 0.76 * c.b + 0.19}; }

// Soft contrast: a fifth less saturation, shadows lifted, a mild S-curve.
RGB softElegance1(RGB c) {
  c = saturate(c, 0.8);
  auto f = [](double x) { return sCurve(clamp01(0.04 + 0.94 * x), 0.3); };
  return {f(c.r), f(c.g), f(c.b)};
}

// Soft contrast, rose: a third less saturation, shadows lifted more, a rose tint in the lights.
RGB softElegance2(RGB c) {
  c = saturate(c, 0.7);
  auto f = [](double x) { return sCurve(clamp01(0.06 + 0.9 * x), 0.2); };
  const double l = luma(c);
  return {f(c.r) + 0.05 * l, f(c.g) - 0.01 * l, f(c.b) + 0.02 * l};
}

// libpng's errors come back through its jump buffer as false.
bool writePng(FILE* file, const png_byte* pixels, int size) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y) png_write_row(png, pixels + y * size * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool writeCube(const std::string& path, RGB (*grade)(RGB)) {
  const int size = 512;
  std::vector<png_byte> pixels(size * size * 3);
  for (int n = 0; n < 64; ++n) {
    const int tileX = (n % 8) * 64, tileY = (n / 8) * 64;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const RGB out = grade({x / 63.0, y / 63.0, n / 63.0});
        png_byte* p = &pixels[((tileY + y) * size + tileX + x) * 3];
        p[0] = static_cast<png_byte>(std::lround(clamp01(out.r) * 255.0));
        p[1] = static_cast<png_byte>(std::lround(clamp01(out.g) * 255.0));
        p[2] = static_cast<png_byte>(std::lround(clamp01(out.b) * 255.0));
      }
  }
  const std::string temp = path + ".part";
  FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) return false;
  bool ok = writePng(file, pixels.data(), size);
  if (std::fclose(file) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const struct {
    const char* name;
    RGB (*grade)(RGB);
  } cubes[] = {
      {"lookup.png", identity},
      {"lookup_bresnolt.png", bresnolt},
      {"lookup_haze_tronvik.png", hazeTronvik},
      {"lookup_soft_elegance_1.png", softElegance1},
      {"lookup_soft_elegance_2.png", softElegance2},
  };
  for (const auto& c : cubes) {
    const std::string path = folder + "/" + c.name;
    if (!writeCube(path, c.grade)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
