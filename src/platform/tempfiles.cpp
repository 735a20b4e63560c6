/*
 * Keeps a per-process, append-only journal of the temporary files in flight, and clears what the
 * journals of ended processes left behind. JournalTempFile and ForgetTempFile make the path
 * absolute and pass it to the single Journal instance. That instance opens its file lazily on the
 * first Add, holds an exclusive flock on it for the life of the process, and writes '+' records
 * (synced) or '-' records under its own mutex. RemoveLeftoverTempFiles lists the journal folder
 * and replays each unlocked journal through CleanJournal and ParseRecords. It then deletes the
 * paths still marked live that pass RemoveListed's name and file-type checks.
 */
#include "platform/tempfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "platform/folders.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace platform {

namespace {

constexpr std::size_t kMaxPathBytes = 4096;        // PATH_MAX: a longer length is a damaged record
// 4 << 20 is 4 MiB. Records past this point are not read, and the one cut at the boundary stops
// ParseRecords like any damaged record.
constexpr off_t kMaxJournalBytes = 4 << 20;         // what a start-up reads of one journal
// 64 << 10 is 64 KiB. Only Remove checks it, and it then replaces the whole file with one '+' per
// live path.
constexpr off_t kCompactAboveBytes = 64 << 10;      // rewrite a journal that grew past this
constexpr const char* kJournalSuffix = ".journal";

// Table-driven CRC-32, with the table built once on first use (static initialisation is
// thread-safe). Passing an earlier result as crc continues that sum, because the opening inversion
// undoes the closing one; RecordSum relies on this to cover op and path as one run of bytes.
std::uint32_t Crc32(const char* data, std::size_t n, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ static_cast<std::uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t RecordSum(char op, const std::string& path) {
  return Crc32(path.data(), path.size(), Crc32(&op, 1));
}

// Example: op '+' and "/tmp/.kc-x-AbCdEf" (17 bytes) give "+ ", eight lower-case hex digits, then
// " 17 /tmp/.kc-x-AbCdEf" and a newline. head needs at most 1+1+8+1+20+1 characters plus the null,
// which fits in 40.
std::string Record(char op, const std::string& path) {
  char head[40];
  std::snprintf(head, sizeof head, "%c %08x %zu ", op, static_cast<unsigned>(RecordSum(op, path)), path.size());
  return head + path + "\n";
}

// The whole records at the start of text, in order; reading stops at the first damaged one.
std::vector<std::pair<char, std::string>> ParseRecords(const std::string& text) {
  std::vector<std::pair<char, std::string>> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const char op = text[at];
    // The fixed layout is checked first: op at at, spaces at at+1 and at+10, and the eight sum
    // digits between them. The length digits start at at+11.
    if ((op != '+' && op != '-') || at + 11 > text.size() || text[at + 1] != ' ' || text[at + 10] != ' ') break;
    std::uint32_t sum = 0;
    bool hex = true;
    // Only lower-case hex is accepted, matching %08x in Record. A bad digit still shifts in v &
    // 0xF, but hex then ends the parse.
    for (std::size_t k = at + 2; k < at + 10; ++k) {
      const char c = text[k];
      const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (v < 0) hex = false;
      sum = (sum << 4) | static_cast<std::uint32_t>(v & 0xF);
    }
    if (!hex) break;
    std::size_t k = at + 11, length = 0, digits = 0;
    // At most five digits are read. With a sixth digit, k stops on it and the space test below
    // fails.
    while (k < text.size() && text[k] >= '0' && text[k] <= '9' && digits < 5) {
      length = length * 10 + static_cast<std::size_t>(text[k] - '0');
      ++k;
      ++digits;
    }
    if (digits == 0 || length == 0 || length > kMaxPathBytes || k >= text.size() || text[k] != ' ') break;
    ++k;
    // The first test compares without adding to k, so nothing can wrap. The second test requires
    // room for the newline after the path.
    if (length > text.size() - k || k + length >= text.size() || text[k + length] != '\n') break;
    std::string path = text.substr(k, length);
    // A path holding a null byte would be cut short by c_str in the system calls, so it also
    // counts as damage.
    if (path.find('\0') != std::string::npos || RecordSum(op, path) != sum) break;
    out.emplace_back(op, std::move(path));
    at = k + length + 1;
  }
  return out;
}

// A relative path only gets the working folder prepended; . and .. are not resolved. An empty
// result means getcwd failed, and the callers then give up.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return {};
  std::string out = cwd;
  if (out.empty() || out.back() != '/') out += '/';
  return out + path;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loops because write may store fewer bytes than asked. EINTR is retried; a zero or failed write
// returns false, leaving errno from the last call.
bool WriteAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// An fsync on the folder makes a created or removed name durable, not just the file's content.
// Failures are ignored.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// This process's journal.
class Journal {
 public:
  // The '+' record is written and synced before the path enters live_, so live_ never names a path
  // that is not on the disk. Only the first failure is traced, through warned_.
  bool Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    if (!EnsureOpen()) return false;
    if (!Append(Record('+', path), true)) {
      if (!warned_) platform::Trace("temporary files: the journal %s cannot be written (%s)\n", path_.c_str(),
                                    std::strerror(errno));
      warned_ = true;
      return false;
    }
    live_.insert(path);
    return true;
  }

