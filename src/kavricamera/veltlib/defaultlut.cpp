#include "kavricamera/veltlib/defaultlut.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "kavricamera/veltlib/rendererenv.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/trace.h"

// Generated at build time (see this folder's CMakeLists.txt).
void registerDefaultLUTResources();

namespace {

constexpr const char* kPlaneFiles[8] = {"l_x_int.png", "l_x_min.png", "l_y_int.png", "l_y_min.png",
                                        "r_x_int.png", "r_x_min.png", "r_y_int.png", "r_y_min.png"};
constexpr int kFirstResource = 300;

bool WriteThroughTemp(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const std::string temp = path + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

}  // namespace

bool installDefaultLUT() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  static std::once_flag registered;
  std::call_once(registered, registerDefaultLUTResources);

  const std::wstring folder = prepareDefaultLUTDir();
  if (folder.empty()) {
    platform::Trace("default lens maps: no defaultlut folder");
    return false;
  }
  const std::string dir = platform::NativePath(folder);
  int present = 0;
  for (const char* name : kPlaneFiles)
    if (std::filesystem::exists(platform::PathJoin(dir, name))) ++present;
  if (present == 8) return true;
  if (present > 0) {
    platform::Trace("default lens maps: %s holds %d of the eight planes; left alone", dir.c_str(), present);
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    const platform::ResourceData data = platform::FindResourceData(kFirstResource + i, "LUT");
    const std::string path = platform::PathJoin(dir, kPlaneFiles[i]);
    if (!data || !WriteThroughTemp(path, data.data, data.size)) {
      platform::Trace("default lens maps: cannot write %s", path.c_str());
      // Leave no partial set behind, so that a later call tries again.
      for (int j = 0; j < i; ++j) std::remove(platform::PathJoin(dir, kPlaneFiles[j]).c_str());
      return false;
    }
  }
  return true;
}

std::wstring prepareDefaultLUTDirWithMaps() { return installDefaultLUT() ? prepareDefaultLUTDir() : std::wstring(); }
