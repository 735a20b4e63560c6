// Cost of the panoramic renderer on the synthetic camera: loading a lookup map (baking both
// meshes and uploading the float texture), and stitching one frame in the modes the exports use,
// each against a plain flat draw of the same viewport (the floor: one textured full-viewport
// pass). Prints times and the ratio of each stitch to the floor.
//
//   renderer_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "kavricamera/veltlib/glheaders.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "kavricamera/veltlib/wglcontext.h"
#include "synthcam/synthcam.h"

namespace {

constexpr int kOutW = 1920;
constexpr int kOutH = 960;
const float kVerticalFlip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};

struct Fixture {
  std::unique_ptr<WGLContext> context;
  std::string lutDir;
  GLuint frame = 0;
  std::unique_ptr<VeltGLRenderer> renderer;

  static Fixture& get() {
    static Fixture f;
    return f;
  }

 private:
  Fixture() {
    context = std::make_unique<WGLContext>(nullptr, nullptr, kOutW, kOutH);
    if (!context->isValid() || !context->makeCurrent()) {
      std::fprintf(stderr, "renderer_bench: no OpenGL context\n");
      std::exit(1);
    }
    lutDir = (std::filesystem::temp_directory_path() / ("kc_renderer_bench_" + std::to_string(getpid()))).string();
    synthcam::WriteLutFolder(lutDir + "/361", 361, 181);
    synthcam::WriteLutFolder(lutDir + "/1441", 1441, 721);
    const synthcam::Image img = synthcam::RenderDualFisheye(3840, 1920);
    glGenTextures(1, &frame);
    glBindTexture(GL_TEXTURE_2D, frame);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, img.width, img.height, 0, GL_RGB, GL_UNSIGNED_BYTE, img.rgb.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    renderer = std::make_unique<VeltGLRenderer>((lutDir + "/361").c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f);
    renderer->setTextureMatrix(kVerticalFlip);
    renderer->setFlipY(true);
  }
};

void BM_LoadLUT(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const std::string dir = f.lutDir + "/" + std::to_string(state.range(0));
  for (auto _ : state) {
    if (!f.renderer->loadLUT(dir.c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f)) state.SkipWithError("load failed");
    glFinish();
  }
}
BENCHMARK(BM_LoadLUT)->Arg(361)->Arg(1441)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Draw(benchmark::State& state) {
  Fixture& f = Fixture::get();
  f.renderer->loadLUT((f.lutDir + "/361").c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f);
  const int mode = static_cast<int>(state.range(0));
  const float gyro[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  f.renderer->setGyroMatrix(gyro, 3);
  f.renderer->drawTexture(mode, 0, 0, kOutW, kOutH, GL_TEXTURE_2D, f.frame, f.frame);  // builds its objects
  glFinish();
  for (auto _ : state) {
    f.renderer->drawTexture(mode, 0, 0, kOutW, kOutH, GL_TEXTURE_2D, f.frame, f.frame);
    glFinish();
  }
  state.SetLabel("display mode 0x" + [&] {
    char b[8];
    std::snprintf(b, sizeof b, "%x", mode);
    return std::string(b);
  }());
}
// 0: the floor; 0x14: the video stitcher; 0x40: the still export; 4: the gyro pass of a still.
BENCHMARK(BM_Draw)->Arg(0)->Arg(0x14)->Arg(0x40)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints each stitch mode's time as a multiple of the flat draw.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      if (name.rfind("BM_Draw/", 0) != 0) continue;
      const double t = run.GetAdjustedRealTime();
      if (name == "BM_Draw/0/iterations:5") floor_ = t;
      if (floor_ > 0) std::printf("  %s: %.2f x the flat draw\n", name.c_str(), t / floor_);
    }
  }

 private:
  double floor_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::error_code ec;
  std::filesystem::remove_all(Fixture::get().lutDir, ec);
  Fixture::get().renderer.reset();
  benchmark::Shutdown();
  return 0;
}