  // Only paths that Add recorded are handled, and a forked child (owner_ differs) leaves the
  // parent's journal alone. Erasing by iterator drops a single occurrence, matching one '+'.
  void Remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    const auto it = live_.find(path);
    if (it == live_.end() || fd_ < 0 || owner_ != ::getpid()) return;
    live_.erase(it);
    if (live_.empty()) {
      // Nothing in flight: the journal starts over.
      if (::ftruncate(fd_, 0) == 0) size_ = 0;
      return;
    }
    // Rewrite writes live_ as it is after the erase, so the dropped path needs no '-' record.
    if (size_ > kCompactAboveBytes) {
      Rewrite();
      return;
    }
    // Not synced. A failure is ignored beyond Append's truncation back to the last whole record.
    Append(Record('-', path), false);
  }

  // At an orderly end: a journal that names nothing still in place is removed.
  void End() {
    std::lock_guard<std::mutex> lock(m_);
    if (fd_ < 0 || owner_ != ::getpid()) return;
    for (auto it = live_.begin(); it != live_.end();) {
      struct stat st {};
      // Only a path that surely no longer exists is dropped. Any other lstat error keeps it for
      // the next start.
      if (::lstat(it->c_str(), &st) != 0 && errno == ENOENT) it = live_.erase(it);
      else ++it;
    }
    if (!live_.empty()) return;  // the next start removes them
    ::unlink(path_.c_str());
    ::close(fd_);
    // The name was unlinked before close released the flock, so a start-up that opened it in
    // between finds st_nlink 0. With fd_ at -1, a later Add opens a fresh journal.
    fd_ = -1;
  }

 private:
  bool EnsureOpen() {
    // fd_ alone is not enough: after a fork the child inherits fd_, and only owner_ tells the two
    // processes apart.
    if (fd_ >= 0 && owner_ == ::getpid()) return true;
    if (fd_ >= 0) {
      // A forked child: its parent's journal is not its own.
      ::close(fd_);
      fd_ = -1;
      live_.clear();
    }
    const std::string folder = NativePath(TempJournalFolder());
    if (!CreateFolders(Utf8ToWide(folder))) {
      if (!warned_) platform::Trace("temporary files: the journal folder %s cannot be made\n", folder.c_str());
      warned_ = true;
      return false;
    }
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded on each call. Each of the six characters is picked from the 62 letters and digits,
    // modulo the table length without its null.
    std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    // Up to 16 names are tried. O_EXCL turns a name collision into EEXIST and another draw; any
    // other open error ends the attempts, with errno kept for the trace.
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name = folder + std::to_string(::getpid()) + "-";
      for (int k = 0; k < 6; ++k) name += kLetters[random() % (sizeof kLetters - 1)];
      name += kJournalSuffix;
      const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        break;
      }
      // A start-up that took the new file's lock first may have removed it: then take another.
      struct stat st {};
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        ::close(fd);
        continue;
      }
      // The new name is synced before any record is written, so a start-up after a crash can find
      // the journal.
      SyncFolder(folder);
      fd_ = fd;
      owner_ = ::getpid();
      path_ = name;
      size_ = 0;
      // Registered once per process. A forked child inherits both atExit_ as true and the parent's
      // atexit list.
      if (!atExit_) {
        atExit_ = true;
        std::atexit([] { Instance().End(); });
      }
      return true;
    }
    if (!warned_) platform::Trace("temporary files: no journal can be made in %s (%s)\n", folder.c_str(),
                                  std::strerror(errno));
    warned_ = true;
    return false;
  }

  // size_ marks the end of the last whole record, which is where a failure truncates back to. If
  // ftruncate fails as well, size_ follows the real file size instead; errno is saved so the
  // caller traces the write's error.
  bool Append(const std::string& record, bool sync) {
    if (!WriteAll(fd_, record) || (sync && ::fdatasync(fd_) != 0)) {
      // A record cut short would end the reading of every later one: take it back.
      const int error = errno;
      struct stat st {};
      if (::ftruncate(fd_, size_) != 0 && ::fstat(fd_, &st) == 0) size_ = st.st_size;
      errno = error;
      return false;
    }
    size_ += static_cast<off_t>(record.size());
    return true;
  }

  // size_ changes only when truncation, write and sync all succeed.
  void Rewrite() {
    std::string all;
    for (const std::string& p : live_) all += Record('+', p);
    if (::ftruncate(fd_, 0) == 0 && WriteAll(fd_, all) && ::fdatasync(fd_) == 0) size_ = static_cast<off_t>(all.size());
  }

 public:
  static Journal& Instance() {
    static auto* journal = new Journal;  // never destroyed: the atexit handler uses it
    return *journal;
  }

 private:
  std::mutex m_;
  int fd_ = -1;
  // getpid() at open time. A mismatch marks a forked child.
  pid_t owner_ = 0;
  std::string path_;
  // Bytes of whole records written since the journal was created or emptied.
  off_t size_ = 0;
  // A multiset, because the same path may be journaled again before its '-', and each Remove
  // cancels only one entry.
  std::multiset<std::string> live_;
  // Set after the first traced failure so that later ones stay silent.
  bool warned_ = false;
  bool atExit_ = false;
};

