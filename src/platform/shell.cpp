/*
 * Spawns the opener program on an absolute folder path and leaves a detached thread to reap the
 * child. The opener name is shared state behind g_openerLock, and ShellOpenFolder copies it under
 * the lock before spawning.
 */
#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "platform/trace.h"

extern char** environ;

namespace platform {

namespace {

std::mutex g_openerLock;
std::string g_opener = "xdg-open";

}  // namespace

std::string SetFolderOpenerProgram(std::string program) {
  std::lock_guard<std::mutex> lock(g_openerLock);
  std::string previous = g_opener;
  g_opener = program.empty() ? std::string("xdg-open") : std::move(program);
  return previous;
}

bool ShellOpenFolder(const std::wstring& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path native(NativePath(path));
  if (path.empty() || !fs::is_directory(native, ec)) return false;
  std::string folder = fs::absolute(native, ec).string();
  if (ec) return false;
  std::string program;
  {
    std::lock_guard<std::mutex> lock(g_openerLock);
    program = g_opener;
  }
  // The program name is argv[0] and the folder is its only argument; the pointers refer to the two
  // local strings, which outlive the spawn call.
  std::vector<char*> argv{program.data(), folder.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    Trace("ShellOpenFolder: cannot start %s (error %d)\n", program.c_str(), rc);
    return false;
  }
  std::thread([pid] {
    int status = 0;
    // Retries only after signal interruptions, so the finished child is reaped rather than left a
    // zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace platform
