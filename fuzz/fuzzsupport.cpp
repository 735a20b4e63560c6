/*
 * Gives each process one scratch folder, created on the first ScratchDir call through a
 * function-local static and removed recursively when that static is destroyed at exit.
 * WriteScratch writes each input to a named file there and returns its path.
 */
#include "fuzzsupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kcfuzz {

namespace {

// Prefers /dev/shm when it is a writable directory, then the system temporary directory, then
// /tmp. If mkdtemp fails, the process aborts, because no target can run without the folder.
struct Scratch {
  std::string dir;
  Scratch() {
    std::error_code ec;
    std::string base = std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path(ec).string();
    if (base.empty()) base = "/tmp";
    std::string pattern = base + "/kc-fuzz-XXXXXX";
    if (char* made = mkdtemp(pattern.data())) dir = made;
    if (dir.empty()) {
      std::fprintf(stderr, "kcfuzz: no scratch folder under %s\n", base.c_str());
      std::abort();
    }
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

const std::string& ScratchDir() {
  static Scratch scratch;
  return scratch.dir;
}

std::string WriteScratch(const char* name, const std::uint8_t* data, std::size_t n) {
  std::string path = ScratchDir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  // A zero-length input skips fwrite and leaves an empty file. A short write or a failing fclose
  // returns "".
  const bool ok = (n == 0 || std::fwrite(data, 1, n, f) == n);
  if (std::fclose(f) != 0 || !ok) return "";
  return path;
}

}  // namespace kcfuzz