bool IsNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Removes path when it still has the form of one of our temporary files and is a regular file.
bool RemoveListed(const std::string& path) {
  // Only absolute paths whose last component has the temporary form are touched.
  if (path.empty() || path[0] != '/' || !IsTempFileName(FileNameOf(path))) {
    platform::Trace("temporary files: %s is not one of ours, left alone\n", path.c_str());
    return false;
  }
  struct stat st {};
  // lstat rather than stat, so a symbolic link at the path is left in place and not followed.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::unlink(path.c_str()) != 0) return false;
  platform::Trace("temporary files: removed %s, left by an earlier run\n", path.c_str());
  return true;
}

// The journal at name in the folder (open as dirFd): when its process has ended, removes what it
// names and then the journal. The number of files removed.
int CleanJournal(int dirFd, const std::string& folder, const char* name) {
  // With O_NOFOLLOW, a symbolic link named like a journal fails to open and is skipped.
  const int fd = ::openat(dirFd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  int removed = 0;
  struct stat opened {}, listed {};
  // A lock that cannot be taken: the process lives. A journal already unlinked, or replaced
  // under its name, was taken care of by another start.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      opened.st_nlink > 0 && ::fstatat(dirFd, name, &listed, AT_SYMLINK_NOFOLLOW) == 0 &&
      listed.st_ino == opened.st_ino && listed.st_dev == opened.st_dev) {
    std::string text;
    // Reads at most kMaxJournalBytes with pread at explicit offsets, retrying EINTR and stopping
    // early at end of file.
    text.resize(static_cast<std::size_t>(std::min<off_t>(opened.st_size, kMaxJournalBytes)));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    // Replay: each '-' cancels one earlier '+' of the same path, and a '-' with no matching '+' is
    // ignored.
    std::multiset<std::string> live;
    for (const auto& [op, path] : ParseRecords(text)) {
      if (op == '+') {
        live.insert(path);
      } else if (const auto it = live.find(path); it != live.end()) {
        live.erase(it);
      }
    }
    // The set removes each path once, even when several '+' records remain for it.
    for (const std::string& path : std::set<std::string>(live.begin(), live.end()))
      if (RemoveListed(path)) ++removed;
    // Unlinked while the lock is still held and closed afterwards, so a start that opened it
    // meanwhile sees st_nlink 0.
    if (::unlinkat(dirFd, name, 0) == 0) SyncFolder(folder);
  }
  ::close(fd);
  return removed;
}

}  // namespace

