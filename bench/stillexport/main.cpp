// bench_stillexport [W H [RUNS]] [--still FILE] [--out FILE] [--batch N]
//
// Times VeltGLRenderer::exportStitchedJPEG on a synthetic camera still (default 6912 x 3456 at
// quality 95 with its own lens maps, gyro off) against the floor of that work, and measures the
// peak memory of both. The floor is the least any stitcher of this still must do: decode the
// whole source JPEG into memory (RGBA, one buffer holding the picture, as a stitcher needs the
// whole source before it can draw any output row), then encode a JPEG of the same size from it
// at the export's quality (100). It is decode + encode of the same picture, on one thread.
//
// Each measurement runs in a child process of its own (this program with --child), so each
// peak resident set is that run's alone; the runs alternate export / floor so that both meet the
// same load. Before its timed export the export child makes and drops one small GL context, as
// any export after the first in the application finds the GL driver loaded. Prints best and
// median wall times, the ratio of the best times, and each side's largest peak resident set.
//
// Then a batch: N copies of the still (default 10, as a camera's photos of one outing) go through
// the export queue's job (CExportCodecPoolJob on an export pool of one worker) in one process,
// against the floor of the same N stills decoded and encoded one after the other in one process;
// the two alternate RUNS times. The floor keeps its picture buffer from one still to the next, as
// the export keeps its source texture. Prints each side's time for the whole batch and a still, the
// ratio, and each side's peak resident set. Where libjpeg-turbo's tools are installed, the same
// stills also go through djpeg | cjpeg -quality 100 one after the other (the floor as anyone would
// measure it with the tools at hand: the two processes run at once), and the ratio to it. Also the wall time of each single-still child from
// start to end (dynamic linking, GL start and shader compile included) against the floor child's.
//
// --still FILE   keeps the synthetic still in FILE (made when missing, reused when present)
// --out FILE     keeps the last export's output in FILE (to compare pictures between builds)
// --batch N      stills in the batch (0: no batch)
// --child export|export-gyro|floor RES SRC DEST [N]   one measured child (also for profiling: N
//                runs); export-gyro exports with the gyro option on (a still with a gyro block
//                then takes a second pass)
// --child batch|batch-floor|batch-tools RES SRCDIR DESTDIR   one batch child: every .jpg of
//                SRCDIR through the export job (batch), decoded and encoded (batch-floor) or through
//                djpeg | cjpeg (batch-tools) into DESTDIR
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "kavricamera/exportcodec/exportcodecpooljob.h"
#include "kavricamera/threadpool/exportmessages.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "kavricamera/veltlib/wglcontext.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "synthstill.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The picture buffer of the floor, kept from one still to the next of a batch (as the export keeps
// its source texture): a still of the same size takes no fresh pages.
struct PictureBuffer {
  std::unique_ptr<unsigned char[]> bytes;
  size_t size = 0;
};

// The floor: the whole source decoded into one RGBA buffer, then encoded from it at quality 100.
bool DecodeEncode(const std::string& src, const std::string& dest, PictureBuffer* kept = nullptr) {
  std::FILE* in = std::fopen(src.c_str(), "rb");
  if (!in) return false;
  jpeg_decompress_struct d{};
  jpeg_error_mgr de{};
  d.err = jpeg_std_error(&de);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, in);
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  const size_t width = d.output_width, height = d.output_height, stride = width * 4;
  // Left uninitialised: the decode writes every byte (zeroing it first is no part of the floor).
  PictureBuffer own;
  PictureBuffer& buffer = kept ? *kept : own;
  if (buffer.size != stride * height) {
    buffer.bytes.reset();
    buffer.bytes.reset(new unsigned char[stride * height]);
    buffer.size = stride * height;
  }
  unsigned char* const picture = buffer.bytes.get();
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = picture + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(in);

  std::FILE* out = std::fopen(dest.c_str(), "wb");
  if (!out) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr ce{};
  c.err = jpeg_std_error(&ce);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = picture + stride * c.next_scanline;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(out) == 0;
}

