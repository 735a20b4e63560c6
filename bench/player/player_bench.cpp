// Playback speed: a generated dual-fisheye recording (3840 x 1920, 30 fps by default) played by the
// engine into a 1280 x 720 window, offscreen, once per view mode. Prints the pictures drawn per
// second from the first picture drawn to the end of the file against the recording's own rate
// (the end comes a picture's time after the last one), and the pictures lost on the way: dropped
// by the engine (a newer picture arrived before the last was drawn) or never shown by libvlc, and
// the process's CPU time per picture drawn. The machine's load average is printed before and
// after: the figures mean little on a busy machine.
// --snapshot FILE writes each mode's last picture as a binary PPM (FILE with the mode's number
// before the extension), to compare the pictures of two versions of the engine (PSNR); with
// --still 1 the camera does not turn, so every frame shows the same picture.
//   player_bench [--size WxH] [--frames N] [--window WxH] [--file recording.mp4] [--modes 0123]
//                [--snapshot out.ppm] [--still 1]
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "kavricamera/player/panovideoplayer.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "synthrec.h"

namespace {

std::mutex g_lock;
std::condition_variable g_cond;
int g_playing = 0, g_end = 0;
void OnPlaying(CPanoVideoPlayer*) {
  std::lock_guard<std::mutex> l(g_lock);
  ++g_playing;
  g_cond.notify_all();
}
void OnEnd(CPanoVideoPlayer*) {
  std::lock_guard<std::mutex> l(g_lock);
  ++g_end;
  g_cond.notify_all();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void PrintLoad(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

bool WritePpm(const std::string& path, const std::vector<std::uint8_t>& rgba, int w, int h) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) out.write(reinterpret_cast<const char*>(&rgba[i * 4]), 3);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  int width = 3840, height = 1920, frames = 90, winW = 1280, winH = 720, still = 0;
  std::string file, modes = "0123", snapshot;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size")) std::sscanf(argv[i + 1], "%dx%d", &width, &height);
    else if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--window")) std::sscanf(argv[i + 1], "%dx%d", &winW, &winH);
    else if (!std::strcmp(argv[i], "--file")) file = argv[i + 1];
    else if (!std::strcmp(argv[i], "--modes")) modes = argv[i + 1];
    else if (!std::strcmp(argv[i], "--snapshot")) snapshot = argv[i + 1];
    else if (!std::strcmp(argv[i], "--still")) still = std::atoi(argv[i + 1]);
  }
  if (!initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr)) {
    std::fprintf(stderr, "renderer resources could not be prepared\n");
    return 1;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kc_player_bench";
  std::filesystem::create_directories(dir);
  if (file.empty()) {
    const std::string name = "rec_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
                             std::to_string(frames) + (still ? "_still" : "") + ".mp4";
    file = (dir / name).string();
    if (!std::filesystem::exists(file)) {
      synthrec::RecordingOptions o;
      o.width = width;
      o.height = height;
      o.frames = frames;
      o.preset = "veryfast";
      o.crf = 20;
      if (still) o.degreesPerFrame = 0.0;
      std::string error;
      std::printf("writing %s ...\n", file.c_str());
      if (!synthrec::WriteRecording(file, o, &error)) {
        std::fprintf(stderr, "recording failed: %s\n", error.c_str());
        return 1;
      }
    }
  }
  std::printf("recording %s (%d frames at 30 fps), window %d x %d, offscreen\n", file.c_str(), frames, winW, winH);
  PrintLoad("before");
  std::printf("%-6s %10s %10s %10s %10s %12s %14s\n", "mode", "drawn", "fps", "vs 30fps", "dropped", "not shown",
              "CPU ms/drawn");
  for (char modeChar : modes) {
    const int mode = modeChar - '0';
    if (mode < 0 || mode > 3) continue;
    CPanoVideoPlayer player;
    player.SetLibVlcOptions({"--aout=dummy", "--no-video-title-show", "--quiet"});
    player.SetDiscardAudio(true);
    player.SetDrawSurface(CreateOffscreenPanoDrawSurface());
    player.SetWindowSize(winW, winH);
    player.SetViewMode(static_cast<PanoViewMode>(mode));
    player.SetPlayingCallback(&OnPlaying);
    player.SetEndReachedCallback(&OnEnd);
    {
      std::lock_guard<std::mutex> l(g_lock);
      g_playing = g_end = 0;
    }
    if (!player.OpenFile(Utf8ToWide(file))) {
      std::fprintf(stderr, "the recording did not open\n");
      return 1;
    }
    std::unique_lock<std::mutex> l(g_lock);
    g_cond.wait_for(l, std::chrono::seconds(60), [] { return g_playing > 0; });
    l.unlock();
    // The clock starts at the first picture drawn (the playing event comes before any decoding);
    // that picture is not counted.
    player.WaitForPicturesDrawn(1, 60000);
    l.lock();
    const auto start = std::chrono::steady_clock::now();
    const auto before = player.GetStats();
    const double cpuBefore = CpuSeconds();
    g_cond.wait_for(l, std::chrono::seconds(300), [] { return g_end > 0; });
    l.unlock();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    const auto after = player.GetStats();
    const double drawn = static_cast<double>(after.picturesDrawn - before.picturesDrawn);
    const double fps = drawn / seconds;
    const long notShown = static_cast<long>(frames) - static_cast<long>(after.picturesDecoded);
    std::printf("%-6d %10.0f %10.1f %9.2fx %10llu %12ld %14.1f\n", mode, drawn, fps, fps / 30.0,
                static_cast<unsigned long long>(after.picturesDropped), notShown,
                drawn > 0 ? cpu * 1000.0 / drawn : 0.0);
    if (!snapshot.empty()) {
      std::vector<std::uint8_t> rgba;
      int w = 0, h = 0;
      const std::filesystem::path base(snapshot);
      const std::string name =
          (base.parent_path() / (base.stem().string() + std::to_string(mode) + base.extension().string())).string();
      if (player.ReadWindowPixels(rgba, w, h, 60000) && WritePpm(name, rgba, w, h))
        std::printf("       last picture written to %s\n", name.c_str());
      else
        std::fprintf(stderr, "the last picture could not be read back\n");
    }
    player.Shutdown();
  }
  PrintLoad("after");
  return 0;
}
