#pragma once

#include <cstdint>

namespace rgbyuv {

// Studio-range BT.601 YUV 4:2:0 from packed RGB: RGBA (4 bytes a pixel, alpha ignored) or RGB24
// (3 bytes), as swscale's bicubic RGB to YUV 4:2:0 at the same size computes it (to within one
// step, from its own rounding): luma per pixel; chroma from each pair of pixels' mean across,
// then down the picture through the 8-row cubic filter (B 0, C 0.6) of a halving, the rows
// beyond the picture's edges taken as its first or last row. Converts the rows rowBegin up to
// rowEnd (both even) of a picture of height rows; width and height even. RGBA and RGB24 of the
// same picture give the same bytes, whichever parts it is converted in. Uses AVX2 where FFmpeg's
// CPU flags (av_get_cpu_flags, which a limit set through av_force_cpu_flags lowers) have it, and
// gives the same bytes with it as without.
void RgbToYuv420(const std::uint8_t* rgb, int rgbStride, int bytesPerPixel, int width, int height, int rowBegin,
                 int rowEnd, std::uint8_t* y, int yStride, std::uint8_t* u, int uStride, std::uint8_t* v,
                 int vStride);

}  // namespace rgbyuv
