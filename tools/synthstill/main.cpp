// kc_synthstill: writes a synthetic camera still.
//   kc_synthstill out.jpg W H [options]
//     --scenetype N     SceneType marker (0: an already stitched still), default 1
//     --filesource N    FileSource marker (0: no lens maps appended), default 3
//     --make TEXT       EXIF Make, default VELT
//     --quality Q       JPEG quality, default 100
//     --lut W H         size of the appended lens maps, default 361 181
//     --gyro AX AY AZ DEGREES   the camera turned about an axis; the UserComment holds the gyro
//     --no-thumbnail
#include <cstdio>
#include <cstdlib>
#include <string>

#include "synthstill.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kc_synthstill out.jpg W H [--scenetype N] [--filesource N] [--make TEXT]\n"
                         "       [--quality Q] [--lut W H] [--gyro AX AY AZ DEGREES] [--no-thumbnail]\n");
    return 2;
  }
  synthstill::StillOptions o;
  const std::string out = argv[1];
  o.width = std::atoi(argv[2]);
  o.height = std::atoi(argv[3]);
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    auto need = [&](int n) {
      if (i + n >= argc) {
        std::fprintf(stderr, "kc_synthstill: %s needs %d value(s)\n", a.c_str(), n);
        std::exit(2);
      }
    };
    if (a == "--scenetype") {
      need(1);
      o.sceneType = std::atoi(argv[++i]);
    } else if (a == "--filesource") {
      need(1);
      o.fileSource = std::atoi(argv[++i]);
    } else if (a == "--make") {
      need(1);
      o.make = argv[++i];
    } else if (a == "--quality") {
      need(1);
      o.quality = std::atoi(argv[++i]);
    } else if (a == "--lut") {
      need(2);
      o.lutWidth = std::atoi(argv[++i]);
      o.lutHeight = std::atoi(argv[++i]);
    } else if (a == "--gyro") {
      need(4);
      const double ax = std::atof(argv[i + 1]), ay = std::atof(argv[i + 2]), az = std::atof(argv[i + 3]);
      const double deg = std::atof(argv[i + 4]);
      i += 4;
      o.rotation = synthcam::RotationAboutAxis({ax, ay, az}, deg * 3.14159265358979323846 / 180.0);
    } else if (a == "--no-thumbnail") {
      o.thumbnail = false;
    } else {
      std::fprintf(stderr, "kc_synthstill: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.width < 2 || o.height < 2 || o.lutWidth < 2 || o.lutHeight < 2) {
    std::fprintf(stderr, "kc_synthstill: sizes must be at least 2\n");
    return 2;
  }
  if (!synthstill::WriteSyntheticStill(out, o)) {
    std::fprintf(stderr, "kc_synthstill: could not write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
