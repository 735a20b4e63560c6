#include "kavricamera/app/crashlog.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/folders.h"
#include "platform/signalstack.h"
#include "platform/text.h"

extern char** environ;

namespace {

constexpr const char* kHelperFlag = "--kc-crash-symbolize";
constexpr int kMaxFrames = 64;
constexpr int kHelperTimeoutMs = 5000;
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// ---- state set up at installation (read by the handler only) ----
// The log's folder, open from the start; the handler creates or opens the log in it only when
// it has a record to write, so a run without a crash leaves no file.
int g_logFolderFd = -1;
char g_logName[1024];
std::string g_logPath;
char g_exePath[4096];
long g_tzOffsetSeconds = 0;
char g_terminateReason[1024];
std::atomic<long> g_crashingThread{0};

// ---- buffers the handler writes into (no allocation in the handler) ----
char g_record[64 * 1024];
char g_helperOutput[48 * 1024];
char g_argText[kMaxFrames + 3][24];
char* g_argv[kMaxFrames + 4];

// A fixed buffer with async-signal-safe appends; text beyond its end is dropped.
struct Out {
  char* buf;
  std::size_t cap;
  std::size_t len = 0;
  void Str(const char* s) {
    while (s && *s && len + 1 < cap) buf[len++] = *s++;
    buf[len] = '\0';
  }
  void Bytes(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && len + 1 < cap; ++i) buf[len++] = s[i];
    buf[len] = '\0';
  }
  void Hex(std::uint64_t v, int digits, bool lowerCase = false) {
    const char* const figures = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    char t[17];
    for (int i = digits - 1; i >= 0; --i) {
      t[i] = figures[v & 0xF];
      v >>= 4;
    }
    Bytes(t, static_cast<std::size_t>(digits));
  }
  void Dec(std::int64_t v, int minDigits = 1) {
    char t[24];
    int n = 0;
    const bool negative = v < 0;
    std::uint64_t u = negative ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    do {
      t[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    while (n < minDigits) t[n++] = '0';
    if (negative) Str("-");
    while (n) Bytes(&t[--n], 1);
  }
};

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// The local time as "%Y-%m-%d %H:%M:%S" (the zone's offset taken at installation).
void AppendLocalTime(Out& out) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::int64_t t = ts.tv_sec + g_tzOffsetSeconds;
  std::int64_t days = t / 86400, secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  out.Dec(y, 4);
  out.Str("-");
  out.Dec(m, 2);
  out.Str("-");
  out.Dec(d, 2);
  out.Str(" ");
  out.Dec(secs / 3600, 2);
  out.Str(":");
  out.Dec(secs / 60 % 60, 2);
  out.Str(":");
  out.Dec(secs % 60, 2);
}

// Runs the symbol helper on the addresses; its standard output lands in g_helperOutput.
// Returns the length of the answer (0 when there is none).
std::size_t AskHelper(const std::uint64_t* addrs, int count) {
  if (!g_exePath[0]) return 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  int argc = 0;
  g_argv[argc++] = g_exePath;
  g_argv[argc++] = const_cast<char*>(kHelperFlag);
  {
    Out o{g_argText[0], sizeof g_argText[0]};
    o.Dec(::getpid());
    g_argv[argc++] = g_argText[0];
  }
  for (int i = 0; i < count; ++i) {
    Out o{g_argText[i + 1], sizeof g_argText[i + 1]};
    o.Hex(addrs[i], 16);
    g_argv[argc++] = g_argText[i + 1];
  }
  g_argv[argc] = nullptr;
  const pid_t child = ::_Fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
  }
  if (child == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execve(g_exePath, g_argv, environ);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::size_t len = 0;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= kHelperTimeoutMs) break;
    pollfd p{fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(kHelperTimeoutMs - elapsed));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (len + 1 >= sizeof g_helperOutput) break;
    const ssize_t n = ::read(fds[0], g_helperOutput + len, sizeof g_helperOutput - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  // The helper closes its output as it exits: give it the rest of the time to be gone.
  int status = 0;
  pid_t done = 0;
  for (;;) {
    done = ::waitpid(child, &status, WNOHANG);
    if (done != 0) break;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >= kHelperTimeoutMs) break;
    const timespec pause{0, 2 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  if (done != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return 0;  // an answer cut short is not used
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  g_helperOutput[len] = '\0';
  return len;
}

void CrashExceptionFilter(int sig, siginfo_t* info, void* context) {
  const long tid = ::syscall(SYS_gettid);
  long expected = 0;
  if (!g_crashingThread.compare_exchange_strong(expected, tid)) {
    if (expected == tid) ::_exit(128 + sig);  // failed again inside its own record
    for (;;) ::pause();                      // the first failing thread writes and ends it
  }
  const auto* uc = static_cast<const ucontext_t*>(context);
  const std::uint64_t pc = uc ? static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]) : 0;

  // The stack from the faulting frame outwards.
  void* raw[kMaxFrames];
  const int n = ::backtrace(raw, kMaxFrames);
  std::uint64_t addrs[kMaxFrames];
  int count = 0;
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (reinterpret_cast<std::uint64_t>(raw[i]) == pc) {
      start = i;
      break;
    }
  if (start < 0) {
    addrs[count++] = pc;  // the walk did not pass the signal frame: the faulting address alone
  } else {
    for (int i = start; i < n && count < kMaxFrames; ++i) addrs[count++] = reinterpret_cast<std::uint64_t>(raw[i]);
  }

  // Parameters.
  std::uint64_t params[1];
  int paramCount = 0;
  if (sig != SIGABRT && info) params[paramCount++] = reinterpret_cast<std::uint64_t>(info->si_addr);
  char paramText[64];
  FormatExceptionParameters(paramText, sizeof paramText, params, paramCount);

  const std::size_t helperLen = AskHelper(addrs, count);

  Out out{g_record, sizeof g_record};
  AppendLocalTime(out);
  out.Str("\t程序异常\n");
  out.Str("线程：");
  out.Dec(tid);
  out.Str(" 代码：0x");
  out.Hex(static_cast<std::uint32_t>(sig), 8);
  out.Str("  标志：0x");
  out.Hex(static_cast<std::uint32_t>(info ? info->si_code : 0), 8);
  out.Str("  地址：0x");
  out.Hex(pc, 16, true);  // lower case here, upper case in the frame lines
  out.Str("  参数：");
  out.Dec(paramCount);
  out.Str("  ");
  if (sig == SIGABRT && g_terminateReason[0]) out.Str(g_terminateReason);
  else out.Str(paramText);
  out.Str(" \n模块：");
  const char* frames = g_helperOutput;
  if (helperLen > 0) {
    const char* eol = static_cast<const char*>(std::memchr(g_helperOutput, '\n', helperLen));
    if (eol) {
      out.Bytes(g_helperOutput, static_cast<std::size_t>(eol - g_helperOutput));
      frames = eol + 1;
    }
  }
  out.Str(" \n堆栈信息如下：\n");
  if (helperLen > 0 && frames < g_helperOutput + helperLen) {
    out.Bytes(frames, static_cast<std::size_t>(g_helperOutput + helperLen - frames));
  } else {
    for (int i = 0; i < count; ++i) {
      out.Str("Offset：0x");
      out.Hex(addrs[i], 16);
      out.Str(" Unknown symbol \n");
    }
  }
  out.Str("\n");
  if (g_logFolderFd >= 0) {
    const int fd = ::openat(g_logFolderFd, g_logName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      WriteAll(fd, out.buf, out.len);
      ::close(fd);
    }
  }
  ::_exit(128 + sig);
}

void OnTerminate() {
  std::string reason = "std::terminate";
  if (std::exception_ptr e = std::current_exception()) {
    std::string type = "unknown exception";
    if (const std::type_info* t = abi::__cxa_current_exception_type()) {
      int status = 0;
      char* d = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
      type = (status == 0 && d) ? d : t->name();
      std::free(d);
    }
    reason += ": " + type;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reason += std::string(": ") + ex.what();
    } catch (...) {
    }
  }
  std::snprintf(g_terminateReason, sizeof g_terminateReason, "%s", reason.c_str());
  // Newlines would break the record's lines.
  for (char* p = g_terminateReason; *p; ++p)
    if (*p == '\n' || *p == '\r') *p = ' ';
  std::abort();
}

