// bench_export [FRAMES [WIDTH HEIGHT]] [--runs N] [--cache DIR] [--keep] [--ours-only [--gyro-off]]
//
// Times the stitched video export on a synthetic camera recording (default 120 frames of
// 3840 x 1920 at 30 fps with audio, gyro on) and, in the same run on the same file:
//   v360   ffmpeg -vf v360=dfisheye:equirect (200-degree lenses) with the same x264 settings,
//          the nearest public pipeline;
//   floor  ffmpeg decoding and encoding the same file with the same settings and no filter.
//   ours without the gyro: the same export with the gyro option off, for the gyro's cost.
// Prints frames per second of each, the time ratios ours/v360, ours/floor and gyro on/off, and
// peak memory (ours: this process's maximum resident set after the first export (gyro on), which
// holds nothing but the export; ffmpeg: each child's, measured on the first run, before
// this process has grown). Wall times are the best of the runs.
//
// --ours-only runs the export alone (for profiling; --gyro-off without the gyro); --keep leaves the
// outputs in place.
//
// The recording is made once per size and frame count in a child process and kept in the cache
// folder (default: <temp>/kc_bench_export_cache). HOME and XDG_DATA_HOME point into a scratch
// folder so the export's resources and lens maps never touch the real home.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "kavricamera/ffmpeg/mp4join.h"
#include "kavricamera/threadpool/exportmessages.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "synthrec.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  bool ok = false;
  double wall = 0;     // seconds
  double cpu = 0;      // seconds of user + system time
  long maxRssKb = 0;   // peak resident set
};

// Runs argv (searched in PATH) with its output discarded; wall time, CPU time and peak memory
// of the child.
Timing RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  Timing t;
  const auto start = Clock::now();
  pid_t pid = 0;
  const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) {
    std::fprintf(stderr, "bench_export: cannot run %s\n", argv[0]);
    return t;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return t;
  t.wall = Seconds(Clock::now() - start);
  t.cpu = CpuSeconds(usage);
  t.maxRssKb = usage.ru_maxrss;
  t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!t.ok) std::fprintf(stderr, "bench_export: %s failed (status %d)\n", argv[0], status);
  return t;
}

// The export the way the export job runs it (gyro on unless told), polled every 10 ms.
Timing RunOurs(const std::string& in, const std::string& out, HWND window, bool gyro = true) {
  Timing t;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  EncoderState state = EncoderIdle;
  {
    CMp4Join join;
    join.SetWindow(window, 0);
    join.SetGyroEnabled(gyro);
    const bool started = join.Start(Utf8ToWide(in), Utf8ToWide(out));
    while (started && join.GetState() == EncoderRunning) {
      WaitMessageTimeout(10);
      MSG msg;
      while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
    state = join.GetState();
  }
  t.wall = Seconds(Clock::now() - start);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  t.cpu = CpuSeconds(after) - CpuSeconds(before);
  t.maxRssKb = after.ru_maxrss;
  t.ok = state == EncoderFinished;
  MSG msg;
  while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  if (!t.ok) std::fprintf(stderr, "bench_export: our export ended in state %d\n", static_cast<int>(state));
  return t;
}

// The source's video bit rate: our encoder takes it over, so the ffmpeg runs are given it too.
long long SourceVideoBitRate(const std::string& path) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) != 0) return 0;
  long long rate = 0;
  if (avformat_find_stream_info(ctx, nullptr) >= 0) {
    const int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0) rate = ctx->streams[v]->codecpar->bit_rate;
  }
  avformat_close_input(&ctx);
  return rate;
}

std::vector<std::string> FfmpegCommand(const std::string& in, const std::string& out, const std::string& filter,
                                       long long bitRate) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in};
  if (!filter.empty()) {
    args.push_back("-vf");
    args.push_back(filter);
  }
  // The encoder settings of our export: x264 veryfast / zerolatency, a key picture every 30
  // pictures and no B-pictures, the source's bit rate, quantiser limits 2..31, 4:2:0.
  for (const char* a : {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-g", "30", "-keyint_min",
                        "30", "-bf", "0", "-x264-params", "scenecut=0", "-qmin", "2", "-qmax", "31", "-pix_fmt",
                        "yuv420p"})
    args.push_back(a);
  if (bitRate > 0) {
    args.push_back("-b:v");
    args.push_back(std::to_string(bitRate));
  }
  for (const char* a : {"-c:a", "copy"}) args.push_back(a);
  args.push_back(out);
  return args;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_export [FRAMES [WIDTH HEIGHT]] [--runs N] [--cache DIR] [--keep] [--ours-only "
               "[--gyro-off]]\n");
  return 2;
}

