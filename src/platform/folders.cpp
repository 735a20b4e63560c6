/*
 * Resolves the fixed folders from environment variables and the password database, maps the
 * Windows folder names the system uses onto them, and lists drives through a replaceable provider.
 * The data, state and media folders build on HomeFolder, and MapWindowsPath calls them through a
 * table of function pointers, so environment changes are seen at each call. The provider lives in
 * a leaked shared_ptr slot guarded by a leaked mutex; GetDrives and GetSystemDriveRoot copy it
 * under the lock and call it after releasing it, creating the Linux provider on first use or after
 * it was reset to null.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::wstring envFolder(const char* name) {
  const char* v = std::getenv(name);
  // Only an absolute value counts; an unset, empty or relative variable yields empty so the caller
  // falls back to its default.
  return (v && *v == '/') ? Utf8ToWide(v) : std::wstring();
}

std::mutex& providerLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<DriveProvider>& providerSlot() {
  static auto* p = new std::shared_ptr<DriveProvider>;
  return *p;
}

bool startsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
  // Compares only the first prefix.size() characters, so a longer path such as "c:\velt360\clips"
  // matches the prefix "C:\Velt360\".
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Octal escapes (\040) of the mount table.
std::string unescapeMount(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool ok = true;
      for (int k = 1; k <= 3; ++k) {
        char c = (i + k < s.size()) ? s[i + k] : 'x';
        if (c < '0' || c > '7') {
          ok = false;
          break;
        }
        v = v * 8 + (c - '0');
      }
      if (ok) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Empty when the file is missing or unreadable, which Drives treats as no flag.
std::string readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::wstring HomeFolder() {
  std::wstring home = envFolder("HOME");
  if (home.empty()) {
    // Used only when $HOME is unset or not absolute.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = Utf8ToWide(pw->pw_dir);
  }
  // Last resort when neither source gives a folder.
  if (home.empty()) home = L"/tmp";
  return WithTrailingSeparator(home);
}

std::wstring RendererResourceFolder() {
  std::wstring data = envFolder("XDG_DATA_HOME");
  if (data.empty()) data = PathJoin(HomeFolder(), L".local/share");
  return WithTrailingSeparator(PathJoin(data, L"VELTPano/res"));
}

std::wstring RendererTestFolder() {
  std::wstring data = envFolder("XDG_DATA_HOME");
  if (data.empty()) data = PathJoin(HomeFolder(), L".local/share");
  return WithTrailingSeparator(PathJoin(data, L"VELTPano/test"));
}

std::wstring ApplicationStateFolder() {
  std::wstring state = envFolder("XDG_STATE_HOME");
  if (state.empty()) state = PathJoin(HomeFolder(), L".local/state");
  return WithTrailingSeparator(PathJoin(state, L"KavriCamera"));
}

std::wstring DefaultMediaFolder() { return WithTrailingSeparator(PathJoin(HomeFolder(), L"Velt360")); }

std::wstring ExecutablePath() {
  std::error_code ec;
  // The link target of /proc/self/exe is the executable's absolute path; on error the result is
  // empty.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::wstring() : Utf8ToWide(p.string());
}

std::wstring ExecutableFolder() {
  std::wstring exe = ExecutablePath();
  size_t slash = exe.find_last_of(L'/');
  // Also reached when ExecutablePath failed and returned empty.
  if (slash == std::wstring::npos) return L"./";
  return WithTrailingSeparator(exe.substr(0, slash + 1));
}

std::wstring MapWindowsPath(const std::wstring& path) {
  struct Entry {
    const wchar_t* windows;
    std::wstring (*linux)();
  };
  static const Entry table[] = {
      {L"C:\\VELTPano\\res\\", RendererResourceFolder},
      {L"C:\\VELTPano\\test\\", RendererTestFolder},
      {L"C:\\Velt360\\", DefaultMediaFolder},
  };
  for (const auto& e : table) {
    // The rest of the path is joined as it stands: L"C:\Velt360\clips\a.mp4" joins "clips\a.mp4"
    // onto DefaultMediaFolder().
    if (startsWithNoCase(path, e.windows)) return PathJoin(e.linux(), path.substr(std::wcslen(e.windows)));
    std::wstring bare(e.windows);
    // Drops the trailing backslash so the folder named without it, "C:\Velt360", maps to the
    // folder itself.
    bare.pop_back();
    if (EqualsNoCase(path, bare)) return e.linux();
  }
  return ToSlashes(path);
}

LinuxDriveProvider::LinuxDriveProvider(std::string mountTable, std::string sysBlock)
    : mountTable_(std::move(mountTable)), sysBlock_(std::move(sysBlock)) {}

// The home folder is the system drive.
std::wstring LinuxDriveProvider::SystemDriveRoot() { return HomeFolder(); }

std::vector<DriveInfo> LinuxDriveProvider::Drives() {
  std::vector<DriveInfo> drives;
  DriveInfo home;
  home.root = HomeFolder();
  home.type = DriveType::Fixed;
  // A failed statvfs leaves the space figures at zero; the home entry is listed either way.
  GetDiskSpace(home.root, &home.availableBytes, &home.totalBytes, &home.freeBytes);
  drives.push_back(home);

  std::ifstream mounts(mountTable_);
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint;
    if (!(fields >> device >> mountPoint)) continue;
    // Only real block devices; pseudo file systems such as proc or tmpfs have no "/dev/" source.
    if (device.rfind("/dev/", 0) != 0) continue;
    // "/dev/sdb1" gives "sdb1", the name under sysBlock_ and the stored blockDevice.
    std::string name = device.substr(5);
    // A partition's removable flag sits on its disk: /sys/class/block/sdb1/../removable.
    std::string flag = readFirstLine(sysBlock_ + "/" + name + "/removable");
    if (flag.empty()) flag = readFirstLine(sysBlock_ + "/" + name + "/../removable");
    // Only the exact text "1" marks a removable device; missing or "0" skips the mount.
    if (flag != "1") continue;
    DriveInfo d;
    // The mount table escapes spaces and other characters in octal, so the mount point is decoded
    // before use.
    d.root = WithTrailingSeparator(Utf8ToWide(unescapeMount(mountPoint)));
    d.type = DriveType::Removable;
    d.blockDevice = name;
    GetDiskSpace(d.root, &d.availableBytes, &d.totalBytes, &d.freeBytes);
    drives.push_back(d);
  }
  return drives;
}

std::shared_ptr<DriveProvider> SetDriveProvider(std::shared_ptr<DriveProvider> provider) {
  std::lock_guard<std::mutex> lock(providerLock());
  // Copied before the move so the caller gets the previous provider back.
  auto old = providerSlot();
  providerSlot() = std::move(provider);
  return old;
}

static std::shared_ptr<DriveProvider> currentProvider() {
  std::lock_guard<std::mutex> lock(providerLock());
  // Lazy creation also restores the Linux provider after SetDriveProvider(nullptr).
  if (!providerSlot()) providerSlot() = std::make_shared<LinuxDriveProvider>();
  // A copy is returned, so the provider stays alive while Drives or SystemDriveRoot runs after the
  // lock is released, even if another thread replaces it.
  return providerSlot();
}

std::vector<DriveInfo> GetDrives() { return currentProvider()->Drives(); }
std::wstring GetSystemDriveRoot() { return currentProvider()->SystemDriveRoot(); }

bool GetDiskSpace(const std::wstring& path, std::uint64_t* available, std::uint64_t* total, std::uint64_t* free) {
  struct statvfs st {};
  if (::statvfs(NativePath(path).c_str(), &st) != 0) return false;
  // Block counts are in units of f_frsize; f_bsize is used only when f_frsize is 0.
  const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  // Each out-pointer may be null to skip that figure.
  if (available) *available = static_cast<std::uint64_t>(st.f_bavail) * unit;
  if (total) *total = static_cast<std::uint64_t>(st.f_blocks) * unit;
  if (free) *free = static_cast<std::uint64_t>(st.f_bfree) * unit;
  return true;
}

bool CreateFolders(const std::wstring& folder) {
  std::error_code ec;
  fs::path p(NativePath(folder));
  fs::create_directories(p, ec);
  // True also when the folder already existed; false when the path is a file or creation failed.
  return fs::is_directory(p, ec);
}

}  // namespace platform
