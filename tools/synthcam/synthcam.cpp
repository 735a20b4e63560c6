/*
 * Implements the synthetic camera's geometry, scene, lens model, lookup maps and file formats,
 * with no mutable state shared between calls. A direction is the common currency. RenderScene and
 * RenderDualFisheye colour each pixel through SceneColor, after DirectionOfTexcoord or
 * DirectionOfLensPoint turns the pixel into a direction. BuildLut runs the other way: it projects
 * each panorama sample into both lenses with ProjectToLens and splits the positions into whole and
 * thousandths planes. EncodeLutPngs turns those planes into PNG bytes, which WriteLutFolder or
 * BuildEmbeddedTable package. StitchOnCpu reverses the maps, rebuilding positions from plane
 * pairs, sampling the frame and blending lenses with LensWeights.
 */
#include "synthcam/synthcam.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace synthcam {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The curve has zero slope at both ends, so blends start and stop without a kink. For example, x =
// 0 gives u = 0.5 and 0.25 * (3 - 1) = 0.5.
double Smooth(double x) {  // 0 below -1, 1 above 1, C1 cubic between
  if (x <= -1.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double u = (x + 1.0) * 0.5;
  return u * u * (3.0 - 2.0 * u);
}

// Region colours before they are fitted into 40..215 (so that the pattern never clips).
Vec3 Hsv(double hDeg, double s, double v) {
  const double c = v * s;
  // The result is 0..255 per channel. For example, hue 135 gives hp = 2.25 and x = c * (1 - |0.25
  // - 1|) = 0.25 c, so the third branch gives g = c and b = x.
  const double hp = std::fmod(hDeg, 360.0) / 60.0;
  const double x = c * (1.0 - std::fabs(std::fmod(hp, 2.0) - 1.0));
  double r = 0, g = 0, b = 0;
  if (hp < 1) { r = c; g = x; }
  else if (hp < 2) { r = x; g = c; }
  else if (hp < 3) { g = c; b = x; }
  else if (hp < 4) { g = x; b = c; }
  else if (hp < 5) { r = x; b = c; }
  else { r = c; b = x; }
  const double m = v - c;
  return {(r + m) * 255.0, (g + m) * 255.0, (b + m) * 255.0};
}

// This squeezes 0..255 into 40..215. Band weights and sector weights each sum to 1, so the blended
// colour stays in 40..215 and the ±30 pattern keeps it inside 10..245, clear of Quantise's
// clamping.
Vec3 Fit(const Vec3& c) { return {40.0 + c[0] * 175.0 / 255.0, 40.0 + c[1] * 175.0 / 255.0, 40.0 + c[2] * 175.0 / 255.0}; }

Vec3 BandSectorColor(int band, int sector) {
  static const double kSat[3] = {0.55, 0.95, 0.8};
  static const double kVal[3] = {1.0, 0.85, 0.55};
  // Hues step by 135 degrees so that neighbouring sectors differ strongly.
  const double hue = std::fmod(sector * 135.0 + band * 20.0, 360.0);
  // For example, band 1 and sector 3 give (405 + 20) mod 360 = 65 degrees. Band must be 0..2
  // because it indexes kSat and kVal.
  return Fit(Hsv(hue, kSat[band], kVal[band]));
}

const Vec3 kNorthCap = Fit({235, 235, 235});
const Vec3 kSouthCap = Fit({30, 30, 30});

// Smooth's argument is the distance divided by this, so an edge blends over ±1.5 degrees, 3
// degrees in all.
constexpr double kEdgeHalfWidthDeg = 1.5;
constexpr double kPatternAmplitude = 30.0;
constexpr double kPatternWave = 60.0;

void AddScaled(Vec3* acc, const Vec3& c, double w) {
  (*acc)[0] += c[0] * w;
  (*acc)[1] += c[1] * w;
  (*acc)[2] += c[2] * w;
}

Vec3 Normalised(const Vec3& v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector would divide by zero, so it is given +z, the left lens axis.
  if (n == 0) return {0, 0, 1};
  return {v[0] / n, v[1] / n, v[2] / n};
}

// This rounds to the nearest integer, then clamps out-of-range colours to 0 or 255.
uint8_t Quantise(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// 0 for the left lens (+z), 1 for the right lens (-z): the axis and the image's right and down
// directions in the world.
struct LensFrame {
  Vec3 axis, right, down;
};
// Each lens looks along its axis with y up, so its image-right vector is the world vector to its
// right: -x for +z and +x for -z.
const LensFrame kFrames[2] = {
    {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}},
    {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
};

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

Matrix3 Identity3() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

Matrix3 RotationAboutAxis(const Vec3& axisIn, double angle) {
  const Vec3 a = Normalised(axisIn);
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  // This is the axis-angle (Rodrigues) matrix laid out row-major. A zero axis becomes +z through
  // Normalised.
  return {t * a[0] * a[0] + c,        t * a[0] * a[1] - s * a[2], t * a[0] * a[2] + s * a[1],
          t * a[0] * a[1] + s * a[2], t * a[1] * a[1] + c,        t * a[1] * a[2] - s * a[0],
          t * a[0] * a[2] - s * a[1], t * a[1] * a[2] + s * a[0], t * a[2] * a[2] + c};
}

Matrix3 Multiply(const Matrix3& a, const Matrix3& b) {
  // The zero initialisation is needed because the inner loop accumulates into r.
  Matrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return r;
}

Matrix3 Transpose(const Matrix3& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

Vec3 Apply(const Matrix3& m, const Vec3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Vec3 DirectionOfTexcoord(double s, double t) {
  // For example, s = 0 and t = 0.5 give a = b = pi/2 and 0, which is (0, 0, 1), the left lens
  // axis; s = 0.5 gives -z, the right lens axis.
  const double b = 2 * kPi * s, a = kPi * (1 - t);
  return {-std::sin(a) * std::sin(b), std::cos(a), std::sin(a) * std::cos(b)};
}

void TexcoordOfDirection(const Vec3& dIn, double* s, double* t) {
  const Vec3 d = Normalised(dIn);
  // Rounding can push the y component of a normalised vector just past ±1, and acos would then
  // return NaN.
  const double a = std::acos(std::clamp(d[1], -1.0, 1.0));
  double b = std::atan2(-d[0], d[2]);
  if (b < 0) b += 2 * kPi;
  double sv = b / (2 * kPi);
  // Adding 2 pi to a tiny negative b can round to exactly 2 pi, and this folds that case back to
  // keep s in [0, 1).
  if (sv >= 1.0) sv -= 1.0;
  *s = sv;
  *t = 1 - a / kPi;
}

Vec3 SceneColor(const Vec3& dIn) {
  const Vec3 d = Normalised(dIn);
  const double lat = std::asin(std::clamp(d[1], -1.0, 1.0)) / kDeg;  // degrees
  double lon = std::atan2(-d[0], d[2]) / kDeg;                         // degrees, -180..180
  if (lon < 0) lon += 360.0;

  // Latitude bands: cumulative weights above each boundary.
  static const double kBounds[4] = {60, 20, -20, -60};
  double above[4];
  // above[i] is how far north of boundary i the direction lies, so neighbouring differences
  // telescope to band weights summing to 1. For example, latitude 40 gives above = {0, 1, 1, 1}
  // and all weight in the 60..20 band.
  for (int i = 0; i < 4; ++i) above[i] = Smooth((lat - kBounds[i]) / kEdgeHalfWidthDeg);
  const double bandWeight[5] = {above[0], above[1] - above[0], above[2] - above[1], above[3] - above[2],
                                1 - above[3]};

  // Sectors centred on multiples of 45 degrees; the blend across a sector edge spans the same
  // arc length at every latitude.
  const double p = (lon + 22.5) / 45.0;  // sector k covers [k, k + 1)
  // edge is the nearest sector boundary: the one between sector edge - 1 and sector edge. For
  // example, longitude 30 gives p = 1.167 and edge 1, 7.5 degrees past it at the equator, so
  // wUpper = 1 and sector 1 (45 degrees) is chosen.
  const double edge = std::round(p);
  // The 0.2 floor stops the blend width growing without bound near the poles. There the band
  // weights are already zero beyond 61.5 degrees, so the floor does not change the result.
  const double cosLat = std::max(std::cos(lat * kDeg), 0.2);
  const double distDeg = (p - edge) * 45.0 * cosLat;
  const double wUpper = Smooth(distDeg / kEdgeHalfWidthDeg);
  // The modulo wraps the boundary at 360 degrees. For example, longitude 350 gives edge 8, upper 0
  // and lower 7.
  const int upper = static_cast<int>(edge) % 8;
  const int lower = (upper + 7) % 8;

  Vec3 c{0, 0, 0};
  AddScaled(&c, kNorthCap, bandWeight[0]);
  AddScaled(&c, kSouthCap, bandWeight[4]);
  for (int band = 0; band < 3; ++band) {
    const double w = bandWeight[band + 1];
    if (w <= 0) continue;
    AddScaled(&c, BandSectorColor(band, upper), w * wUpper);
    AddScaled(&c, BandSectorColor(band, lower), w * (1 - wUpper));
  }
  // On each axis direction two components are zero, so the pattern vanishes there.
  const double pattern = kPatternAmplitude * std::sin(kPatternWave * d[0]) * std::sin(kPatternWave * d[1]) *
                         std::sin(kPatternWave * d[2]);
  return {c[0] + pattern, c[1] + pattern, c[2] + pattern};
}

Vec3 RotatedSceneColor(const Matrix3& m, const Vec3& d) { return SceneColor(Apply(m, d)); }

Image RenderScene(int w, int h, const Matrix3& rotation) {
  Image img;
  if (w < 1 || h < 1) return img;
  img.width = w;
  img.height = h;
  // The size is computed in size_t so that w * h * 3 cannot overflow int.
  img.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      // Row 0 is sampled at t close to 1, so the top of the image is the north pole.
      const Vec3 c = RotatedSceneColor(rotation, DirectionOfTexcoord((i + 0.5) / w, 1 - (j + 0.5) / h));
      uint8_t* px = &img.rgb[(static_cast<size_t>(j) * w + i) * 3];
      px[0] = Quantise(c[0]);
      px[1] = Quantise(c[1]);
      px[2] = Quantise(c[2]);
    }
  }
  return img;
}

bool ProjectToLens(Lens lens, const Vec3& dIn, double* x, double* y) {
  const LensFrame& f = kFrames[lens];
  const Vec3 d = Normalised(dIn);
  const double cosTheta = std::clamp(Dot(d, f.axis), -1.0, 1.0);
  const double theta = std::acos(cosTheta);
  const double ix = Dot(d, f.right), iy = Dot(d, f.down);
  const double q = std::sqrt(ix * ix + iy * iy);
  // This is the equidistant model. At 100 degrees from the axis, rho = kFocal * 1.745 = 860, the
  // image-circle radius. Directions further out continue past the circle, up to about 1548 units
  // at 180 degrees.
  const double rho = kFocal * theta;
  // When d lies on the axis line, the in-image direction is undefined, so the point is put at the
  // centre.
  if (q < 1e-12) {
    *x = kLensCentre;
    *y = kLensCentre;
  } else {
    *x = kLensCentre + rho * ix / q;
    *y = kLensCentre + rho * iy / q;
  }
  // Callers that only want positions, such as BuildLut, can ignore this flag.
  return theta <= kFieldOfViewDeg * 0.5 * kDeg;
}

bool DirectionOfLensPoint(Lens lens, double x, double y, Vec3* d) {
  const LensFrame& f = kFrames[lens];
  const double dx = x - kLensCentre, dy = y - kLensCentre;
  const double rho = std::sqrt(dx * dx + dy * dy);
  // This inverts ProjectToLens. For example, (864 + 860, 864) on the left lens gives theta = 100
  // degrees and d ≈ (-0.985, 0, -0.174).
  const double theta = rho / kFocal;
  const double st = std::sin(theta), ct = std::cos(theta);
  double ux = 0, uy = 0;
  if (rho > 0) {
    ux = dx / rho;
    uy = dy / rho;
  }
  for (int k = 0; k < 3; ++k) (*d)[k] = ct * f.axis[k] + st * (ux * f.right[k] + uy * f.down[k]);
  return rho <= kCircleRadius;
}

Image RenderDualFisheye(int w, int h, const Matrix3& rotation) {
  Image img;
  if (w < 1 || h < 1) return img;
  img.width = w;
  img.height = h;
  // The buffer starts zeroed because pixels outside both circles are skipped by the continue below
  // and must stay black.
  img.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
  for (int j = 0; j < h; ++j) {
    const double my = (j + 0.5) * kMapHeight / h;
    for (int i = 0; i < w; ++i) {
      double mx = (i + 0.5) * kMapWidth / w;
      Lens lens = kLeft;
      // Map x values of 1728 and above belong to the right lens. They are shifted so that the
      // position counts from that lens's own square.
      if (mx >= kLensSquare) {
        lens = kRight;
        mx -= kLensSquare;
      }
      Vec3 d;
      if (!DirectionOfLensPoint(lens, mx, my, &d)) continue;
      const Vec3 c = RotatedSceneColor(rotation, d);
      uint8_t* px = &img.rgb[(static_cast<size_t>(j) * w + i) * 3];
      px[0] = Quantise(c[0]);
      px[1] = Quantise(c[1]);
      px[2] = Quantise(c[2]);
    }
  }
  return img;
}

const char* PlaneName(int plane) {
  static const char* const kNames[kPlaneCount] = {"l_x_int", "l_x_min", "l_y_int", "l_y_min",
                                                  "r_x_int", "r_x_min", "r_y_int", "r_y_min"};
  return plane >= 0 && plane < kPlaneCount ? kNames[plane] : "";
}

const std::array<int, 8> kTableOrder = {kRXInt, kRXMin, kRYInt, kRYMin, kLXInt, kLXMin, kLYInt, kLYMin};

namespace {

void SplitCoordinate(double v, uint16_t* whole, uint16_t* thousandths) {
  // For example, 123.4567 gives total 123457, so whole = 123 and thousandths = 457. Rounding the
  // total first lets 0.9996 carry into 1 and 0 rather than 0 and 1000.
  v = std::clamp(v, 0.0, 65535.999);
  long total = std::lround(v * 1000.0);
  long w = total / 1000, m = total % 1000;
  if (w > 65535) {
    w = 65535;
    m = 999;
  }
  *whole = static_cast<uint16_t>(w);
  *thousandths = static_cast<uint16_t>(m);
}

}  // namespace

LutPlanes BuildLut(int w, int h) {
  LutPlanes lut;
  if (w < 2 || h < 2) return lut;
  lut.width = w;
  lut.height = h;
  for (auto& p : lut.planes) p.assign(static_cast<size_t>(w) * h, 0);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // Columns span s from 0 to 1 inclusive, so the last column repeats the first column's
      // direction. SamplePlane's wrap relies on this.
      const Vec3 d = DirectionOfTexcoord(static_cast<double>(c) / (w - 1), 1.0 - static_cast<double>(r) / (h - 1));
      const size_t i = static_cast<size_t>(r) * w + c;
      double x, y;
      // The in-field flag is ignored, so positions outside the field are stored too, as the
      // continued projection clamped by SplitCoordinate.
      ProjectToLens(kLeft, d, &x, &y);
      SplitCoordinate(x, &lut.planes[kLXInt][i], &lut.planes[kLXMin][i]);
      SplitCoordinate(y, &lut.planes[kLYInt][i], &lut.planes[kLYMin][i]);
      ProjectToLens(kRight, d, &x, &y);
      SplitCoordinate(x, &lut.planes[kRXInt][i], &lut.planes[kRXMin][i]);
      SplitCoordinate(y, &lut.planes[kRYInt][i], &lut.planes[kRYMin][i]);
    }
  }
  return lut;
}

