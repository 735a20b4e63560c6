// Helpers shared by the tests. Every test executable runs with HOME, XDG_DATA_HOME, XDG_STATE_HOME and
// XDG_RUNTIME_DIR pointed at a fresh temporary folder (see testmain.cpp), so no test touches the
// real home; the folder is removed when the executable ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kctest {

// A fresh folder under the test's temporary home, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::wstring wstr() const;
  // path() / name
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The temporary home of this test executable.
std::filesystem::path TestHome();
// The source and build trees (from the environment ctest sets; else found from this file).
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& p);
bool WriteFileBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);

// Names in folder that a writer's temporary file carries (".kc-..."): what a failed or finished
// write must not leave behind.
std::vector<std::string> TempFilesIn(const std::filesystem::path& folder);

// Runs a shell command, returns its exit status and fills output with its standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);

// While alive, the calling thread, and the threads it starts meanwhile, are held to file
// permissions as any user is: the capabilities that let root read, search and write past them
// are dropped from the thread's effective set, and given back by the destructor. A file or
// folder with chmod 0 is then unreadable to the tests even when they run as root.
class FilePermissionsEnforced {
 public:
  FilePermissionsEnforced();
  ~FilePermissionsEnforced();
  FilePermissionsEnforced(const FilePermissionsEnforced&) = delete;
  FilePermissionsEnforced& operator=(const FilePermissionsEnforced&) = delete;
  // False when the capabilities could not be changed (the permissions may then not hold).
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  unsigned saved_[2] = {0, 0};
};

}  // namespace kctest