// One measured child: prints one "ms <time>" line per run.
int RunChild(const std::string& what, const std::string& res, const std::string& src, const std::string& dest,
             int runs) {
  const bool gyro = what == "export-gyro";
  const bool isExport = what == "export" || gyro;
  if (isExport) {
    if (!initRendererEnvironment(res.c_str(), nullptr)) return 1;
    WGLContext warm(nullptr, getRendererInstance(), 16, 16);
    warm.releaseGLObjects();
  } else if (what != "floor") {
    return 2;
  }
  for (int i = 0; i < runs; ++i) {
    std::filesystem::remove(dest);
    const auto t0 = Clock::now();
    const bool ok = isExport ? VeltGLRenderer::exportStitchedJPEG(dest.c_str(), src.c_str(), 0, gyro, nullptr)
                             : DecodeEncode(src, dest);
    const double ms = Ms(Clock::now() - t0);
    if (!ok) {
      std::fprintf(stderr, "%s failed\n", what.c_str());
      return 1;
    }
    std::printf("ms %.3f\n", ms);
    std::fflush(stdout);
  }
  return 0;
}

// The .jpg files of a folder, sorted.
std::vector<std::string> StillsIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".jpg") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

class BatchOwner : public IExportJobOwner, public ExportPoolCallBack {
 public:
  BatchOwner() : m_window(CreateWindowHandle()) {}
  ~BatchOwner() { DestroyWindow(m_window); }
  HWND GetExportWindow() const override { return m_window; }
  bool IsGyroCalibrationChecked() const override { return false; }

 private:
  HWND m_window;
};

// libjpeg-turbo's own tools, as anyone would decode and encode a still again:
// djpeg SRC | cjpeg -quality 100 -outfile DEST (the two run at once, as a shell pipe runs them).
// False when either cannot be started or fails.
bool RunTools(const std::string& src, const std::string& dest) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::string djpeg = "djpeg", cjpeg = "cjpeg", quality = "-quality", hundred = "100", outfile = "-outfile";
  std::string in = src, out = dest;
  char* decodeArgs[] = {djpeg.data(), in.data(), nullptr};
  char* encodeArgs[] = {cjpeg.data(), quality.data(), hundred.data(), outfile.data(), out.data(), nullptr};
  posix_spawn_file_actions_t decodeActions, encodeActions;
  posix_spawn_file_actions_init(&decodeActions);
  posix_spawn_file_actions_adddup2(&decodeActions, fds[1], 1);
  posix_spawn_file_actions_addclose(&decodeActions, fds[0]);
  posix_spawn_file_actions_init(&encodeActions);
  posix_spawn_file_actions_adddup2(&encodeActions, fds[0], 0);
  posix_spawn_file_actions_addclose(&encodeActions, fds[1]);
  pid_t decoder = 0, encoder = 0;
  const bool decoding = posix_spawnp(&decoder, "djpeg", &decodeActions, nullptr, decodeArgs, environ) == 0;
  const bool encoding = posix_spawnp(&encoder, "cjpeg", &encodeActions, nullptr, encodeArgs, environ) == 0;
  posix_spawn_file_actions_destroy(&decodeActions);
  posix_spawn_file_actions_destroy(&encodeActions);
  close(fds[0]);
  close(fds[1]);
  bool ok = decoding && encoding;
  for (pid_t pid : {decoding ? decoder : 0, encoding ? encoder : 0}) {
    int status = 0;
    if (pid > 0 && (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) ok = false;
  }
  return ok;
}

// True when djpeg and cjpeg can be run (package libjpeg-turbo-progs).
bool HaveTools() {
  for (const char* tool : {"djpeg", "cjpeg"}) {
    const char* path = std::getenv("PATH");
    bool found = false;
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; !found && at <= dirs.size();) {
      const size_t colon = std::min(dirs.find(':', at), dirs.size());
      const std::string candidate = dirs.substr(at, colon - at) + "/" + tool;
      found = access(candidate.c_str(), X_OK) == 0;
      at = colon + 1;
    }
    if (!found) return false;
  }
  return true;
}

