// The stitched picture's conversion to the encoder's YUV 4:2:0: against the BT.601 formula and
// against swscale (which converted these pictures before), for RGBA and RGB24, at widths that end
// inside and outside the vectorised part of a row, and for a picture converted in two parts.
// Each runs at every instruction set level this machine can be held to (the conversion's AVX2
// code and its plain twin, swscale's vector code and its C code), reading and writing pictures
// that end at an inaccessible page.
#include "kavricamera/ffmpeg/rgbtoyuv.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "guardedmemory.h"
#include "machinelimits.h"

namespace {

class RgbToYuv : public kctest::AtCpuLevel {};

struct Planes {
  int width = 0, height = 0;
  std::vector<std::uint8_t> y, u, v;
  Planes(int w, int h) : width(w), height(h), y(w * h), u(w * h / 4), v(w * h / 4) {}
};

// A picture of random pixels with the extremes mixed in; alpha random too (it must not count).
std::vector<std::uint8_t> RandomRgba(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const unsigned r = rng();
    p[i] = (r & 0x700) == 0 ? 255 : (r & 0x700) == 0x100 ? 0 : static_cast<std::uint8_t>(r);
  }
  return p;
}

std::vector<std::uint8_t> ToRgb24(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> rgb(rgba.size() / 4 * 3);
  for (std::size_t i = 0; i < rgba.size() / 4; ++i)
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = rgba[4 * i + c];
  return rgb;
}

// From and into pictures that end at an inaccessible page: reading or writing past one faults.
Planes Convert(const std::vector<std::uint8_t>& rgb, int bpp, int w, int h, int split = -1) {
  Planes out(w, h);
  kctest::GuardedBuffer source(rgb.size()), y(out.y.size()), u(out.u.size()), v(out.v.size());
  std::memcpy(source.data(), rgb.data(), rgb.size());
  auto part = [&](int begin, int end) {
    rgbyuv::RgbToYuv420(source.data(), w * bpp, bpp, w, h, begin, end, y.data(), w, u.data(), w / 2, v.data(), w / 2);
  };
  if (split < 0) {
    part(0, h);
  } else {
    part(split, h);
    part(0, split);
  }
  std::memcpy(out.y.data(), y.data(), out.y.size());
  std::memcpy(out.u.data(), u.data(), out.u.size());
  std::memcpy(out.v.data(), v.data(), out.v.size());
  return out;
}

// The bicubic kernel (B 0, C 0.6) of a halving, at a distance of d rows.
double HalvingWeight(double d) {
  const double x = std::abs(d) / 2;
  const double k = x < 1 ? 1.4 * x * x * x - 2.4 * x * x + 1 : x < 2 ? -0.6 * x * x * x + 3 * x * x - 4.8 * x + 2.4 : 0;
  return k / 2;
}

TEST_P(RgbToYuv, FollowsTheFormulaAndTheHalvingFilterAtEveryWidth) {
  for (const int w : {2, 4, 14, 16, 18, 30, 32, 34, 46, 66, 130}) {
    SCOPED_TRACE(w);
    const int h = 12;
    const auto rgba = RandomRgba(w, h, 7u + w);
    const Planes p = Convert(rgba, 4, w, h);
    auto at = [&](int x, int y, int c) {
      y = std::clamp(y, 0, h - 1);
      return double(rgba[(static_cast<std::size_t>(y) * w + x) * 4 + c]);
    };
    // The fixed-point coefficients are within 0.02 of a step of the formula's, the filter's taps
    // within 0.2.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double ideal = 16 + 219.0 / 255 * (0.299 * at(x, y, 0) + 0.587 * at(x, y, 1) + 0.114 * at(x, y, 2));
        ASSERT_LE(std::abs(p.y[y * w + x] - ideal), 0.52) << x << "," << y;
      }
    for (int j = 0; j < h / 2; ++j)
      for (int x = 0; x < w / 2; ++x) {
        double u = 128, v = 128;
        for (int row = 2 * j - 3; row <= 2 * j + 4; ++row) {
          const double weight = HalvingWeight(row - (2 * j + 0.5));
          double rgb[3];
          for (int c = 0; c < 3; ++c) rgb[c] = (at(2 * x, row, c) + at(2 * x + 1, row, c)) / 2;
          u += weight * 224.0 / 255 * (-0.168736 * rgb[0] - 0.331264 * rgb[1] + 0.5 * rgb[2]);
          v += weight * 224.0 / 255 * (0.5 * rgb[0] - 0.418688 * rgb[1] - 0.081312 * rgb[2]);
        }
        ASSERT_LE(std::abs(p.u[j * w / 2 + x] - std::clamp(u, 0.0, 255.0)), 0.7) << x << "," << j;
        ASSERT_LE(std::abs(p.v[j * w / 2 + x] - std::clamp(v, 0.0, 255.0)), 0.7) << x << "," << j;
      }
  }
}

