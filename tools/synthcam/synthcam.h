// The synthetic camera: an ideal two-lens 360-degree camera for tests and benchmarks.
//
// It knows one analytic scene (a colour for every direction), renders it as an
// equirectangular panorama or as the dual-fisheye frame its two lenses see, and writes the lens
// lookup maps that turn such a frame back into the panorama, as a folder of eight 16-bit PNG
// planes or as the embedded table that stills and recordings carry. docs/synthetic-camera.md
// describes the lens model and every convention.
//
// Directions use the renderer's frame: y up; longitude b and polar angle a of a panorama
// coordinate (s, t) (t = 1 at the north pole) are b = 2 pi s, a = pi (1 - t), and the direction is
// (-sin a sin b, cos a, sin a cos b). The left lens looks along +z, the right lens along -z.
//
// Images are 8-bit RGB, rows from the top. Every function is thread-safe (no shared state).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace synthcam {

// 3x3 matrix, row-major: element (row r, column c) at index 3 r + c.
using Matrix3 = std::array<double, 9>;
using Vec3 = std::array<double, 3>;

Matrix3 Identity3();
// A right-handed rotation by angle radians about the (normalised) axis.
Matrix3 RotationAboutAxis(const Vec3& axis, double angle);
Matrix3 Multiply(const Matrix3& a, const Matrix3& b);
Matrix3 Transpose(const Matrix3& m);
Vec3 Apply(const Matrix3& m, const Vec3& v);