int Generate(const std::string& path, int frames, int width, int height) {
  av_log_set_level(AV_LOG_ERROR);
  synthrec::RecordingOptions o;
  o.width = width;
  o.height = height;
  o.frames = frames;
  o.crf = 18;
  o.preset = "veryfast";  // CABAC and P pictures, as a camera writes them
  std::string error;
  if (!synthrec::WriteRecording(path, o, &error)) {
    std::fprintf(stderr, "bench_export: cannot write the recording: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--generate") == 0)
    return Generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));

  int frames = 120, width = 3840, height = 1920, runs = 1;
  bool keep = false, oursOnly = false, gyro = true;
  fs::path cache = fs::temp_directory_path() / "kc_bench_export_cache";
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ours-only") oursOnly = true;
    else if (arg == "--gyro-off") gyro = false;
    else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--cache" && i + 1 < argc) cache = argv[++i];
    else if (arg == "--keep") keep = true;
    else if (!arg.empty() && arg[0] != '-') numbers.push_back(std::atoi(arg.c_str()));
    else return Usage();
  }
  if (numbers.size() == 1 || numbers.size() == 3) frames = numbers[0];
  if (numbers.size() == 3) width = numbers[1], height = numbers[2];
  if (numbers.size() == 2 || numbers.size() > 3) return Usage();
  if (frames < 1 || width < 16 || height < 8 || width % 2 || height % 2) return Usage();

  std::error_code ec;
  fs::create_directories(cache, ec);
  const std::string recording =
      (cache / ("rec_" + std::to_string(width) + "x" + std::to_string(height) + "_" + std::to_string(frames) + ".mp4"))
          .string();
  if (!fs::exists(recording)) {
    std::printf("Making the recording %s ...\n", recording.c_str());
    std::fflush(stdout);
    const Timing g = RunChild({fs::canonical("/proc/self/exe").string(), "--generate", recording,
                               std::to_string(frames), std::to_string(width), std::to_string(height)});
    if (!g.ok) return 1;
    std::printf("  made in %.1f s\n", g.wall);
  }

  // A scratch home: resources and the export's lens maps go there.
  const fs::path scratch = fs::temp_directory_path() / ("kc_bench_export_" + std::to_string(getpid()));
  fs::create_directories(scratch / "data", ec);
  setenv("HOME", scratch.c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  av_log_set_level(AV_LOG_ERROR);
  if (!initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr)) {
    std::fprintf(stderr, "bench_export: the renderer environment could not be set up\n");
    return 1;
  }
  HWND window = CreateWindowHandle();
  const long long bitRate = SourceVideoBitRate(recording);
  const unsigned cores = std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
  std::printf("Recording: %d x %d, %d frames, video %.1f Mbit/s; %u cores\n", width, height, frames, bitRate / 1e6,
              cores);

  const std::string outOurs = (scratch / "ours.mp4").string();
  const std::string outV360 = (scratch / "v360.mp4").string();
  const std::string outFloor = (scratch / "floor.mp4").string();
  char v360[160];
  std::snprintf(v360, sizeof v360, "v360=input=dfisheye:output=equirect:ih_fov=200:iv_fov=200:w=%d:h=%d", width,
                height);

  Timing best[4];
  long firstPeakKb[4] = {0, 0, 0, 0};
  for (int run = 0; run < runs; ++run) {
    // The ffmpeg children first: a spawned child starts from this process's peak resident set,
    // which stays small until our export has run.
    Timing t[4];
    if (oursOnly) {
      t[0] = RunOurs(recording, outOurs, window, gyro);
      if (!t[0].ok) return 1;
      std::printf("ours: %.2f s, %.2f fps, cpu %.2f s, peak %.0f MiB\n", t[0].wall, frames / t[0].wall, t[0].cpu,
                  t[0].maxRssKb / 1024.0);
      continue;
    }
    t[1] = RunChild(FfmpegCommand(recording, outV360, v360, bitRate));
    t[2] = RunChild(FfmpegCommand(recording, outFloor, "", bitRate));
    t[0] = RunOurs(recording, outOurs, window);
    t[3] = RunOurs(recording, outOurs, window, false);
    if (run == 0) firstPeakKb[0] = t[0].maxRssKb, firstPeakKb[3] = t[3].maxRssKb;
    for (int i = 0; i < 4; ++i) {
      if (!t[i].ok) return 1;
      const long rss = run == 0 ? t[i].maxRssKb : std::min(best[i].maxRssKb, t[i].maxRssKb);
      if (run == 0 || t[i].wall < best[i].wall) best[i] = t[i];
      // Ours: the first export's, the process's peak before any further export (the heap kept
      // from one export makes the next one's peak higher: about +90 MiB after three at 4K).
      best[i].maxRssKb = i == 0 || i == 3 ? firstPeakKb[i] : rss;
    }
  }

  if (oursOnly) {
    DestroyWindow(window);
    if (keep) std::printf("output kept in %s\n", scratch.c_str());
    else fs::remove_all(scratch, ec);
    return 0;
  }
  const char* names[4] = {"ours (CMp4Join, gyro on)", "ffmpeg v360 dfisheye->equirect", "floor (ffmpeg, no filter)",
                          "ours, gyro off"};
  std::printf("%-32s %8s %8s %8s %10s\n", "pipeline", "wall s", "fps", "cpu s", "peak MiB");
  for (int i = 0; i < 4; ++i)
    std::printf("%-32s %8.2f %8.2f %8.2f %10.0f\n", names[i], best[i].wall, frames / best[i].wall, best[i].cpu,
                best[i].maxRssKb / 1024.0);
  const double vsV360 = best[0].wall / best[1].wall;
  const double vsFloor = best[0].wall / best[2].wall;
  std::printf("time ratio ours/v360  %.2f  (target <= 1.00: %s)\n", vsV360, vsV360 <= 1.0 ? "met" : "missed");
  std::printf("time ratio ours/floor %.2f  (target <= 1.20: %s)\n", vsFloor, vsFloor <= 1.2 ? "met" : "missed");
  const double gyroCost = best[0].wall / best[3].wall;
  std::printf("time ratio gyro on/off %.2f  (target <= 1.05: %s; cpu %.2f)\n", gyroCost,
              gyroCost <= 1.05 ? "met" : "missed", best[0].cpu / best[3].cpu);
  std::printf("our peak memory %.0f MiB (this process; target <= 500: %s)\n", best[0].maxRssKb / 1024.0,
              best[0].maxRssKb <= 500 * 1024 ? "met" : "missed");

  DestroyWindow(window);
  if (keep) std::printf("outputs kept in %s\n", scratch.c_str());
  else fs::remove_all(scratch, ec);
  return 0;
}