// Opens the folder of path when the log could be appended to there: an existing log that is a
// regular file we may write, or no log yet in a folder we may write in. -1 otherwise.
int OpenLogFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.size() >= sizeof g_logName) return -1;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  struct stat st {};
  bool usable = false;
  if (::fstatat(dir, name.c_str(), &st, 0) == 0) {
    usable = S_ISREG(st.st_mode) && ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) == 0;
  } else if (errno == ENOENT) {
    usable = ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0;
  }
  if (!usable) {
    ::close(dir);
    return -1;
  }
  return dir;
}

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base = (state && *state == '/') ? state : platform::NativePath(platform::HomeFolder()) + "/.local/state";
  return base + "/KavriCamera";
}

// ---- the helper ----

std::string Demangled(const char* name) {
  if (!name) return {};
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : name;
  std::free(d);
  return out;
}

}  // namespace

std::string CrashLogPathFor(const std::string& executablePath) {
  const std::size_t slash = executablePath.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = executablePath.rfind('.');
  std::string stem = executablePath;
  if (dot != std::string::npos && dot > nameStart) stem = executablePath.substr(0, dot);
  return stem + "_dump.log";
}

int FormatExceptionParameters(char* destination, std::size_t capacity, const std::uint64_t* parameters, int count) {
  if (!destination || capacity == 0) return 0;
  Out out{destination, capacity};
  out.buf[0] = '\0';
  int written = 0;
  for (int i = 0; i < count; ++i) {
    if (out.len + 18 > capacity) break;
    out.Hex(parameters[i], 16);
    out.Str(" ");
    ++written;
  }
  return written;
}

