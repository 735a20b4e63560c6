// kc_synthrec: writes a synthetic camera recording (docs/recording-format.md).
//   kc_synthrec out.mp4 [--size WxH] [--frames N] [--fps 30|29.97|25|N/D] [--turn DEGREES]
//                       [--lut WxH] [--crf N] [--preset NAME] [--gyro-stride BYTES]
//                       [--no-audio] [--no-lens] [--no-gyro]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "synthrec.h"

namespace {

// Prints the usage and returns exit status 2, which marks a command-line error; a failed write
// returns 1 instead.
int Usage() {
  std::fprintf(stderr,
               "usage: kc_synthrec out.mp4 [--size WxH] [--frames N] [--fps 30|29.97|25|N/D]\n"
               "                   [--turn DEGREES] [--lut WxH] [--crf N] [--preset NAME]\n"
               "                   [--gyro-stride BYTES] [--no-audio] [--no-lens] [--no-gyro]\n");
  return 2;
}

// The separator 'x' selects the "%dx%d" format and any other character selects "%d/%d". The result
// is true only when both integers are read, so "640x320" gives 640 and 320, while "640" fails.
bool Pair(const char* text, char sep, int* a, int* b) {
  return std::sscanf(text, sep == 'x' ? "%dx%d" : "%d/%d", a, b) == 2;
}

}  // namespace

int main(int argc, char** argv) {
  // An output path that starts with '-' is rejected, so an option cannot be taken as the file
  // name.
  if (argc < 2 || argv[1][0] == '-') return Usage();
  synthrec::RecordingOptions o;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // The next argument, or null at the end of the list.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Whether the option consumes the following argument; the three flags clear it so that
    // argument is parsed as an option of its own.
    bool used = true;
    if (arg == "--no-audio") o.audio = false, used = false;
    else if (arg == "--no-lens") o.lensBox = false, used = false;
    else if (arg == "--no-gyro") o.gyroBox = false, used = false;
    else if (!value) return Usage();
    else if (arg == "--size") { if (!Pair(value, 'x', &o.width, &o.height)) return Usage(); }
    else if (arg == "--lut") { if (!Pair(value, 'x', &o.lutWidth, &o.lutHeight)) return Usage(); }
    else if (arg == "--frames") o.frames = std::atoi(value);
    else if (arg == "--turn") o.degreesPerFrame = std::atof(value);
    else if (arg == "--crf") o.crf = std::atoi(value);
    else if (arg == "--preset") o.preset = value;
    else if (arg == "--gyro-stride") o.gyroStride = static_cast<std::uint32_t>(std::atoi(value));
    else if (arg == "--fps") {
      const std::string fps = value;
      // Only the exact text "29.97" maps to 30000/1001. "N/D" goes through Pair, and anything else
      // is read by atoi as N/1, so "25" gives 25/1.
      if (fps == "29.97") o.rateNum = 30000, o.rateDen = 1001;
      else if (fps.find('/') != std::string::npos) { if (!Pair(value, '/', &o.rateNum, &o.rateDen)) return Usage(); }
      else o.rateNum = std::atoi(value), o.rateDen = 1;
    } else return Usage();
    // Steps over the value just consumed.
    if (used) ++i;
  }
  // Silences FFmpeg's console logging except for errors.
  av_log_set_level(AV_LOG_ERROR);
  std::string error;
  // Values that atoi cannot read become 0, and WriteRecording's checks reject them with a reason.
  if (!synthrec::WriteRecording(argv[1], o, &error)) {
    std::fprintf(stderr, "kc_synthrec: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
