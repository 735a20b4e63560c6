#include "kavricamera/ffmpeg/rgbtoyuv.h"

#include <algorithm>
#include <cstddef>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RGBYUV_X86 1
#endif

namespace rgbyuv {

namespace {

// BT.601 with luma scaled to 16..235 and chroma to 16..240, 15 fraction bits.
constexpr int kRY = 8414, kGY = 16519, kBY = 3208;    // 0.299, 0.587, 0.114 x 219/255
constexpr int kRU = -4850, kGU = -9521, kBU = 14372;  // -0.168736, -0.331264, 0.5 x 224/255
constexpr int kRV = 14372, kGV = -12035, kBV = -2337; // 0.5, -0.418688, -0.081312 x 224/255
constexpr int kYOffset = (16 << 15) + (1 << 14);
// A pair's chroma (16 fraction bits: two pixels summed) is kept in 16 bits with 6 fraction bits
// (at most 7160 either way, so two of them still fit).
constexpr int kPairShift = 10;
constexpr int kPairBits = 6;
// The halving's cubic filter over rows 2j - 3 .. 2j + 4 for chroma row j: the kernel (B 0,
// C 0.6) stretched twice, at distances 0.5, 1.5, 2.5 and 3.5 rows, 12 fraction bits, summing to 1.
constexpr int kTaps[8] = {-58, -173, 493, 1786, 1786, 493, -173, -58};
constexpr int kTapShift = 12;
constexpr int kCOffset = (128 << (kPairBits + kTapShift)) + (1 << (kPairBits + kTapShift - 1));

inline std::uint8_t Luma(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((kRY * p[0] + kGY * p[1] + kBY * p[2] + kYOffset) >> 15);
}

void LumaColumns(const std::uint8_t* row, int bpp, int from, int width, std::uint8_t* y) {
  for (int x = from; x < width; ++x) y[x] = Luma(row + x * bpp);
}

// Pairs from..pairs of a row: U and V of each pair of pixels.
void PairColumns(const std::uint8_t* row, int bpp, int from, int pairs, std::int16_t* u, std::int16_t* v) {
  for (int x = from; x < pairs; ++x) {
    const std::uint8_t* p0 = row + 2 * x * bpp;
    const std::uint8_t* p1 = p0 + bpp;
    const int r = p0[0] + p1[0], g = p0[1] + p1[1], b = p0[2] + p1[2];
    u[x] = static_cast<std::int16_t>((kRU * r + kGU * g + kBU * b + (1 << (kPairShift - 1))) >> kPairShift);
    v[x] = static_cast<std::int16_t>((kRV * r + kGV * g + kBV * b + (1 << (kPairShift - 1))) >> kPairShift);
  }
}

inline std::uint8_t ChromaByte(std::int32_t sum) {
  return static_cast<std::uint8_t>(std::clamp((sum + kCOffset) >> (kPairBits + kTapShift), 0, 255));
}

void FilterColumns(const std::int16_t* const rows[8], int from, int pairs, std::uint8_t* out) {
  for (int x = from; x < pairs; ++x) {
    std::int32_t sum = 0;
    for (int k = 0; k < 8; ++k) sum += kTaps[k] * rows[k][x];
    out[x] = ChromaByte(sum);
  }
}

#ifdef RGBYUV_X86
#define RGBYUV_AVX2 __attribute__((target("avx2"))) inline

// Per pixel (R, G) . (c0, c1) + (B, A) . (c2, 0) of eight RGBA pixels given as 16-bit channels
// the way unpacking within 128-bit lanes gives them (lo: pixels 0, 1 | 4, 5, hi: 2, 3 | 6, 7):
// pixels 0-3 | 4-7.
RGBYUV_AVX2 __m256i PixelDots(__m256i lo, __m256i hi, __m256i c) {
  return _mm256_hadd_epi32(_mm256_madd_epi16(lo, c), _mm256_madd_epi16(hi, c));  // pixels 0-3 | 4-7
}

RGBYUV_AVX2 __m256i Load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

RGBYUV_AVX2 __m256i Coefficients(int c0, int c1, int c2) {
  return _mm256_set1_epi64x(static_cast<long long>(static_cast<std::uint16_t>(c2)) << 32 |
                            static_cast<long long>(static_cast<std::uint16_t>(c1)) << 16 |
                            static_cast<std::uint16_t>(c0));
}

// Luma of 16 RGBA pixels a time; returns how many were done.
RGBYUV_AVX2 int LumaAvx2(const std::uint8_t* row, int width, std::uint8_t* y) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cy = Coefficients(kRY, kGY, kBY);
  const __m256i offset = _mm256_set1_epi32(kYOffset);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x));
    const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x + 32));
    __m256i s0 = PixelDots(_mm256_unpacklo_epi8(p0, zero), _mm256_unpackhi_epi8(p0, zero), cy);  // 0-3 | 4-7
    __m256i s1 = PixelDots(_mm256_unpacklo_epi8(p1, zero), _mm256_unpackhi_epi8(p1, zero), cy);  // 8-11 | 12-15
    s0 = _mm256_srai_epi32(_mm256_add_epi32(s0, offset), 15);
    s1 = _mm256_srai_epi32(_mm256_add_epi32(s1, offset), 15);
    // Bytes: dwords 0, 1 hold pixels 0-3, 8-11 and dwords 4, 5 pixels 4-7, 12-15.
    const __m256i w = _mm256_packs_epi32(s0, s1);
    const __m256i bytes = _mm256_packus_epi16(w, w);
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm256_castsi256_si128(ordered));
  }
  return x;
}

