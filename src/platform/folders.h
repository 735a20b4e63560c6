// Fixed folders and drives: the one table that maps the Windows folders the system names to
// Linux folders (README has the same table), and the drive list.
//
//   "C:\VELTPano\res\"  -> $XDG_DATA_HOME (default ~/.local/share) + /VELTPano/res/
//   "C:\Velt360\"       -> ~/Velt360/
//   executable's folder -> the folder of /proc/self/exe
//   application state   -> $XDG_STATE_HOME (default ~/.local/state) + /KavriCamera/ (the journal
//                          of temporary files in flight, tempfiles.h)
//   drives              -> the home folder is the system drive and the only fixed drive;
//                          removable drives are the mount points of removable block devices
//
// Every folder returned ends with exactly one '/'.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

std::wstring HomeFolder();            // $HOME, else the password database's entry
std::wstring RendererResourceFolder();  // "C:\VELTPano\res\"
std::wstring RendererTestFolder();      // "C:\VELTPano\test\" (the renderer's developer routine)
std::wstring DefaultMediaFolder();      // "C:\Velt360\"
std::wstring ApplicationStateFolder();  // $XDG_STATE_HOME/KavriCamera/: what the application keeps between runs
std::wstring ExecutablePath();          // full path of the running executable
std::wstring ExecutableFolder();

// Maps a fixed Windows folder the code names ("C:\\VELTPano\\res\\", "C:\\Velt360\\", with
// anything after it) to its Linux place; any other path comes back with slashes for backslashes.
std::wstring MapWindowsPath(const std::wstring& path);

enum class DriveType { Unknown, Removable, Fixed, Remote, CdRom, RamDisk };

struct DriveInfo {
  std::wstring root;  // with a trailing '/'
  DriveType type = DriveType::Unknown;
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;       // free on the volume
  std::uint64_t availableBytes = 0;  // free to the caller
  std::string blockDevice;           // kernel name ("sdb1") where known
};

// The drive list. Tests install a provider of their own with SetDriveProvider.
class DriveProvider {
 public:
  virtual ~DriveProvider() = default;
  // Drives in the order the system lists them (the system drive first).
  virtual std::vector<DriveInfo> Drives() = 0;
  virtual std::wstring SystemDriveRoot() = 0;
};

// The Linux provider: the home folder as the system drive, then the mount points of removable
// block devices read from the mount table, with space figures from statvfs. Both roots can be
// pointed at fake trees.
class LinuxDriveProvider : public DriveProvider {
 public:
  explicit LinuxDriveProvider(std::string mountTable = "/proc/self/mounts", std::string sysBlock = "/sys/class/block");
  std::vector<DriveInfo> Drives() override;
  std::wstring SystemDriveRoot() override;

 private:
  std::string mountTable_;
  std::string sysBlock_;
};

// Replaces the process's provider (nullptr restores the Linux one); returns the previous one.
std::shared_ptr<DriveProvider> SetDriveProvider(std::shared_ptr<DriveProvider> provider);
std::vector<DriveInfo> GetDrives();
std::wstring GetSystemDriveRoot();
// Space figures of the volume holding path; false when it cannot be read.
bool GetDiskSpace(const std::wstring& path, std::uint64_t* availableBytes, std::uint64_t* totalBytes,
                  std::uint64_t* freeBytes);

// Creates the folder and its missing parents; true when it exists afterwards.
bool CreateFolders(const std::wstring& folder);

}  // namespace platform