std::wstring TempJournalFolder() { return WithTrailingSeparator(PathJoin(ApplicationStateFolder(), L"tempfiles")); }

bool JournalTempFile(const std::string& path) {
  const std::string absolute = Absolute(path);
  // The limit matches kMaxPathBytes, so every journaled path parses back; a path with a null byte
  // would not.
  if (absolute.empty() || absolute.size() > kMaxPathBytes || absolute.find('\0') != std::string::npos) return false;
  return Journal::Instance().Add(absolute);
}

void ForgetTempFile(const std::string& path) {
  const std::string absolute = Absolute(path);
  // No length check is needed: a path that Add never accepted is not in live_, and Remove ignores
  // it.
  if (!absolute.empty()) Journal::Instance().Remove(absolute);
}

bool RenameTempFile(const std::string& from, const std::string& to) {
  // On failure nothing is forgotten, because from is still in flight.
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // ForgetTempFile may set errno (getcwd, write), so the value rename left is restored.
  const int error = errno;
  ForgetTempFile(from);
  errno = error;
  return true;
}

bool RemoveTempFile(const std::string& path) {
  const bool ok = ::unlink(path.c_str()) == 0;
  // Saved for the same reason as in RenameTempFile, after unlink's result.
  const int error = errno;
  ForgetTempFile(path);
  errno = error;
  return ok;
}

// Example: ".kc-save-Ab3dEf.tmp" and ".kc-save-Ab3dEf" pass. ".kc--Ab3dEf" (empty tag),
// ".kc-Save-Ab3dEf" (upper-case tag) and ".kc-save-Ab3dEf." (empty extension) do not.
bool IsTempFileName(const std::string& name) {
  if (name.compare(0, 4, ".kc-") != 0) return false;
  std::size_t at = 4;
  const std::size_t tagStart = at;
  while (at < name.size() && ((name[at] >= 'a' && name[at] <= 'z') || (name[at] >= '0' && name[at] <= '9'))) ++at;
  if (at == tagStart || at >= name.size() || name[at] != '-') return false;
  ++at;
  for (int k = 0; k < 6; ++k, ++at)
    if (at >= name.size() || !IsNameChar(name[at])) return false;
  if (at == name.size()) return true;
  if (name[at] != '.') return false;
  const std::size_t ext = ++at;
  while (at < name.size() && IsNameChar(name[at])) ++at;
  return at == name.size() && at - ext >= 1 && at - ext <= 8;
}

// Names are gathered before any journal is cleaned, because CleanJournal unlinks entries of the
// folder being read. A missing folder returns 0, and a name that is only ".journal" is skipped.
int RemoveLeftoverTempFiles() {
  const std::string folder = NativePath(TempJournalFolder());
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    const std::size_t n = std::strlen(kJournalSuffix);
    if (name.size() > n && name.compare(name.size() - n, n, kJournalSuffix) == 0) names.push_back(name);
  }
  int removed = 0;
  for (const std::string& name : names) removed += CleanJournal(::dirfd(dir), folder, name.c_str());
  ::closedir(dir);
  return removed;
}

}  // namespace platform
