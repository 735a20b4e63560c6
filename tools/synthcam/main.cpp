// kc_synthcam: writes the synthetic camera's media for manual checks and benchmarks.
//   kc_synthcam scene W H out.png [axis-x axis-y axis-z degrees]
//   kc_synthcam fisheye W H out.png [axis-x axis-y axis-z degrees]
//   kc_synthcam lut W H folder
//   kc_synthcam table W H out.bin [descending]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "synthcam/synthcam.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kc_synthcam scene|fisheye W H out.png [ax ay az degrees]\n"
               "       kc_synthcam lut W H folder\n"
               "       kc_synthcam table W H out.bin [descending]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string what = argv[1];
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  const std::string out = argv[4];
  if (w < 2 || h < 2) return Usage();

  synthcam::Matrix3 rotation = synthcam::Identity3();
  if ((what == "scene" || what == "fisheye") && argc >= 9) {
    rotation = synthcam::RotationAboutAxis({std::atof(argv[5]), std::atof(argv[6]), std::atof(argv[7])},
                                           std::atof(argv[8]) * 3.14159265358979323846 / 180.0);
  }
  bool ok = false;
  if (what == "scene") {
    ok = synthcam::WritePngRgb(out, synthcam::RenderScene(w, h, rotation));
  } else if (what == "fisheye") {
    ok = synthcam::WritePngRgb(out, synthcam::RenderDualFisheye(w, h, rotation));
  } else if (what == "lut") {
    ok = synthcam::WriteLutFolder(out, w, h);
  } else if (what == "table") {
    const bool descending = argc >= 6 && std::string(argv[5]) == "descending";
    ok = synthcam::WriteFile(out, synthcam::BuildEmbeddedTable(w, h, descending));
  } else {
    return Usage();
  }
  if (!ok) {
    std::fprintf(stderr, "kc_synthcam: could not write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