namespace {

// libpng calls this for each chunk of output. The vector comes back through the I/O pointer set by
// png_set_write_fn.
void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void NoFlush(png_structp) {}

// Encodes rows (already in file byte order) into out; false on a libpng error.
bool EncodePng(std::vector<uint8_t>* out, int w, int h, int bitDepth, int colorType,
               const std::vector<png_bytep>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports errors by longjmp to this point. At that point out may already hold partial
  // bytes, so callers discard it when false comes back.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendToVector, NoFlush);
  png_set_IHDR(png, info, w, h, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodePlanePng(const std::vector<uint16_t>& samples, int w, int h) {
  std::vector<uint8_t> out;
  // Too few samples give an empty result, which WriteLutFolder treats as a failure.
  if (w < 1 || h < 1 || samples.size() < static_cast<size_t>(w) * h) return out;
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 2);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    // PNG stores 16-bit samples most significant byte first.
    bytes[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
    bytes[2 * i + 1] = static_cast<uint8_t>(samples[i] & 0xff);
  }
  std::vector<png_bytep> rows(h);
  for (int r = 0; r < h; ++r) rows[r] = bytes.data() + static_cast<size_t>(r) * w * 2;
  if (!EncodePng(&out, w, h, 16, PNG_COLOR_TYPE_GRAY, rows)) out.clear();
  return out;
}

std::array<std::vector<uint8_t>, kPlaneCount> EncodeLutPngs(const LutPlanes& lut) {
  std::array<std::vector<uint8_t>, kPlaneCount> pngs;
  for (int p = 0; p < kPlaneCount; ++p) pngs[p] = EncodePlanePng(lut.planes[p], lut.width, lut.height);
  return pngs;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The bytes go to a .part file first, so path is only replaced once the whole write and close
  // have succeeded.
  const std::string temp = path + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered write errors may appear only when the file closes, so the close result counts too.
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

bool WriteLutFolder(const std::string& folder, const LutPlanes& lut) {
  if (lut.width < 2 || lut.height < 2) return false;
  std::error_code ec;
  // The error code is not checked here. A folder that cannot be made shows up as a failed
  // WriteFile below.
  std::filesystem::create_directories(folder, ec);
  const auto pngs = EncodeLutPngs(lut);
  for (int p = 0; p < kPlaneCount; ++p) {
    if (pngs[p].empty()) return false;
    if (!WriteFile(folder + "/" + PlaneName(p) + ".png", pngs[p])) return false;
  }
  return true;
}

bool WriteLutFolder(const std::string& folder, int w, int h) { return WriteLutFolder(folder, BuildLut(w, h)); }

std::vector<uint8_t> BuildEmbeddedTable(const std::array<std::vector<uint8_t>, kPlaneCount>& pngs, bool descending) {
  // The 64 bytes are eight entries, each an offset and a length of 4 bytes.
  std::vector<uint8_t> out(64, 0);
  auto put32 = [&out](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  for (int n = 0; n < 8; ++n) {
    // With descending true, entries are visited from 7 down to 0, so the files are appended in
    // reverse order. Each entry's slot stays at 8 * entry. For example, entry 7 (l_y_min) gets
    // offset 64.
    const int entry = descending ? 7 - n : n;
    const auto& png = pngs[kTableOrder[entry]];
    put32(8 * entry, static_cast<uint32_t>(out.size()));
    put32(8 * entry + 4, static_cast<uint32_t>(png.size()));
    out.insert(out.end(), png.begin(), png.end());
  }
  return out;
}

std::vector<uint8_t> BuildEmbeddedTable(int w, int h, bool descending) {
  return BuildEmbeddedTable(EncodeLutPngs(BuildLut(w, h)), descending);
}

void LensWeights(double s, double t, double* wl, double* wr) {
  const double alpha = kPi * (1 - t);
  const double beta = 2 * kPi * s;
  // theta is measured from +z. A direction's z is R cos(beta), where R = sin(alpha), so b0 and b1
  // are the longitudes where the direction sits 88 and 92 degrees from +z. For example, at the
  // equator b0 = 88 and b1 = 92 degrees, so beta = 90 degrees gives wr = 0.5.
  const double theta0 = kPi / 2 - 2 * kPi / 180, theta1 = kPi / 2 + 2 * kPi / 180;
  const double z0 = std::cos(theta0), z1 = std::cos(theta1);
  const double R = std::fabs(std::sin(alpha));
  // Near the poles R is smaller than |z0|, so the ramp stretches over the whole half turn from 0
  // to pi.
  const double b0 = std::fabs(z0) > R ? 0.0 : std::acos(z0 / R);
  const double b1 = std::fabs(z1) > R ? kPi : std::acos(z1 / R);
  const double b2 = 2 * kPi - b1, b3 = 2 * kPi - b0;
  if (beta < b0) {
    *wl = 1, *wr = 0;
  } else if (beta < b1) {
    *wr = b1 > b0 ? (beta - b0) / (b1 - b0) : 0.0;
    *wl = 1 - *wr;
  } else if (beta < b2) {
    *wl = 0, *wr = 1;
  } else if (beta < b3) {
    *wl = b3 > b2 ? (beta - b2) / (b3 - b2) : 0.0;
    *wr = 1 - *wl;
  } else {
    *wl = 1, *wr = 0;
  }
}

namespace {

// GL_LINEAR sampling with clamping, texel centres at (i + 0.5) / w; (u, v) with v = 0 at row 0.
Vec3 SampleFrame(const Image& img, double u, double v) {
  // For example, a width of 4 and u = 0.5 give fx = 1.5, which blends texels 1 and 2 equally. Bit
  // 0 of k picks the x neighbour and bit 1 the y neighbour. Clamping repeats the edge texels.
  const double fx = u * img.width - 0.5, fy = v * img.height - 0.5;
  const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  const double ax = fx - x0, ay = fy - y0;
  Vec3 out{0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const int xi = std::clamp(x0 + (k & 1), 0, img.width - 1);
    const int yi = std::clamp(y0 + (k >> 1), 0, img.height - 1);
    const double wgt = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
    const uint8_t* p = img.pixel(xi, yi);
    for (int c = 0; c < 3; ++c) out[c] += wgt * p[c];
  }
  return out;
}

double SamplePlane(const LutPlanes& lut, int plane, double x, double y) {
  const int w = lut.width, h = lut.height;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double ax = x - x0, ay = y - y0;
  auto at = [&](int xi, int yi) {
    // For example, w = 5 maps column 4 to 0 and column -1 to 3.
    xi = ((xi % (w - 1)) + (w - 1)) % (w - 1);  // periodic: column w - 1 repeats column 0
    yi = std::clamp(yi, 0, h - 1);
    return static_cast<double>(lut.planes[plane][static_cast<size_t>(yi) * w + xi]);
  };
  return (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) + (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
}

}  // namespace

Image StitchOnCpu(const Image& frame, const LutPlanes& lut, int outW, int outH) {
  Image out;
  if (outW < 1 || outH < 1 || lut.width < 2 || lut.height < 2 || frame.width < 1) return out;
  out.width = outW;
  out.height = outH;
  out.rgb.resize(static_cast<size_t>(outW) * outH * 3);
  for (int j = 0; j < outH; ++j) {
    for (int i = 0; i < outW; ++i) {
      const double s = (i + 0.5) / outW, t = 1 - (j + 0.5) / outH;
      const double mx = s * (lut.width - 1), my = (1 - t) * (lut.height - 1);
      auto coord = [&](int whole, int thousandths) {
        // Bilinear sampling is linear, so interpolating the whole and thousandths planes
        // separately and summing gives the interpolated full coordinate.
        return SamplePlane(lut, whole, mx, my) + SamplePlane(lut, thousandths, mx, my) / 1000.0;
      };
      const double lx = coord(kLXInt, kLXMin), ly = coord(kLYInt, kLYMin);
      const double rx = coord(kRXInt, kRXMin), ry = coord(kRYInt, kRYMin);
      double wl, wr;
      LensWeights(s, t, &wl, &wr);
      Vec3 c{0, 0, 0};
      if (wl > 0) AddScaled(&c, SampleFrame(frame, lx / kMapWidth, ly / kMapHeight), wl);
      // Lens positions count from their own square, so the right lens is shifted by half the frame
      // width.
      if (wr > 0) AddScaled(&c, SampleFrame(frame, rx / kMapWidth + 0.5, ry / kMapHeight), wr);
      uint8_t* px = &out.rgb[(static_cast<size_t>(j) * outW + i) * 3];
      for (int k = 0; k < 3; ++k) px[k] = Quantise(c[k]);
    }
  }
  return out;
}

double Psnr(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    sum += d * d;
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  // For example, if every sample differs by 1, then mse = 1 and the result is 10 log10(65025) ≈
  // 48.1 dB.
  const double mse = sum / a.rgb.size();
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

Matrix3 GyroUndoing(const Matrix3& m) {
  const Matrix3 A = {1, 0, 0, 0, 0, 1, 0, 1, 0};
  const Matrix3 B = {-1, 0, 0, 0, 0, -1, 0, 1, 0};
  // For a rotation m, the transpose is its inverse.
  return Multiply(Multiply(B, Transpose(m)), A);
}

bool WritePngRgb(const std::string& path, const Image& image) {
  if (image.width < 1 || image.height < 1) return false;
  std::vector<png_bytep> rows(image.height);
  for (int r = 0; r < image.height; ++r)
    rows[r] = const_cast<png_bytep>(image.rgb.data() + static_cast<size_t>(r) * image.width * 3);
  std::vector<uint8_t> bytes;
  if (!EncodePng(&bytes, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, rows)) return false;
  return WriteFile(path, bytes);
}

bool ReadPngRgb(const std::string& path, Image* image) {
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path.c_str())) return false;
  // The format is set after the header read, so libpng converts to 8-bit RGB and PNG_IMAGE_SIZE
  // sizes the buffer for that.
  pi.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> buf(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, buf.data(), 0, nullptr)) {
    png_image_free(&pi);
    return false;
  }
  // On any failure above, *image is left unchanged.
  image->width = static_cast<int>(pi.width);
  image->height = static_cast<int>(pi.height);
  image->rgb = std::move(buf);
  return true;
}

}  // namespace synthcam
