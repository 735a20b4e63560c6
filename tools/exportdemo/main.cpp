// kc_exportdemo: exports camera files the way the export queue does, from the command line, for
// the README's first run and for trying the pipeline by hand.
//   kc_exportdemo OUTPUT_FOLDER [--gyro] SOURCE...
// Every source becomes one CExportCodecPoolJob on an export pool of one worker, as in the main
// window: a ".mp4" source becomes a stitched H.264 MP4 with the spherical-video box; a ".jpg" or
// ".jpeg" source a stitched JPEG with EXIF and GPano. Output names follow the queue's
// "<stem>_<tick><ext>" and never replace an existing file.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstring>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kavricamera/exportcodec/exportcodecpooljob.h"
#include "kavricamera/threadpool/exportmessages.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace {

class Owner : public IExportJobOwner, public ExportPoolCallBack {
 public:
  explicit Owner(bool gyro) : m_window(CreateWindowHandle()), m_gyro(gyro) {}
  ~Owner() { DestroyWindow(m_window); }
  HWND GetExportWindow() const override { return m_window; }
  bool IsGyroCalibrationChecked() const override { return m_gyro; }
  HWND window() const { return m_window; }

 private:
  HWND m_window;
  bool m_gyro;
};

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
  Owner owner(gyro);
  ExportThreadPool pool(&owner, 100);
  pool.Start(0, 1);
  std::map<int, std::string> pending;  // record id -> source
  int failures = 0;
  int nextId = 0;
  for (const std::string& source : sources) {
    const size_t slash = source.find_last_of('/');
    _tagExportCodecingItemInfo record;
    record.fileInfo.folder = Utf8ToWide(slash == std::string::npos ? "./" : source.substr(0, slash + 1));
    record.fileInfo.fileName = Utf8ToWide(slash == std::string::npos ? source : source.substr(slash + 1));
    record.outputFolder = platform::WithTrailingSeparator(Utf8ToWide(folder));
    record.state = ExportItemStateQueuing;
    record.recordId = ++nextId;
    if (CExportCodecPoolJob::RoadOf(record.fileInfo.fileName) == CExportCodecPoolJob::Road::kNone ||
        !CExportCodecPoolJob::MakeOutputName(record.fileInfo.fileName, GetTickCount(), &record.fileInfo.exportName)) {
      std::printf("%s: only .mp4, .jpg and .jpeg files are exported\n", source.c_str());
      ++failures;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the next tick for the next name
    std::printf("%s -> %s\n", source.c_str(), platform::PathJoin(folder, WideToUtf8(record.fileInfo.exportName)).c_str());
    if (!pool.SubmitJob(new CExportCodecPoolJob(record, &owner, FALSE), nullptr, INFINITE)) {
      std::printf("  the export queue refused it\n");
      ++failures;
      continue;
    }
    pending[record.recordId] = source;
  }
  std::fflush(stdout);
  std::map<int, LPARAM> shown;
  while (!pending.empty()) {
    WaitMessageTimeout(100);
    MSG msg;
    while (PeekMessage(&msg, owner.window(), 0, 0, PM_REMOVE)) {
      const int id = static_cast<int>(msg.wParam);
      const std::string& source = pending[id];
      if (msg.message == WM_EXPORT_PROGRESS && msg.lParam < 10000 && msg.lParam / 1000 != shown[id]) {
        shown[id] = msg.lParam / 1000;
        std::printf("  %s: %ld%%\n", source.c_str(), static_cast<long>(shown[id] * 10));
      } else if (msg.message == WM_EXPORT_PROGRESS && msg.lParam == 10000) {
        std::printf("  %s: Transcode Completed\n", source.c_str());
        pending.erase(id);
      } else if (msg.message == WM_EXPORT_OUTPUT_NAME) {
        std::printf("  %s: the name was taken, written as %s\n", source.c_str(),
                    WideToUtf8(reinterpret_cast<const wchar_t*>(msg.lParam)).c_str());
      } else if (msg.message == WM_EXPORT_JOB_FAILED) {
        std::printf("  %s: Transcode Failed: %s\n", source.c_str(),
                    WideToUtf8(reinterpret_cast<const wchar_t*>(msg.lParam)).c_str());
        pending.erase(id);
        ++failures;
      }
      std::fflush(stdout);
      DispatchMessage(&msg);
    }
  }
  pool.Stop();
  pool.Wait(INFINITE);
  return failures == 0 ? 0 : 1;
}
