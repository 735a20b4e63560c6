/*
 * Keeps the renderer's resource folder and module instance in one process-wide record behind a
 * mutex, and derives the four lookup subfolders from it. initRendererEnvironment sets the record,
 * clears the lens-map cache, prepares the subfolders and installs any missing filter lookup images
 * from embedded resources. Until that call, the getters fall back to a default folder and the
 * instance is null. Directory and text helpers and ExportLUTFolder, a per-export folder removed on
 * destruction, complete the file.
 */
#include "kavricamera/veltlib/rendererenv.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "kavricamera/veltlib/lutcache.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/resources.h"
#include "platform/tempfiles.h"
#include "platform/text.h"
#include "platform/trace.h"

// Generated from res/ at build time (see this folder's CMakeLists.txt).
void registerFilterLookupResources();

namespace fs = std::filesystem;

namespace {

struct Environment {
  std::mutex lock;
  std::wstring folder;  // empty until first asked: then the default folder
  HINSTANCE instance = nullptr;
};

Environment& env() {
  // The record is never deleted, so its mutex stays valid for callers running late in process
  // shutdown.
  static auto* e = new Environment;  // lives until the process ends
  return *e;
}

std::wstring resourceFolder() {
  Environment& e = env();
  std::lock_guard<std::mutex> guard(e.lock);
  // The default is set on first request and stays until initRendererEnvironment replaces it; a
  // copy is returned so that callers do not hold the lock.
  if (e.folder.empty()) e.folder = platform::WithTrailingSeparator(platform::MapWindowsPath(L"C:\\VELTPano\\res\\"));
  return e.folder;
}

// An empty result is how every prepare function reports a folder that still does not exist.
std::wstring prepare(const std::wstring& folder) {
  char* path = cstringToMultiByte(folder);
  const bool ok = ensureDirectory(path);
  delete[] path;
  return ok ? folder : std::wstring();
}

// Filter lookup images, in the order they are written.
struct FilterImage {
  int resource;
  const wchar_t* name;
};
constexpr FilterImage kFilterImages[] = {
    {135, L"lookup_bresnolt.png"},        {136, L"lookup_haze_tronvik.png"}, {138, L"lookup_soft_elegance_2.png"},
    {137, L"lookup_soft_elegance_1.png"}, {134, L"lookup.png"},
};

// Writes the bytes under a temporary name of this call's own beside path and renames them into
// place, so that several first runs at once never install each other's half-written file.
bool writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const std::string temp = platform::CreateTempFileBeside(path, "png");
  FILE* file = temp.empty() ? nullptr : std::fopen(temp.c_str(), "wb");
  if (!file) {
    if (!temp.empty()) platform::RemoveTempFile(temp);
    return false;
  }
  bool ok = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0) ok = false;
  if (ok && !platform::RenameTempFile(temp, path)) ok = false;
  if (!ok) platform::RemoveTempFile(temp);
  return ok;
}

}  // namespace

bool initRendererEnvironment(const char* resourceFolder, HINSTANCE instance) {
  registerFilterLookupResources();
  {
    Environment& e = env();
    std::lock_guard<std::mutex> guard(e.lock);
    // A null argument takes the same default as resourceFolder; the trailing separator lets the
    // getters append subfolder names directly.
    const std::wstring given = resourceFolder ? Utf8ToWide(resourceFolder) : std::wstring(L"C:\\VELTPano\\res\\");
    e.folder = platform::WithTrailingSeparator(platform::MapWindowsPath(given));
    e.instance = instance;
  }
  // The lens maps kept for the previous environment go with it.
  clearLUTCache();
  // Each subfolder is still prepared after an earlier failure, because ok sits on the right of &&.
  // Only a missing filters folder stops the function, since the images need it.
  bool ok = !prepareDefaultLUTDir().empty();
  ok = !preparePictureLUTDir().empty() && ok;
  ok = !prepareVideoLUTDir().empty() && ok;
  const std::wstring filters = prepareFiltersDir();
  if (filters.empty()) return false;

  for (const FilterImage& image : kFilterImages) {
    char* converted = cstringToMultiByte(filters + image.name);
    const std::string path = converted;
    delete[] converted;
    std::error_code ec;
    // An image already on disk is kept; an error from exists counts as missing, so the image is
    // written.
    if (fs::exists(path, ec)) continue;
    const platform::ResourceData data = platform::FindResourceData(image.resource, "PNG");
    if (!data) continue;  // no such resource: nothing to write
    if (!writeWhole(path, data.data, data.size)) {
      platform::Trace("initRendererEnvironment: cannot write %s", path.c_str());
      ok = false;
    }
  }
  return ok;
}

HINSTANCE getRendererInstance() {
  Environment& e = env();
  std::lock_guard<std::mutex> guard(e.lock);
  return e.instance;
}

std::wstring getDefaultLUTDir() { return resourceFolder() + L"defaultlut/"; }
std::wstring getPictureLUTDir() { return resourceFolder() + L"tmplut_pic/"; }
std::wstring getVideoLUTDir() { return resourceFolder() + L"tmplut_vid/"; }
std::wstring getFiltersDir() { return resourceFolder() + L"filters/"; }

std::wstring prepareDefaultLUTDir() { return prepare(getDefaultLUTDir()); }
std::wstring preparePictureLUTDir() { return prepare(getPictureLUTDir()); }
std::wstring prepareVideoLUTDir() { return prepare(getVideoLUTDir()); }
std::wstring prepareFiltersDir() { return prepare(getFiltersDir()); }

bool ensureDirectory(const char* path) {
  if (!path) return false;
  createDirectoryPath(path);
  std::error_code ec;
  return fs::is_directory(path, ec);
}

int createDirectoryPath(const char* path) {
  if (!path) return 0;
  std::string copy = path;
  std::error_code ec;
  // Each separator marks a prefix to create. For "a\\b/c", "a" and "a/b" are made when missing,
  // then "a/b/c"; backslashes already passed become '/'.
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (copy[i] != '/' && copy[i] != '\\') continue;
    const std::string prefix = copy.substr(0, i);
    if (!prefix.empty() && !fs::exists(prefix, ec)) {
      if (!fs::create_directory(prefix, ec)) return -1;
    }
    copy[i] = '/';
  }
  // create_directory returns false for an existing folder, which is why ensureDirectory checks
  // is_directory instead.
  return fs::create_directory(copy, ec) ? 0 : -1;
}

char* cstringToMultiByte(const std::wstring& text) {
  // The first call measures the converted length and the second fills it; a failed or empty
  // conversion gives an empty, NUL-terminated string.
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  const int size = n > 0 ? n : 0;
  char* out = new char[size + 1]();
  if (size > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out, size, nullptr, nullptr);
  out[size] = '\0';
  return out;
}

ExportLUTFolder::ExportLUTFolder(const std::wstring& base, const char* prefix) {
  if (base.empty()) return;
  // mkdtemp replaces the six X's with a unique suffix and creates the folder; on failure m_path
  // stays empty.
  std::string pattern = platform::PathJoin(platform::NativePath(base), std::string(prefix) + "-XXXXXX");
  if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

ExportLUTFolder::~ExportLUTFolder() {
  if (m_path.empty()) return;
  // Errors from remove_all go into ec, so the destructor does not throw.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}