// One batch child: every still of srcDir through the export job (an export pool of one worker, as
// the export queue runs them), or decoded and encoded one after the other; prints "ms <time>" for
// the whole batch.
int RunBatchChild(const std::string& what, const std::string& res, const std::string& srcDir,
                  const std::string& destDir) {
  const std::vector<std::string> stills = StillsIn(srcDir);
  if (stills.empty()) return 1;
  if (what == "batch-floor") {
    const auto t0 = Clock::now();
    PictureBuffer kept;
    for (size_t i = 0; i < stills.size(); ++i) {
      if (!DecodeEncode(stills[i], destDir + "/floor" + std::to_string(i) + ".jpg", &kept)) return 1;
    }
    std::printf("ms %.3f\n", Ms(Clock::now() - t0));
    return 0;
  }
  if (what == "batch-tools") {
    const auto t0 = Clock::now();
    for (size_t i = 0; i < stills.size(); ++i) {
      if (!RunTools(stills[i], destDir + "/tools" + std::to_string(i) + ".jpg")) return 1;
    }
    std::printf("ms %.3f\n", Ms(Clock::now() - t0));
    return 0;
  }
  if (what != "batch") return 2;
  if (!initRendererEnvironment(res.c_str(), nullptr) || !installDefaultLUT()) return 1;
  BatchOwner owner;
  ExportThreadPool pool(&owner, 100);
  pool.Start(0, 1);
  const auto t0 = Clock::now();
  int pending = 0, failed = 0;
  for (size_t i = 0; i < stills.size(); ++i) {
    const std::string& still = stills[i];
    const size_t slash = still.find_last_of('/');
    _tagExportCodecingItemInfo record;
    record.fileInfo.folder = Utf8ToWide(still.substr(0, slash + 1));
    record.fileInfo.fileName = Utf8ToWide(still.substr(slash + 1));
    record.fileInfo.exportName = Utf8ToWide("pano" + std::to_string(i) + ".jpg");
    record.outputFolder = Utf8ToWide(destDir + "/");
    record.state = ExportItemStateQueuing;
    record.recordId = static_cast<int>(i) + 1;
    if (!pool.SubmitJob(new CExportCodecPoolJob(record, &owner, FALSE), nullptr, INFINITE)) return 1;
    ++pending;
  }
  while (pending > 0) {
    WaitMessageTimeout(100);
    MSG msg;
    while (PeekMessage(&msg, owner.GetExportWindow(), 0, 0, PM_REMOVE)) {
      if ((msg.message == WM_EXPORT_PROGRESS && msg.lParam == 10000) || msg.message == WM_EXPORT_JOB_FAILED) {
        --pending;
        if (msg.message == WM_EXPORT_JOB_FAILED) ++failed;
      }
      DispatchMessage(&msg);
    }
  }
  const double ms = Ms(Clock::now() - t0);
  pool.Stop();
  pool.Wait(INFINITE);
  if (failed > 0) {
    std::fprintf(stderr, "%d of %zu stills failed\n", failed, stills.size());
    return 1;
  }
  std::printf("ms %.3f\n", ms);
  return 0;
}

struct ChildResult {
  bool ok = false;
  double ms = 0;
  double cpuSeconds = 0;  // the whole child's user + system time
  double wallMs = 0;      // the whole child's, from its start to its end
  long maxRssKb = 0;
};

ChildResult Spawn(const char* self, const std::vector<std::string>& args) {
  ChildResult result;
  std::vector<std::string> all = {self, "--child"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const auto started = Clock::now();
  const int r = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (r != 0) {
    close(fds[0]);
    return result;
  }
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  result.wallMs = Ms(Clock::now() - started);
  result.maxRssKb = usage.ru_maxrss;
  result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // The export's libraries may print lines of their own; the time is on the line that starts "ms ".
  const size_t at = text.rfind("ms ");
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos &&
              (at == 0 || text[at - 1] == '\n') && std::sscanf(text.c_str() + at, "ms %lf", &result.ms) == 1;
  return result;
}

struct Stats {
  double best = 0;
  double median = 0;
};

// The machine's load average, since the figures mean little without it on a shared machine.
void PrintLoad(const char* when) {
  double one = 0, five = 0, fifteen = 0;
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f && std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) == 3)
    std::printf("%s: %.2f %.2f %.2f (1, 5, 15 min)\n", when, one, five, fifteen);
  if (f) std::fclose(f);
  std::fflush(stdout);
}