// U and V of 8 RGBA pixel pairs a time; returns how many pairs were done.
RGBYUV_AVX2 int PairsAvx2(const std::uint8_t* row, int pairs, std::int16_t* u, std::int16_t* v) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cu = Coefficients(kRU, kGU, kBU);
  const __m256i cv = Coefficients(kRV, kGV, kBV);
  const __m256i round = _mm256_set1_epi32(1 << (kPairShift - 1));
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  int x = 0;
  for (; x + 8 <= pairs; x += 8) {
    const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 8 * x));
    const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 8 * x + 32));
    const __m256i l0 = _mm256_unpacklo_epi8(p0, zero), h0 = _mm256_unpackhi_epi8(p0, zero);
    const __m256i l1 = _mm256_unpacklo_epi8(p1, zero), h1 = _mm256_unpackhi_epi8(p1, zero);
    for (int plane = 0; plane < 2; ++plane) {
      const __m256i c = plane == 0 ? cu : cv;
      // Pixel pairs added: pairs 0, 1, 4, 5 | 2, 3, 6, 7, then put in order.
      __m256i q = _mm256_hadd_epi32(PixelDots(l0, h0, c), PixelDots(l1, h1, c));
      q = _mm256_srai_epi32(_mm256_add_epi32(q, round), kPairShift);
      q = _mm256_permutevar8x32_epi32(q, order);
      const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>((plane == 0 ? u : v) + x), w);
    }
  }
  return x;
}

// Chroma bytes of 16 pairs a time: the symmetric taps' rows added first, then two of those sums
// with their two taps in each 16-bit multiply-add.
RGBYUV_AVX2 int FilterAvx2(const std::int16_t* const rows[8], int pairs, std::uint8_t* out) {
  const __m256i outer = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint16_t>(kTaps[1])) << 16 |
                                          static_cast<std::uint16_t>(kTaps[0]));
  const __m256i inner = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint16_t>(kTaps[3])) << 16 |
                                          static_cast<std::uint16_t>(kTaps[2]));
  const __m256i offset = _mm256_set1_epi32(kCOffset);
  int x = 0;
  for (; x + 16 <= pairs; x += 16) {
    const __m256i s0 = _mm256_add_epi16(Load(rows[0] + x), Load(rows[7] + x));
    const __m256i s1 = _mm256_add_epi16(Load(rows[1] + x), Load(rows[6] + x));
    const __m256i s2 = _mm256_add_epi16(Load(rows[2] + x), Load(rows[5] + x));
    const __m256i s3 = _mm256_add_epi16(Load(rows[3] + x), Load(rows[4] + x));
    // lo: pairs 0-3 | 8-11, hi: 4-7 | 12-15.
    __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(s0, s1), outer),
                                  _mm256_madd_epi16(_mm256_unpacklo_epi16(s2, s3), inner));
    __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(s0, s1), outer),
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(s2, s3), inner));
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, offset), kPairBits + kTapShift);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, offset), kPairBits + kTapShift);
    const __m256i w = _mm256_packs_epi32(lo, hi);  // 0-7 | 8-15
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
  }
  return x;
}