bool InstallCrashExceptionFilter() {
  const std::string exe = platform::NativePath(platform::ExecutablePath());
  std::snprintf(g_exePath, sizeof g_exePath, "%s", exe.c_str());
  if (g_logFolderFd < 0) {
    std::string path = CrashLogPathFor(exe);
    int dir = exe.empty() ? -1 : OpenLogFolder(path);
    if (dir < 0) {
      const std::string folder = StateFolder();
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      const std::size_t slash = path.rfind('/');
      path = folder + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
      dir = OpenLogFolder(path);
    }
    if (dir >= 0) {
      g_logFolderFd = dir;
      g_logPath = path;
      std::snprintf(g_logName, sizeof g_logName, "%s", path.substr(path.rfind('/') + 1).c_str());
    }
  }
  // The zone's offset now; the handler cannot read the zone files.
  const time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local)) g_tzOffsetSeconds = local.tm_gmtoff;
  // The first backtrace loads the unwinder; the handler must not be the one to load it.
  void* warm[2];
  ::backtrace(warm, 2);

  // This thread's stack for the handler; the system's other threads take theirs as they start.
  platform::EnsureSignalStackForThisThread();
  struct sigaction sa{};
  sa.sa_sigaction = CrashExceptionFilter;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kCrashSignals) ::sigaction(sig, &sa, nullptr);
  std::set_terminate(OnTerminate);
  return g_logFolderFd >= 0;
}

std::string CrashLogPath() { return g_logPath; }

bool RunCrashSymbolizer(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], kHelperFlag) != 0) return false;
  const pid_t pid = static_cast<pid_t>(std::strtol(argv[2], nullptr, 10));
  std::vector<std::uint64_t> addrs;
  for (int i = 3; i < argc; ++i) addrs.push_back(std::strtoull(argv[i], nullptr, 16));

  char* debuginfoPath = nullptr;
  const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, &debuginfoPath};
  Dwfl* dwfl = dwfl_begin(&callbacks);
  if (dwfl) {
    if (dwfl_linux_proc_report(dwfl, pid) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
      dwfl_end(dwfl);
      dwfl = nullptr;
    }
  }
  std::string out;
  // The module of the faulting address.
  if (dwfl && !addrs.empty()) {
    if (Dwfl_Module* mod = dwfl_addrmodule(dwfl, addrs[0])) {
      const char* name = dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (name) out += name;
    }
  }
  out += "\n";
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    // Return addresses point after their call: look up the call itself.
    const Dwarf_Addr at = i == 0 ? addrs[i] : addrs[i] - 1;
    char head[64];
    std::snprintf(head, sizeof head, "Offset：0x%016llX ", static_cast<unsigned long long>(addrs[i]));
    out += head;
    Dwfl_Module* mod = dwfl ? dwfl_addrmodule(dwfl, at) : nullptr;
    const char* sym = mod ? dwfl_module_addrname(mod, at) : nullptr;
    out += sym ? Demangled(sym) + " " : std::string("Unknown symbol ");
    if (Dwfl_Line* line = mod ? dwfl_module_getsrc(mod, at) : nullptr) {
      int lineNo = 0;
      if (const char* file = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr)) {
        // A path relative to the folder it was compiled in is given from that folder.
        std::filesystem::path source(file);
        const char* compDir = dwfl_line_comp_dir(line);
        if (source.is_relative() && compDir && *compDir) source = (std::filesystem::path(compDir) / source).lexically_normal();
        out += "[";
        out += source.string();
        out += " @" + std::to_string(lineNo) + "]";
      }
    }
    out += "\n";
  }
  if (dwfl) dwfl_end(dwfl);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return true;
}