// Panorama coordinate <-> unit direction, as above. Longitude of the result in [0, 1).
Vec3 DirectionOfTexcoord(double s, double t);
void TexcoordOfDirection(const Vec3& d, double* s, double* t);

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3, rows from the top
  const std::uint8_t* pixel(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// ---- The scene ----
// Colour (0..255 per channel, unquantised) of the scene in direction d (need not be unit).
// 26 regions of distinct colours: a north cap (latitude above 60 degrees), a south cap (below
// -60), and three latitude bands (60..20, 20..-20, -20..-60) of eight 45-degree longitude sectors
// centred on longitudes 0, 45, ..., 315; region edges are soft (3 degrees of arc). A fine
// luminance pattern 30 sin(60x) sin(60y) sin(60z) lies over everything (period 6 degrees along each axis). The
// axis directions are region centres where the pattern is zero.
Vec3 SceneColor(const Vec3& d);
// The scene rotated by m: its colour in direction d is SceneColor(m d).
Vec3 RotatedSceneColor(const Matrix3& m, const Vec3& d);
// Equirectangular panorama of the (rotated) scene, sampled at pixel centres:
// pixel (i, j) shows (s, t) = ((i + 0.5) / w, 1 - (j + 0.5) / h).
Image RenderScene(int w, int h, const Matrix3& rotation = Identity3());

// ---- The lens model ----
// Lookup-map coordinates are in "map units": each lens image is a square of kLensSquare x
// kLensSquare units, the left lens in the left half of the frame and the right lens in the right
// half, and a coordinate counts from the left and top edges of its own lens square (so the whole
// frame is kMapWidth x kMapHeight units; the renderer normalises by these sizes per lens).
constexpr double kMapWidth = 3456.0;
constexpr double kMapHeight = 1728.0;
constexpr double kLensSquare = 1728.0;
constexpr double kLensCentre = 864.0;   // centre of the image circle in its square
constexpr double kFieldOfViewDeg = 200.0;
constexpr double kCircleRadius = 860.0;  // image circle radius at half the field of view
// Equidistant projection: radius = kFocal * (angle from the optical axis, radians).
constexpr double kFocal = kCircleRadius / (kFieldOfViewDeg * 0.5 * 3.14159265358979323846 / 180.0);

enum Lens { kLeft = 0, kRight = 1 };
// Where direction d lands in a lens square (map units, from the square's left and top edges).
// Returns false when d lies outside that lens's field of view (x, y are still the continued
// projection).
bool ProjectToLens(Lens lens, const Vec3& d, double* x, double* y);
// Direction seen at lens-square position (x, y); false outside the image circle.
bool DirectionOfLensPoint(Lens lens, double x, double y, Vec3* d);

// The dual-fisheye frame of the (rotated) scene at any size: pixel (i, j) has its centre at
// map position ((i + 0.5) * kMapWidth / w, (j + 0.5) * kMapHeight / h) of the whole frame;
// outside both image circles the frame is black. A 2:1 size keeps the circles round.
Image RenderDualFisheye(int w, int h, const Matrix3& rotation = Identity3());

// ---- Lookup maps ----
// Plane order used throughout this library (the loader's order).
enum Plane { kLXInt, kLXMin, kLYInt, kLYMin, kRXInt, kRXMin, kRYInt, kRYMin, kPlaneCount };
// File base names without ".png": "l_x_int", "l_x_min", ...
const char* PlaneName(int plane);
// The order of the embedded table's entries: r_x_int, r_x_min, r_y_int, r_y_min, l_x_int,
// l_x_min, l_y_int, l_y_min.
extern const std::array<int, 8> kTableOrder;

struct LutPlanes {
  int width = 0;
  int height = 0;
  std::array<std::vector<std::uint16_t>, kPlaneCount> planes;  // width * height each, rows from row 0
};
// Maps of w x h samples (w, h >= 2): sample (c, r) is the panorama coordinate
// (c / (w - 1), 1 - r / (h - 1)); each lens's coordinate of that direction is int + min / 1000
// map units (clamped to 0..65535.999 where the projection continues beyond the lens).
LutPlanes BuildLut(int w, int h);
// A 16-bit greyscale PNG file (in memory) of one plane.
std::vector<std::uint8_t> EncodePlanePng(const std::vector<std::uint16_t>& samples, int w, int h);
// The eight PNG files of a map, in plane order.
std::array<std::vector<std::uint8_t>, kPlaneCount> EncodeLutPngs(const LutPlanes& lut);
// Writes "l_x_int.png" ... "r_y_min.png" into folder (created when missing). False on failure.
bool WriteLutFolder(const std::string& folder, int w, int h);
bool WriteLutFolder(const std::string& folder, const LutPlanes& lut);

// The embedded form: a 64-byte table of eight (offset, length) pairs, unsigned 32-bit
// little-endian, offsets relative to the table's first byte, in kTableOrder; then the PNG files.
// With descending true the files are stored in the opposite order (the table still lists
// r_x_int first), which a reader must handle too.
std::vector<std::uint8_t> BuildEmbeddedTable(int w, int h, bool descending = false);
std::vector<std::uint8_t> BuildEmbeddedTable(const std::array<std::vector<std::uint8_t>, kPlaneCount>& pngs,
                                             bool descending = false);

// ---- Checks ----
// A CPU model of the renderer's lookup-map stitch (what modes 0x10 and 0x40 draw): for every
// output pixel centre, the map is sampled bilinearly, the two lens positions are read from
// the frame bilinearly (texel centres at (i + 0.5) / w) and blended with the renderer's lens
// weights. For checking conventions without GL.
Image StitchOnCpu(const Image& frame, const LutPlanes& lut, int outW, int outH);
// The renderer's lens weights (left, right) for a panorama coordinate.
void LensWeights(double s, double t, double* wl, double* wr);
// PSNR in dB over all samples of two images of one size (infinity when equal; -1 on a size
// mismatch).
double Psnr(const Image& a, const Image& b);

// The row-major gyro matrix that, given to the renderer with rank 3 and drawn in display mode 4
// (re-flattening), turns a panorama of the scene rotated by m back into the plain scene:
// g = B m^T A with A: (x, y, z) -> (x, z, y) and B: (x, y, z) -> (-x, -z, y).
Matrix3 GyroUndoing(const Matrix3& m);

// ---- Files ----
bool WritePngRgb(const std::string& path, const Image& image);
bool ReadPngRgb(const std::string& path, Image* image);  // 8-bit RGB or RGBA (alpha dropped)
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace synthcam
