// player_view_bench [W H [FRAMES]]: the playback engine's view draw alone, on the current GL (here:
// llvmpipe). A synthetic dual-fisheye frame (default 3840 x 1920) is drawn into a 1280 x 720
// render texture in each view mode's display mode, from each source kind the renderer takes (one
// RGB texture; Y, U and V planes; Y and a packed UV plane), after an upload of the source. Prints
// the median wall and CPU time (the whole process: every rasteriser thread counted) of the upload
// and of the draw over FRAMES pictures (default 20), and the wall time of the draw's vertex work
// alone (the rasteriser off), which runs on the drawing thread. CPU time is the steadier figure on a shared
// machine. LP_NUM_THREADS sets llvmpipe's rasteriser threads.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kavricamera/veltlib/glheaders.h"
#include "kavricamera/veltlib/glrendertexture.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "kavricamera/veltlib/wglcontext.h"
#include "synthcam/synthcam.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

GLuint MakeTexture(GLint internalFormat, int w, int h) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, internalFormat == GL_RG8 ? GL_RG : GL_RED,
               GL_UNSIGNED_BYTE, nullptr);
  if (internalFormat == GL_RGB8)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc >= 3 ? std::atoi(argv[1]) : 3840;
  const int height = argc >= 3 ? std::atoi(argv[2]) : 1920;
  const int frames = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 20;
  const int viewW = 1280, viewH = 720;
  if (width < 16 || height < 8 || width % 2 || height % 2) {
    std::fprintf(stderr, "usage: player_view_bench [W H [FRAMES]]\n");
    return 2;
  }
  WGLContext context(nullptr, nullptr, viewW, viewH);
  if (!context.isValid() || !context.makeCurrent()) {
    std::fprintf(stderr, "player_view_bench: no OpenGL context\n");
    return 1;
  }
  const std::string lutDir =
      (std::filesystem::temp_directory_path() / ("kc_player_view_bench_" + std::to_string(getpid()))).string();
  if (!synthcam::WriteLutFolder(lutDir, 721, 361)) return 1;
  const synthcam::Image frame = synthcam::RenderDualFisheye(width, height);
  // The sources as libvlc hands them over: BGRA (RV32), and planar 4:2:0 (any plane contents do).
  std::vector<std::uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  std::vector<std::uint8_t> y(static_cast<size_t>(width) * height), u(y.size() / 4), v(y.size() / 4),
      uv(y.size() / 2);
  for (size_t i = 0; i < y.size(); ++i) {
    const std::uint8_t* p = &frame.rgb[i * 3];
    bgra[i * 4] = p[2], bgra[i * 4 + 1] = p[1], bgra[i * 4 + 2] = p[0], bgra[i * 4 + 3] = 255;
    y[i] = static_cast<std::uint8_t>(16 + (p[0] * 66 + p[1] * 129 + p[2] * 25) / 256);
  }
  for (size_t i = 0; i < u.size(); ++i) u[i] = v[i] = uv[2 * i] = uv[2 * i + 1] = 128;

  const GLuint rgb = MakeTexture(GL_RGB8, width, height);
  const GLuint planes[3] = {MakeTexture(GL_R8, width, height), MakeTexture(GL_R8, width / 2, height / 2),
                            MakeTexture(GL_R8, width / 2, height / 2)};
  const GLuint packed = MakeTexture(GL_RG8, width / 2, height / 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  std::printf("view draw of a %d x %d picture into %d x %d, medians of %d pictures\n", width, height, viewW, viewH,
              frames);
  std::printf("%-10s %-14s %12s %12s %12s %12s %12s\n", "mode", "source", "upload wall", "upload cpu", "draw wall",
              "draw cpu", "vertex wall");
  {
    VeltGLRenderer renderer(lutDir.c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f);
    const float flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
    renderer.setTextureMatrix(flip);
    renderer.setYUVVideoRange(true);
    GLRenderTexture target(viewW, viewH);
    const struct {
      const char* name;
      int display;
    } modes[] = {{"0 (0x41)", 0x41}, {"1 (0x14)", 0x14}, {"2 (0x43)", 0x43}, {"3 (0x42)", 0x42}};
    for (const auto& mode : modes) {
      for (int source = 0; source < 3; ++source) {
        std::vector<double> uploadWall, uploadCpu, drawWall, drawCpu, vertexWall;
        for (int f = -2; f < frames; ++f) {  // the first pictures build programs and vertex arrays
          auto t0 = Clock::now();
          double c0 = CpuMs();
          if (source == 0) {
            glBindTexture(GL_TEXTURE_2D, rgb);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
          } else {
            glBindTexture(GL_TEXTURE_2D, planes[0]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, y.data());
            if (source == 1) {
              glBindTexture(GL_TEXTURE_2D, planes[1]);
              glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width / 2, height / 2, GL_RED, GL_UNSIGNED_BYTE, u.data());
              glBindTexture(GL_TEXTURE_2D, planes[2]);
              glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width / 2, height / 2, GL_RED, GL_UNSIGNED_BYTE, v.data());
            } else {
              glBindTexture(GL_TEXTURE_2D, packed);
              glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width / 2, height / 2, GL_RG, GL_UNSIGNED_BYTE, uv.data());
            }
          }
          glBindTexture(GL_TEXTURE_2D, 0);
          glFinish();
          auto t1 = Clock::now();
          double c1 = CpuMs();
          target.bind();
          glViewport(0, 0, viewW, viewH);
          glClearColor(0, 0, 0, 0);
          glClear(GL_COLOR_BUFFER_BIT);
          if (source == 0)
            renderer.drawTexture(mode.display, 0, 0, viewW, viewH, GL_TEXTURE_2D, rgb, rgb);
          else if (source == 1)
            renderer.drawYUVTextures(mode.display, 0, 0, viewW, viewH, GL_TEXTURE_2D, planes, planes);
          else
            renderer.drawPackedYUVTextures(mode.display, 0, 0, viewW, viewH, GL_TEXTURE_2D, planes[0], packed);
          glFinish();
          target.unbind();
          auto t2 = Clock::now();
          double c2 = CpuMs();
          // The same draw with the rasteriser off: its vertex work alone, on the drawing thread.
          target.bind();
          glEnable(GL_RASTERIZER_DISCARD);
          if (source == 0)
            renderer.drawTexture(mode.display, 0, 0, viewW, viewH, GL_TEXTURE_2D, rgb, rgb);
          else if (source == 1)
            renderer.drawYUVTextures(mode.display, 0, 0, viewW, viewH, GL_TEXTURE_2D, planes, planes);
          else
            renderer.drawPackedYUVTextures(mode.display, 0, 0, viewW, viewH, GL_TEXTURE_2D, planes[0], packed);
          glFinish();
          glDisable(GL_RASTERIZER_DISCARD);
          target.unbind();
          auto t3 = Clock::now();
          if (f < 0) continue;
          vertexWall.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
          uploadWall.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
          uploadCpu.push_back(c1 - c0);
          drawWall.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
          drawCpu.push_back(c2 - c1);
        }
        static const char* const kSources[] = {"RGB (BGRA)", "Y, U, V", "Y, packed UV"};
        std::printf("%-10s %-14s %12.1f %12.1f %12.1f %12.1f %12.1f\n", mode.name, kSources[source],
                    Median(uploadWall), Median(uploadCpu), Median(drawWall), Median(drawCpu), Median(vertexWall));
      }
    }
  }
  glDeleteTextures(1, &rgb);
  glDeleteTextures(3, planes);
  glDeleteTextures(1, &packed);
  context.releaseGLObjects();
  std::error_code ec;
  std::filesystem::remove_all(lutDir, ec);
  return 0;
}
