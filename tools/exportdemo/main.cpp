// kc_exportdemo: exports camera files the way the export queue does, from the command line, for
// the README's first run and for trying the pipeline by hand.
//   kc_exportdemo OUTPUT_FOLDER [--gyro] SOURCE...
// A ".mp4" source becomes a stitched H.264 MP4 with the spherical-video box; a ".jpg" source a
// stitched JPEG with EXIF and GPano. Output names follow the queue's "<stem>_<tick><ext>".
extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kavricamera/exportcodec/exportcodecpooljob.h"
#include "kavricamera/ffmpeg/mp4join.h"
#include "kavricamera/threadpool/exportmessages.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace {

std::string lowerExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool exportVideo(const std::string& source, const std::string& output, bool gyro) {
  HWND window = CreateWindowHandle();
  EncoderState state;
  {
    CMp4Join join;
    join.SetWindow(window, 1);
    join.SetGyroEnabled(gyro);
    const bool started = join.Start(Utf8ToWide(source), Utf8ToWide(output));
    LPARAM shown = -1;
    while (started && join.GetState() == EncoderRunning) {
      MSG msg;
      while (PeekMessage(&msg, window, WM_EXPORT_PROGRESS, WM_EXPORT_PROGRESS, PM_REMOVE)) {
        if (msg.lParam / 1000 != shown) {
          shown = msg.lParam / 1000;
          std::printf("  %ld%%\n", static_cast<long>(shown * 10));
          std::fflush(stdout);
        }
      }
      WaitMessageTimeout(10);
    }
    state = join.GetState();
  }
  MSG msg;
  while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_EXPORT_FAILED_NOTICE)
      std::printf("  %s\n", WideToUtf8(reinterpret_cast<const wchar_t*>(msg.lParam)).c_str());
    DispatchMessage(&msg);
  }
  DestroyWindow(window);
  if (state != EncoderFinished) return false;
  if (!CExportCodecPoolJob::InjectSphericalMetadata(Utf8ToWide(output)))
    std::printf("  (the spherical-video box could not be inserted)\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kc_exportdemo OUTPUT_FOLDER [--gyro] SOURCE...\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  const std::string folder = argv[1];
  bool gyro = false;
  std::vector<std::string> sources;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gyro") == 0) gyro = true;
    else sources.push_back(argv[i]);
  }
  if (!platform::CreateFolders(Utf8ToWide(folder)) ||
      !initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr) ||
      !installDefaultLUT()) {
    std::fprintf(stderr, "kc_exportdemo: the output or resource folders could not be prepared\n");
    return 1;
  }
  int failures = 0;
  for (const std::string& source : sources) {
    const std::string ext = lowerExtension(source);
    const size_t slash = source.find_last_of('/');
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    const std::string stem = name.substr(0, name.size() - ext.size());
    const std::string output =
        platform::PathJoin(folder, stem + "_" + std::to_string(GetTickCount()) + name.substr(name.size() - ext.size()));
    std::printf("%s -> %s\n", source.c_str(), output.c_str());
    bool ok = false;
    if (ext == ".mp4") ok = exportVideo(source, output, gyro);
    else if (ext == ".jpg") ok = VeltGLRenderer::exportStitchedJPEG(output.c_str(), source.c_str(), 0, gyro, nullptr);
    else std::printf("  only .mp4 and .jpg files are exported\n");
    std::printf("  %s\n", ok ? "Transcode Completed" : "Transcode Failed");
    if (!ok) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