Stats Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string stillPath, outPath;
  int batch = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--child" && i + 4 < argc && std::strncmp(argv[i + 1], "batch", 5) == 0) {
      return RunBatchChild(argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]);
    }
    if (a == "--child" && i + 4 < argc) {
      const int runs = i + 5 < argc ? std::max(1, std::atoi(argv[i + 5])) : 1;
      return RunChild(argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4], runs);
    }
    if (a == "--still" && i + 1 < argc) {
      stillPath = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      outPath = argv[++i];
    } else if (a == "--batch" && i + 1 < argc) {
      batch = std::max(0, std::atoi(argv[++i]));
    } else {
      positional.push_back(a);
    }
  }
  const int width = positional.size() >= 2 ? std::atoi(positional[0].c_str()) : 6912;
  const int height = positional.size() >= 2 ? std::atoi(positional[1].c_str()) : 3456;
  const int runs = positional.size() >= 3 ? std::max(1, std::atoi(positional[2].c_str())) : 3;

  std::string dirTemplate = (std::filesystem::temp_directory_path() / "kc-bench-still-XXXXXX").string();
  if (!mkdtemp(dirTemplate.data())) return 1;
  const std::filesystem::path dir = dirTemplate;
  const std::string res = (dir / "res").string() + "/";
  const std::string source = stillPath.empty() ? (dir / "still.jpg").string() : stillPath;
  if (!std::filesystem::exists(source)) {
    synthstill::StillOptions o;
    o.width = width;
    o.height = height;
    o.quality = 95;
    std::printf("writing a %d x %d camera still...\n", width, height);
    if (!synthstill::WriteSyntheticStill(source, o)) return 1;
  }

  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) return 1;
  self[selfLength] = '\0';

  PrintLoad("load at the start");
  std::vector<double> exportMs, floorMs, exportCpu, floorCpu, exportWall, floorWall;
  long exportRss = 0, floorRss = 0;
  const std::string pano = outPath.empty() ? (dir / "pano.jpg").string() : outPath;
  const std::string copy = (dir / "floor.jpg").string();
  for (int i = 0; i < runs; ++i) {
    const ChildResult e = Spawn(self, {"export", res, source, pano});
    const ChildResult f = Spawn(self, {"floor", res, source, copy});
    if (!e.ok || !f.ok) {
      std::fprintf(stderr, "%s failed\n", e.ok ? "floor" : "export");
      return 1;
    }
    exportMs.push_back(e.ms);
    floorMs.push_back(f.ms);
    exportCpu.push_back(e.cpuSeconds);
    floorCpu.push_back(f.cpuSeconds);
    exportWall.push_back(e.wallMs);
    floorWall.push_back(f.wallMs);
    exportRss = std::max(exportRss, e.maxRssKb);
    floorRss = std::max(floorRss, f.maxRssKb);
  }
  const Stats e = Summarise(exportMs), f = Summarise(floorMs);
  const Stats eCpu = Summarise(exportCpu), fCpu = Summarise(floorCpu);
  std::printf("floor: decode the whole source into one RGBA picture, encode it at quality 100 (one thread)\n");
  std::printf("still export %d x %d:     best %8.1f ms, median %8.1f ms, peak %6.1f MiB (%d runs)\n", width,
              height, e.best, e.median, exportRss / 1024.0, runs);
  std::printf("floor (decode + encode):    best %8.1f ms, median %8.1f ms, peak %6.1f MiB\n", f.best, f.median,
              floorRss / 1024.0);
  std::printf("ratio export / floor:       time (best) %.2f, peak memory %.2f\n", e.best / f.best,
              static_cast<double>(exportRss) / static_cast<double>(floorRss));
  // CPU seconds of each whole child (start-up included): what the work costs a loaded machine.
  std::printf("CPU per child (median):     export %.2f s, floor %.2f s, ratio %.2f\n", eCpu.median, fCpu.median,
              eCpu.median / fCpu.median);
  const Stats eWall = Summarise(exportWall), fWall = Summarise(floorWall);
  std::printf("one still, whole process:   export %.1f ms, floor %.1f ms (medians), ratio %.2f\n", eWall.median,
              fWall.median, eWall.median / fWall.median);

  if (batch > 0) {
    // The batch's sources: copies of the still under names of their own, as a camera's photos.
    const std::string sources = (dir / "batch").string(), outputs = (dir / "batch-out").string();
    std::filesystem::create_directories(sources);
    for (int i = 0; i < batch; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/still%03d.jpg", i);
      std::filesystem::copy_file(source, sources + name, std::filesystem::copy_options::overwrite_existing);
    }
    std::vector<double> batchMs, batchFloorMs, batchCpu, batchFloorCpu, toolsMs;
    long batchRss = 0, batchFloorRss = 0;
    const bool tools = HaveTools();
    std::vector<const char*> sides = {"batch", "batch-floor"};
    if (tools) sides.push_back("batch-tools");
    for (int i = 0; i < runs; ++i) {
      for (const char* what : sides) {
        std::filesystem::remove_all(outputs);
        std::filesystem::create_directories(outputs);
        const ChildResult r = Spawn(self, {what, res, sources, outputs});
        if (!r.ok) {
          std::fprintf(stderr, "%s failed\n", what);
          return 1;
        }
        if (std::strcmp(what, "batch-tools") == 0) {
          toolsMs.push_back(r.ms);
          continue;
        }
        (std::strcmp(what, "batch") == 0 ? batchMs : batchFloorMs).push_back(r.ms);
        (std::strcmp(what, "batch") == 0 ? batchCpu : batchFloorCpu).push_back(r.cpuSeconds);
        long& rss = std::strcmp(what, "batch") == 0 ? batchRss : batchFloorRss;
        rss = std::max(rss, r.maxRssKb);
      }
    }
    std::vector<double> pairRatios;
    for (size_t i = 0; i < batchMs.size(); ++i) pairRatios.push_back(batchMs[i] / batchFloorMs[i]);
    const Stats b = Summarise(batchMs), bf = Summarise(batchFloorMs), pr = Summarise(pairRatios);
    std::printf("batch of %d stills through the export job, in one process (%d runs):\n", batch, runs);
    std::printf("  export job:   best %8.1f ms (%6.1f ms a still), median %8.1f ms, peak %6.1f MiB\n", b.best,
                b.best / batch, b.median, batchRss / 1024.0);
    std::printf("  floor:        best %8.1f ms (%6.1f ms a still), median %8.1f ms, peak %6.1f MiB\n", bf.best,
                bf.best / batch, bf.median, batchFloorRss / 1024.0);
    std::printf("  ratio export / floor: time (best) %.2f, median of the pairs %.2f, worst pair %.2f; peak memory %.2f\n",
                b.best / bf.best, pr.median, *std::max_element(pairRatios.begin(), pairRatios.end()),
                static_cast<double>(batchRss) / static_cast<double>(batchFloorRss));
    if (tools) {
      std::vector<double> toolRatios;
      for (size_t i = 0; i < batchMs.size(); ++i) toolRatios.push_back(batchMs[i] / toolsMs[i]);
      const Stats t = Summarise(toolsMs), tr = Summarise(toolRatios);
      std::printf("  djpeg | cjpeg -quality 100, one still after the other:\n");
      std::printf("                best %8.1f ms (%6.1f ms a still), median %8.1f ms\n", t.best, t.best / batch,
                  t.median);
      std::printf("  ratio export / djpeg | cjpeg: time (best) %.2f, median of the pairs %.2f, worst pair %.2f\n",
                  b.best / t.best, tr.median, *std::max_element(toolRatios.begin(), toolRatios.end()));
    } else {
      std::printf("  djpeg | cjpeg left out: the tools are not installed (package libjpeg-turbo-progs)\n");
    }
    const Stats bc = Summarise(batchCpu), bfc = Summarise(batchFloorCpu);
    std::printf("  CPU per child (median): export job %.2f s, floor %.2f s, ratio %.2f\n", bc.median, bfc.median,
                bc.median / bfc.median);
  }
  PrintLoad("load at the end");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
