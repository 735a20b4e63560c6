/*
 * Answers file-attribute, folder-listing and writability questions with POSIX calls, and makes
 * exclusive temporary files next to an output. statTarget reads a link's target through statx, and
 * isLink looks at the entry itself with fstatat. Both take a directory descriptor, so ListFolder
 * queries each entry relative to the open folder while GetFileAttributeData passes AT_FDCWD for a
 * whole path. IsFolderWritable and CreateTempFileBeside both probe by creating with O_EXCL and
 * retry only on EEXIST.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/tempfiles.h"
#include "platform/text.h"

namespace platform {

namespace {

// statx relative to dirFd (AT_FDCWD for a whole path). Fills out from the target of a link.
bool statTarget(int dirFd, const char* name, FileAttributeData* out) {
  struct statx st {};
  if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) != 0)
    return false;
  out->directory = S_ISDIR(st.stx_mode);
  out->special = !S_ISDIR(st.stx_mode) && !S_ISREG(st.stx_mode);
  out->size = st.stx_size;
  // When the file system reports no birth time, stx_mask lacks STATX_BTIME and the modification
  // time is used instead.
  out->creationTime = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
  out->timeValid = true;
  return true;
}

bool isLink(int dirFd, const char* name) {
  struct stat st {};
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

bool GetFileAttributeData(const std::wstring& path, FileAttributeData* out) {
  *out = FileAttributeData();
  const std::string native = NativePath(path);
  // The link test runs before statTarget because statTarget follows the link; a dangling link
  // fails there and the whole result is reset.
  out->symlink = isLink(AT_FDCWD, native.c_str());
  if (!statTarget(AT_FDCWD, native.c_str(), out)) {
    *out = FileAttributeData();
    return false;
  }
  return true;
}

bool ListFolder(const std::wstring& folder, std::vector<FindData>* out) {
  DIR* dir = ::opendir(NativePath(folder).c_str());
  if (!dir) return false;
  const int fd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    FindData d;
    d.name = Utf8ToWide(e->d_name);
    d.symlink = isLink(fd, e->d_name);
    // A dangling link or an entry removed since readdir is still appended, keeping its symlink
    // flag but with zero size and timeValid false.
    if (!statTarget(fd, e->d_name, &d)) {
      d.directory = false;
      d.special = false;
      d.size = 0;
      d.timeValid = false;
    }
    // Entries are appended to whatever out already holds; out is never cleared.
    out->push_back(std::move(d));
  }
  ::closedir(dir);
  return true;
}

bool IsFolderWritable(const std::wstring& folder) {
  static std::atomic<unsigned> counter{0};
  FileAttributeData data;
  if (!GetFileAttributeData(folder, &data) || !data.directory) return false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The pid keeps two processes apart and the counter keeps two calls apart, for example
    // ".kc-write-probe-4121-7"; up to 16 names are tried while each already exists.
    const std::wstring name = L".kc-write-probe-" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(counter++);
    const std::string path = NativePath(PathJoin(folder, name));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return true;
    }
    // Any error other than an existing name (for example EACCES or EROFS) answers the question as
    // not writable.
    if (errno != EEXIST) return false;
  }
  return false;
}

std::string CreateTempFileBeside(const std::string& path, const char* tag, const char* suffix) {
  const std::size_t slash = path.find_last_of('/');
  const std::string prefix =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".kc-" + (tag ? tag : "tmp") + "-";
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    // Six picks from the 62 letters and digits, so the name's length never depends on path's.
    for (int k = 0; k < 6; ++k) name += kLetters[random() % (sizeof kLetters - 1)];
    if (suffix) name += suffix;
    // Journalled before the open so that a kill between creation and use still leaves a record of
    // the file.
    JournalTempFile(name);
    // Created as any new file is (0666 less the umask), unlike mkstemp's 0600: the file becomes
    // the output under its final name.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // errno is saved before ForgetTempFile can change it, and restored so the caller sees why open
    // failed.
    const int error = errno;
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    ForgetTempFile(name);
    errno = error;
    if (error != EEXIST) return {};
  }
  // Every one of the 100 names was taken.
  errno = EEXIST;
  return {};
}

std::string FileUrl(const std::string& path) { return "file:" + path; }

}  // namespace platform