TEST_P(RgbToYuv, Rgb24RgbaAndPartsGiveTheSameBytes) {
  for (const int w : {2, 16, 34, 98}) {
    SCOPED_TRACE(w);
    const int h = 10;
    const auto rgba = RandomRgba(w, h, 99u + w);
    const Planes whole = Convert(rgba, 4, w, h);
    const Planes rgb = Convert(ToRgb24(rgba), 3, w, h);
    const Planes parts = Convert(rgba, 4, w, h, 4);  // rows 4.. first, then 0..3
    EXPECT_EQ(whole.y, rgb.y);
    EXPECT_EQ(whole.u, rgb.u);
    EXPECT_EQ(whole.v, rgb.v);
    EXPECT_EQ(whole.y, parts.y);
    EXPECT_EQ(whole.u, parts.u);
    EXPECT_EQ(whole.v, parts.v);
  }
}

// Rows are converted 16 pixels a time where the CPU can, and the rest of a row one at a time:
// with the last pixel pair a copy of the first, both ways must give the same bytes for them.
TEST_P(RgbToYuv, VectorAndPixelByPixelColumnsAgree) {
  const int w = 34, h = 8;
  auto rgba = RandomRgba(w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int c = 0; c < 8; ++c) rgba[(static_cast<std::size_t>(y) * w + w - 2) * 4 + c] = rgba[static_cast<std::size_t>(y) * w * 4 + c];
  const Planes p = Convert(rgba, 4, w, h);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(p.y[y * w], p.y[y * w + w - 2]);
    EXPECT_EQ(p.y[y * w + 1], p.y[y * w + w - 1]);
  }
  for (int j = 0; j < h / 2; ++j) {
    EXPECT_EQ(p.u[j * w / 2], p.u[j * w / 2 + w / 2 - 1]);
    EXPECT_EQ(p.v[j * w / 2], p.v[j * w / 2 + w / 2 - 1]);
  }
}

// The AVX2 code and the plain code give the same bytes, at widths where the vectors cover none,
// part or all of a row, for both pixel sizes.
TEST(RgbToYuvCode, VectorAndPlainGiveTheSameBytes) {
  if (!(av_get_cpu_flags() & AV_CPU_FLAG_AVX2))
    GTEST_SKIP() << "this machine has no AVX2: the conversion has only its plain code here, which the other "
                    "checks cover";
  struct Restore {
    ~Restore() { kcffmpeg::SetCpuLevel(kcffmpeg::CpuLevel::Native); }
  } restore;
  for (const int w : {2, 8, 16, 18, 30, 32, 34, 62, 64, 66, 98, 258}) {
    SCOPED_TRACE(w);
    const int h = 14;
    const auto rgba = RandomRgba(w, h, 1000u + w);
    const auto rgb = ToRgb24(rgba);
    kcffmpeg::SetCpuLevel(kcffmpeg::CpuLevel::Native);
    ASSERT_TRUE(av_get_cpu_flags() & AV_CPU_FLAG_AVX2);
    const Planes vector = Convert(rgba, 4, w, h);
    kcffmpeg::SetCpuLevel(kcffmpeg::CpuLevel::Sse2);
    ASSERT_FALSE(av_get_cpu_flags() & AV_CPU_FLAG_AVX2);
    for (const Planes& plain : {Convert(rgba, 4, w, h), Convert(rgb, 3, w, h)}) {
      EXPECT_EQ(vector.y, plain.y);
      EXPECT_EQ(vector.u, plain.u);
      EXPECT_EQ(vector.v, plain.v);
    }
  }
}

// swscale's RGBA to studio-range BT.601 4:2:0 as the encoder set it up before.
Planes Swscale(const std::vector<std::uint8_t>& rgba, int w, int h) {
  Planes out(w, h);
  SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  EXPECT_NE(c, nullptr);
  if (!c) return out;
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(c, bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
  const std::uint8_t* src[4] = {rgba.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {w * 4, 0, 0, 0};
  std::uint8_t* dst[4] = {out.y.data(), out.u.data(), out.v.data(), nullptr};
  const int dstStride[4] = {w, w / 2, w / 2, 0};
  sws_scale(c, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(c);
  return out;
}

TEST_P(RgbToYuv, WithinOneStepOfSwscale) {
  const int w = 128, h = 64;
  // Random pixels, and a scene of gradients with hard colour edges.
  std::vector<std::vector<std::uint8_t>> pictures = {RandomRgba(w, h, 5)};
  std::vector<std::uint8_t> scene(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &scene[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 2);
      p[1] = (x / 9 + y / 7) % 2 ? 230 : 20;
      p[2] = static_cast<std::uint8_t>(255 - y * 4);
      p[3] = 255;
    }
  pictures.push_back(scene);
  for (const auto& rgba : pictures) {
    const Planes ours = Convert(rgba, 4, w, h);
    const Planes theirs = Swscale(rgba, w, h);
    double squares = 0;
    std::size_t n = 0;
    int worst = 0;
    for (const auto& [a, b] : {std::pair{&ours.y, &theirs.y}, {&ours.u, &theirs.u}, {&ours.v, &theirs.v}})
      for (std::size_t i = 0; i < a->size(); ++i) {
        const int d = (*a)[i] - (*b)[i];
        worst = std::max(worst, std::abs(d));
        squares += d * d;
        ++n;
      }
    const double psnr = squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / squares);
    std::printf("against swscale: PSNR %.2f dB, largest difference %d\n", psnr, worst);
    EXPECT_LE(worst, 1);
    EXPECT_GE(psnr, 55.0);
  }
}

INSTANTIATE_AT_EACH_CPU_LEVEL(RgbToYuv);

}  // namespace
