#include "kavricamera/veltlib/defaultlut.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "kavricamera/veltlib/rendererenv.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/tempfiles.h"
#include "platform/text.h"
#include "platform/trace.h"

// Generated at build time (see this folder's CMakeLists.txt).
void registerDefaultLUTResources();

namespace fs = std::filesystem;

namespace {

constexpr const char* kPlaneFiles[8] = {"l_x_int.png", "l_x_min.png", "l_y_int.png", "l_y_min.png",
                                        "r_x_int.png", "r_x_min.png", "r_y_int.png", "r_y_min.png"};
constexpr int kFirstResource = 300;

platform::ResourceData Plane(int i) { return platform::FindResourceData(kFirstResource + i, "LUT"); }

bool WriteFile(const std::string& path, const platform::ResourceData& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data, 1, data.size, f) == data.size;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// Writes one plane under a temporary name of its own and renames it into place, so that runs
// writing the same plane at once never see each other's half-written file.
bool WritePlaneInPlace(const std::string& dir, int i) {
  const std::string path = platform::PathJoin(dir, kPlaneFiles[i]);
  const std::string temp = platform::CreateTempFileBeside(path, "lut");
  const bool ok = !temp.empty() && WriteFile(temp, Plane(i)) && platform::RenameTempFile(temp, path);
  if (!ok && !temp.empty()) platform::RemoveTempFile(temp);
  return ok;
}

// Whether the file holds exactly the built-in plane i.
bool IsOurPlane(const std::string& path, int i) {
  const platform::ResourceData data = Plane(i);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<unsigned char> bytes(data.size + 1);
  const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return n == data.size && std::memcmp(bytes.data(), data.data, data.size) == 0;
}

struct FolderState {
  int present = 0;
  bool onlyOurs = true;  // every plane present is byte for byte the built-in one
};

FolderState Inspect(const std::string& dir) {
  FolderState state;
  std::error_code ec;
  for (int i = 0; i < 8; ++i) {
    const std::string path = platform::PathJoin(dir, kPlaneFiles[i]);
    if (!fs::exists(path, ec)) continue;
    ++state.present;
    if (!IsOurPlane(path, i)) state.onlyOurs = false;
  }
  return state;
}

// The whole set written into a new folder beside dir and renamed onto it, which succeeds only
// while dir is missing or empty: no run ever sees a part of this set. False when the rename
// was refused (another run or the user filled dir first) or the set could not be written.
bool InstallWholeSet(const std::string& dir) {
  std::string folder = dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.find_last_of('/');
  std::string pattern = (slash == std::string::npos ? std::string() : folder.substr(0, slash + 1)) + ".kc-lut-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  bool ok = true;
  for (int i = 0; ok && i < 8; ++i) ok = WriteFile(platform::PathJoin(pattern, kPlaneFiles[i]), Plane(i));
  std::error_code ec;
  // mkdtemp made it private; the installed folder is an ordinary one.
  if (ok) fs::permissions(pattern, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec, ec);
  if (ok) ok = std::rename(pattern.c_str(), folder.c_str()) == 0;
  if (!ok) {
    fs::remove_all(pattern, ec);
  }
  return ok;
}

}  // namespace

bool installDefaultLUT() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  static std::once_flag registered;
  std::call_once(registered, registerDefaultLUTResources);
  for (int i = 0; i < 8; ++i) {
    if (!Plane(i)) {
      platform::Trace("default lens maps: plane %d is not built in", i);
      return false;
    }
  }

  const std::wstring prepared = prepareDefaultLUTDir();
  if (prepared.empty()) {
    platform::Trace("default lens maps: no defaultlut folder");
    return false;
  }
  const std::string dir = platform::NativePath(prepared);
  FolderState state = Inspect(dir);
  if (state.present == 8) return true;
  if (state.present == 0) {
    if (InstallWholeSet(dir)) return true;
    // Another run (or the user) put something there meanwhile, or the folder holds other files:
    // look again.
    state = Inspect(dir);
    if (state.present == 8) return true;
  }
  if (state.present == 0 || state.onlyOurs) {
    // A folder holding other files only, or a set our own install left incomplete (it was
    // stopped part way): the missing planes are written one by one.
    for (int i = 0; i < 8; ++i) {
      const std::string path = platform::PathJoin(dir, kPlaneFiles[i]);
      std::error_code ec;
      if (fs::exists(path, ec)) continue;
      if (!WritePlaneInPlace(dir, i)) {
        platform::Trace("default lens maps: cannot write %s", path.c_str());
        return false;
      }
    }
    return Inspect(dir).present == 8;
  }
  platform::Trace("default lens maps: %s holds %d of the eight planes, not all of them ours; left alone", dir.c_str(),
                  state.present);
  return false;
}

std::wstring prepareDefaultLUTDirWithMaps() { return installDefaultLUT() ? prepareDefaultLUTDir() : std::wstring(); }
