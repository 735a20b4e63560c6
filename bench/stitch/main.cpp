// bench_stitch [W H [FRAMES]]: the video export's stitch of one picture, stage by stage, on the
// current GL (here: llvmpipe). A synthetic dual-fisheye frame (default 3840 x 1920) is uploaded as
// a luma plane and a chroma plane (U and V interleaved here) and stitched in display mode 0x14 with a gyro turn that changes every picture,
// into an RGBA render texture that is read back, as the stitcher does. Prints, per stage, the
// median wall time and the median CPU time of the whole process (every rasteriser thread counted)
// over FRAMES pictures (default 20). CPU time is the steadier figure on a shared machine.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "kavricamera/veltlib/glheaders.h"
#include "kavricamera/veltlib/glrendertexture.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "kavricamera/veltlib/veltglrendererimpl.h"
#include "kavricamera/veltlib/wglcontext.h"
#include "synthcam/synthcam.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Stage {
  const char* name;
  std::vector<double> wall = {}, cpu = {};
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Full-range BT.601 planes of an RGB image, as the transcoder hands them to the stitcher.
std::vector<std::uint8_t> ToYuv420(const synthcam::Image& img) {
  const int w = img.width, h = img.height;
  std::vector<std::uint8_t> out(static_cast<size_t>(w) * h * 3 / 2);
  std::uint8_t* y = out.data();
  std::uint8_t* u = y + static_cast<size_t>(w) * h;
  std::uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
  auto clamp8 = [](double x) { return static_cast<std::uint8_t>(std::lround(std::clamp(x, 0.0, 255.0))); };
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const std::uint8_t* p = img.pixel(i, j);
      y[static_cast<size_t>(j) * w + i] = clamp8(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
    }
  for (int j = 0; j < h / 2; ++j)
    for (int i = 0; i < w / 2; ++i) {
      double r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; ++k) {
        const std::uint8_t* p = img.pixel(2 * i + (k & 1), 2 * j + (k >> 1));
        r += p[0] / 4.0, g += p[1] / 4.0, b += p[2] / 4.0;
      }
      u[static_cast<size_t>(j) * (w / 2) + i] = clamp8(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
      v[static_cast<size_t>(j) * (w / 2) + i] = clamp8(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
    }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc >= 3 ? std::atoi(argv[1]) : 3840;
  const int height = argc >= 3 ? std::atoi(argv[2]) : 1920;
  const int frames = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 20;
  if (width < 16 || height < 8 || width % 2 || height % 2) {
    std::fprintf(stderr, "usage: bench_stitch [W H [FRAMES]]\n");
    return 2;
  }

  WGLContext context(nullptr, nullptr, width, height);
  if (!context.isValid() || !context.makeCurrent()) {
    std::fprintf(stderr, "bench_stitch: no OpenGL context\n");
    return 1;
  }
  const std::string lutDir =
      (std::filesystem::temp_directory_path() / ("kc_bench_stitch_" + std::to_string(getpid()))).string();
  if (!synthcam::WriteLutFolder(lutDir, 361, 181)) return 1;
  const std::vector<std::uint8_t> yuv = ToYuv420(synthcam::RenderDualFisheye(width, height));

  // Luma, and U and V in one two-channel plane, as the stitcher uploads them.
  GLuint planes[2];
  glGenTextures(2, planes);
  for (int i = 0; i < 2; ++i) {
    glBindTexture(GL_TEXTURE_2D, planes[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, i ? GL_RG8 : GL_R8, i ? width / 2 : width, i ? height / 2 : height, 0,
                 i ? GL_RG : GL_RED, GL_UNSIGNED_BYTE, nullptr);
  }
  std::vector<std::uint8_t> chroma(static_cast<size_t>(width / 2) * (height / 2) * 2);
  std::vector<std::uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  {
    VeltGLRenderer renderer(lutDir.c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f);
    const float flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
    renderer.setTextureMatrix(flip);
    // Cleared by the renderer after its small passes, as the stitcher has it.
    const float cyan[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    renderer.getImpl()->setClearColour(cyan);
    GLRenderTexture target(width, height);
    Stage stages[4] = {{"upload Y, UV"}, {"draw 0x14 (gyro)"}, {"read back RGBA"}, {"(vertices only)"}};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int f = -1; f < frames; ++f) {  // picture -1 builds the program and the vertex arrays
      auto t0 = Clock::now();
      double c0 = CpuMs();
      const std::uint8_t* p[3] = {yuv.data(), yuv.data() + static_cast<size_t>(width) * height,
                                  yuv.data() + static_cast<size_t>(width) * height * 5 / 4};
      for (size_t i = 0; i < chroma.size() / 2; ++i) {
        chroma[2 * i] = p[1][i];
        chroma[2 * i + 1] = p[2][i];
      }
      glBindTexture(GL_TEXTURE_2D, planes[0]);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, p[0]);
      glBindTexture(GL_TEXTURE_2D, planes[1]);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width / 2, height / 2, GL_RG, GL_UNSIGNED_BYTE, chroma.data());
      glFinish();
      auto t1 = Clock::now();
      double c1 = CpuMs();
      target.bind();
      const synthcam::Matrix3 g = synthcam::RotationAboutAxis({0.3, 1.0, 0.2}, 0.02 * f);
      float gyro[9];
      for (int i = 0; i < 9; ++i) gyro[i] = static_cast<float>(g[i]);
      renderer.setGyroMatrix(gyro, 3);
      renderer.setFlipY(true);
      renderer.drawPackedYUVTextures(0x14, 0, 0, width, height, GL_TEXTURE_2D, planes[0], planes[1]);
      renderer.setFlipY(false);
      glFinish();
      auto t2 = Clock::now();
      double c2 = CpuMs();
      glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
      target.unbind();
      auto t3 = Clock::now();
      double c3 = CpuMs();
      // The same draw with the rasteriser off: the vertex work alone (part of the draw above).
      glEnable(GL_RASTERIZER_DISCARD);
      renderer.drawPackedYUVTextures(0x14, 0, 0, width, height, GL_TEXTURE_2D, planes[0], planes[1]);
      glFinish();
      glDisable(GL_RASTERIZER_DISCARD);
      auto t4 = Clock::now();
      double c4 = CpuMs();
      if (f < 0) continue;
      const Clock::time_point t[5] = {t0, t1, t2, t3, t4};
      const double c[5] = {c0, c1, c2, c3, c4};
      for (int s = 0; s < 4; ++s) {
        stages[s].wall.push_back(std::chrono::duration<double, std::milli>(t[s + 1] - t[s]).count());
        stages[s].cpu.push_back(c[s + 1] - c[s]);
      }
    }
    std::printf("stitch of a %d x %d picture, medians of %d pictures\n", width, height, frames);
    std::printf("%-20s %10s %10s\n", "stage", "wall ms", "cpu ms");
    double wall = 0, cpu = 0;
    for (int s = 0; s < 3; ++s) {
      std::printf("%-20s %10.1f %10.1f\n", stages[s].name, Median(stages[s].wall), Median(stages[s].cpu));
      wall += Median(stages[s].wall);
      cpu += Median(stages[s].cpu);
    }
    std::printf("%-20s %10.1f %10.1f\n", "sum", wall, cpu);
    std::printf("%-20s %10.1f %10.1f\n", stages[3].name, Median(stages[3].wall), Median(stages[3].cpu));
    unsigned sum = 0;
    for (size_t i = 0; i < rgba.size(); i += 4099) sum += rgba[i];
    std::printf("(check %u)\n", sum);
  }
  glDeleteTextures(2, planes);
  std::error_code ec;
  std::filesystem::remove_all(lutDir, ec);
  return 0;
}
