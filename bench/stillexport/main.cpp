// bench_stillexport [W H [RUNS]]: times VeltGLRenderer::exportStitchedJPEG on a synthetic camera
// still (default 6912 x 3456 with its own lens maps, gyro off) and, in the same run, the floor of
// that work: libjpeg-turbo decoding the same still into RGBA rows and encoding them again at
// quality 100 into a file. Prints the best and median of each and the ratio of the best times.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "kavricamera/veltlib/rendererenv.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "synthstill.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Decode + encode at quality 100, row by row through one row buffer, as the floor of the export.
bool DecodeEncode(const std::string& src, const std::string& dest) {
  std::FILE* in = std::fopen(src.c_str(), "rb");
  std::FILE* out = std::fopen(dest.c_str(), "wb");
  if (!in || !out) {
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    return false;
  }
  jpeg_decompress_struct d{};
  jpeg_compress_struct c{};
  jpeg_error_mgr de{}, ce{};
  d.err = jpeg_std_error(&de);
  c.err = jpeg_std_error(&ce);
  jpeg_create_decompress(&d);
  jpeg_create_compress(&c);
  jpeg_stdio_src(&d, in);
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  jpeg_stdio_dest(&c, out);
  c.image_width = d.output_width;
  c.image_height = d.output_height;
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(d.output_width) * 4);
  JSAMPROW rows[1] = {row.data()};
  while (d.output_scanline < d.output_height) {
    jpeg_read_scanlines(&d, rows, 1);
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_finish_decompress(&d);
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  std::fclose(in);
  return std::fclose(out) == 0;
}

struct Stats {
  double best = 0;
  double median = 0;
};

Stats Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc >= 3 ? std::atoi(argv[1]) : 6912;
  const int height = argc >= 3 ? std::atoi(argv[2]) : 3456;
  const int runs = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 3;

  std::string dirTemplate = (std::filesystem::temp_directory_path() / "kc-bench-still-XXXXXX").string();
  if (!mkdtemp(dirTemplate.data())) return 1;
  const std::filesystem::path dir = dirTemplate;
  const std::string res = (dir / "res").string() + "/";
  if (!initRendererEnvironment(res.c_str(), nullptr)) {
    std::fprintf(stderr, "cannot set up %s\n", res.c_str());
    return 1;
  }

  synthstill::StillOptions o;
  o.width = width;
  o.height = height;
  o.quality = 95;
  const std::string source = (dir / "still.jpg").string();
  std::printf("writing a %d x %d camera still...\n", width, height);
  if (!synthstill::WriteSyntheticStill(source, o)) return 1;

  std::vector<double> exportMs, floorMs;
  for (int i = 0; i < runs; ++i) {
    const std::string dest = (dir / ("pano" + std::to_string(i) + ".jpg")).string();
    auto t0 = Clock::now();
    if (!VeltGLRenderer::exportStitchedJPEG(dest.c_str(), source.c_str(), 0, false, nullptr)) {
      std::fprintf(stderr, "export failed\n");
      return 1;
    }
    exportMs.push_back(Ms(Clock::now() - t0));
    std::filesystem::remove(dest);

    const std::string copy = (dir / ("floor" + std::to_string(i) + ".jpg")).string();
    t0 = Clock::now();
    if (!DecodeEncode(source, copy)) return 1;
    floorMs.push_back(Ms(Clock::now() - t0));
    std::filesystem::remove(copy);
  }
  const Stats e = Summarise(exportMs), f = Summarise(floorMs);
  std::printf("still export %d x %d:        best %8.1f ms, median %8.1f ms (%d runs)\n", width, height, e.best,
              e.median, runs);
  std::printf("floor (decode + encode q100): best %8.1f ms, median %8.1f ms\n", f.best, f.median);
  std::printf("ratio export / floor (best):  %.2f\n", e.best / f.best);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