// FFmpeg's view of the CPU, so that a limit put on FFmpeg's instruction sets holds here too.
bool HaveAvx2() { return (av_get_cpu_flags() & AV_CPU_FLAG_AVX2) != 0; }
#endif

}  // namespace

void RgbToYuv420(const std::uint8_t* rgb, int rgbStride, int bytesPerPixel, int width, int height, int rowBegin,
                 int rowEnd, std::uint8_t* y, int yStride, std::uint8_t* u, int uStride, std::uint8_t* v,
                 int vStride) {
  if (rowBegin >= rowEnd) return;
  bool avx2 = false, avx2Filter = false;
#ifdef RGBYUV_X86
  avx2Filter = HaveAvx2();
  avx2 = bytesPerPixel == 4 && avx2Filter;
#endif
  auto rgbRow = [&](int row) { return rgb + static_cast<std::ptrdiff_t>(row) * rgbStride; };
  // One pass down the picture: each row's luma (within the range) and its pairs' chroma, kept for
  // the last eight rows computed (row r in slot r % 8).
  const int pairs = width / 2;
  std::vector<std::int16_t> ring(static_cast<std::size_t>(pairs) * 16);
  auto slotU = [&](int row) { return ring.data() + static_cast<std::size_t>(row % 8) * 2 * pairs; };
  int next = std::max(0, rowBegin - 3);
  for (int j = rowBegin / 2; j < rowEnd / 2; ++j) {
    for (; next <= std::min(height - 1, 2 * j + 4); ++next) {
      if (next >= rowBegin && next < rowEnd) {
        std::uint8_t* out = y + static_cast<std::ptrdiff_t>(next) * yStride;
        int done = 0;
#ifdef RGBYUV_X86
        if (avx2) done = LumaAvx2(rgbRow(next), width, out);
#endif
        LumaColumns(rgbRow(next), bytesPerPixel, done, width, out);
      }
      std::int16_t* pu = slotU(next);
      int done = 0;
#ifdef RGBYUV_X86
      if (avx2) done = PairsAvx2(rgbRow(next), pairs, pu, pu + pairs);
#endif
      PairColumns(rgbRow(next), bytesPerPixel, done, pairs, pu, pu + pairs);
    }
    const std::int16_t* rowsU[8];
    const std::int16_t* rowsV[8];
    for (int k = 0; k < 8; ++k) {
      rowsU[k] = slotU(std::clamp(2 * j - 3 + k, 0, height - 1));
      rowsV[k] = rowsU[k] + pairs;
    }
    std::uint8_t* outU = u + static_cast<std::ptrdiff_t>(j) * uStride;
    std::uint8_t* outV = v + static_cast<std::ptrdiff_t>(j) * vStride;
    int doneU = 0, doneV = 0;
#ifdef RGBYUV_X86
    if (avx2Filter) {
      doneU = FilterAvx2(rowsU, pairs, outU);
      doneV = FilterAvx2(rowsV, pairs, outV);
    }
#endif
    FilterColumns(rowsU, doneU, pairs, outU);
    FilterColumns(rowsV, doneV, pairs, outV);
  }
}

}  // namespace rgbyuv
