// Native dialogs (see sdldialogs.h).
#include "duilib/sdl/sdldialogs.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "duilib/sdl/dialogwnd.h"
#include "duilib/sdl/uisdl.h"
#include "duilib/uimanager.h"
#include "duilib/winmgr.h"
#include "platform/text.h"
#include "platform/trace.h"

extern char** environ;

namespace DuiLib {
namespace sdlimpl {
namespace {

// Between two chosen paths: a normalised absolute path never holds "//".
constexpr const char* kSeparator = "//";

// The dialog program running now (until it is reaped), and whether the process asked them all
// to end. The pid is only signalled under the lock and given up under it before it is reaped, so
// a signal never reaches a process that merely reuses the number.
std::mutex g_programLock;
pid_t g_program = -1;
bool g_programsEnded = false;

// Starts argv with stdout on a pipe (when out is not null) and stdin/stderr on /dev/null.
pid_t Spawn(const std::vector<std::string>& argv, int* out) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (out && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (out) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    close(pipeFds[1]);
    if (rc != 0) {
      close(pipeFds[0]);
    } else {
      *out = pipeFds[0];
    }
  }
  if (rc != 0) {
    platform::Trace("duilib: %s could not start (error %d)\n", argv[0].c_str(), rc);
    return -1;
  }
  return pid;
}

std::string Utf8(const std::wstring& s) { return WideToUtf8(s); }

// "*.mp4;*.png;" -> "*.mp4 *.MP4 *.png *.PNG" (camera files often carry upper-case names).
std::string ZenityPatterns(const std::wstring& patterns) {
  std::string out;
  std::wstring item;
  auto flush = [&] {
    while (!item.empty() && item.front() == L' ') item.erase(item.begin());
    while (!item.empty() && item.back() == L' ') item.pop_back();
    if (item.empty()) return;
    std::wstring upper = item;
    for (auto& c : upper)
      if (c >= L'a' && c <= L'z') c = c - L'a' + L'A';
    out += (out.empty() ? "" : " ") + Utf8(item);
    if (upper != item) out += " " + Utf8(upper);
    item.clear();
  };
  for (wchar_t c : patterns) {
    if (c == L';' || c == L',') flush();
    else item += c;
  }
  flush();
  return out;
}

}  // namespace

void EndPrograms() {
  std::lock_guard<std::mutex> lock(g_programLock);
  g_programsEnded = true;
  if (g_program > 0) ::kill(g_program, SIGTERM);
}

bool ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string::npos) return false;
  std::string list = path;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string file = dir + "/" + name;
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

namespace {

// Starts the dialog program with its output on a pipe and makes it the one EndPrograms ends;
// output and exitCode start empty and -1 (what a program that cannot start leaves).
pid_t StartProgram(const std::vector<std::string>& argv, int* fd, std::string& output, int& exitCode) {
  output.clear();
  exitCode = -1;
  if (argv.empty()) return -1;
  const pid_t pid = Spawn(argv, fd);
  if (pid < 0) return -1;
  std::lock_guard<std::mutex> lock(g_programLock);
  g_program = pid;
  if (g_programsEnded) ::kill(pid, SIGTERM);  // the end was asked while it started
  return pid;
}

// Ends the program (a cancel) while it is still the registered one.
void SignalProgram(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_programLock);
  if (g_program == pid) ::kill(pid, SIGTERM);
}

void ReadAll(int fd, std::string& output) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) output.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
}

// Gives up the registration (the pid stays a zombie until reaped here) and reaps the program.
int FinishProgram(pid_t pid, int fd) {
  close(fd);
  {
    std::lock_guard<std::mutex> lock(g_programLock);
    g_program = -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool RunProgram(const std::vector<std::string>& argv, std::string& output, int& exitCode) {
  int fd = -1;
  const pid_t pid = StartProgram(argv, &fd, output, exitCode);
  if (pid < 0) return false;
  ReadAll(fd, output);
  exitCode = FinishProgram(pid, fd);
  return true;
}

bool RunProgramModal(HWND owner, const std::vector<std::string>& argv, std::string& output, int& exitCode) {
  int fd = -1;
  const pid_t pid = StartProgram(argv, &fd, output, exitCode);
  if (pid < 0) return false;
  // The answer is read on a thread of its own; it wakes the loop below when the program is done.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    ReadAll(fd, output);
    done = true;
    if (owner) ::PostMessageW(owner, WM_NULL, 0, 0);
  });
  const bool disabled = owner && ::IsWindow(owner) && ::IsWindowEnabled(owner);
  if (disabled) ::EnableWindow(owner, FALSE);
  bool quit = false, ended = false;
  int quitCode = 0;
  while (!done) {
    // A window gone (the application is ending) or a quit: the program is cancelled.
    if (!ended && (quit || (owner && !::IsWindow(owner)))) {
      SignalProgram(pid);
      ended = true;
    }
    GetUIBackend().PumpInput();
    DWORD wait = GetUIClock().IsManual() ? INFINITE : PostExpiredTimers();
    MSG msg;
    if (!quit && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = static_cast<int>(msg.wParam);
      } else if (!CPaintManagerUI::TranslateMessage(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      continue;
    }
    // Bounded: without an owner nothing posts the wake-up.
    wait = std::min<DWORD>(std::min<DWORD>(wait, GetUIBackend().InputPollInterval()), 50);
    ::WaitMessageTimeout(wait);
  }
  reader.join();
  exitCode = FinishProgram(pid, fd);
  if (disabled && ::IsWindow(owner)) {
    ::EnableWindow(owner, TRUE);
    ::SetFocus(owner);
  }
  if (quit) ::PostQuitMessage(quitCode);
  return true;
}

std::vector<std::string> ZenityOpenFilesArgs(const OpenFileRequest& request) {
  std::vector<std::string> args{"zenity", "--file-selection", std::string("--separator=") + kSeparator};
  if (request.multiSelect) args.push_back("--multiple");
  if (!request.title.empty()) args.push_back("--title=" + Utf8(request.title));
  if (!request.initialFolder.empty()) {
    std::string folder = Utf8(request.initialFolder);
    if (folder.back() != '/') folder += '/';
    args.push_back("--filename=" + folder);
  }
  for (const auto& f : request.filters) {
    const std::string patterns = ZenityPatterns(f.patterns);
    if (patterns.empty()) continue;
    std::string name = Utf8(f.description);
    // zenity reads "name | patterns": a '|' in the name would cut it.
    for (auto& c : name)
      if (c == '|') c = '/';
    args.push_back("--file-filter=" + name + " | " + patterns);
  }
  return args;
}

std::vector<std::string> ZenityFolderArgs(const FolderRequest& request) {
  std::vector<std::string> args{"zenity", "--file-selection"};
  if (!request.includeFiles) args.push_back("--directory");
  if (!request.title.empty()) args.push_back("--title=" + Utf8(request.title));
  return args;
}

std::vector<std::wstring> ParseZenityOutput(const std::string& output) {
  std::string text = output;
  // zenity ends its answer with one newline; a newline inside a name stays.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::wstring> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(kSeparator, start);
    // "/a//" + "/b": the separator ends where the next absolute path begins.
    if (end != std::string::npos) {
      while (end + 2 < text.size() && text[end + 2] == '/' && end + 3 < text.size() && text[end + 3] == '/') ++end;
    }
    std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!item.empty() && item[0] == '/') paths.push_back(Utf8ToWide(item));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return paths;
}

}  // namespace sdlimpl

namespace {

class NativeDialogs : public IUIDialogService {
 public:
  int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
    // Our own box, in the application's look; SDL's when no window can be made.
    int answer = 0;
    if (IsSdlBackendActive() && sdlimpl::RunMessageBox(owner, text, caption, type, answer)) return answer;
    std::vector<SDL_MessageBoxButtonData> buttons;
    const UINT kind = type & 0x0F;
    auto add = [&](int id, const char* label, Uint32 flags) { buttons.push_back(SDL_MessageBoxButtonData{flags, id, label}); };
    const Uint32 ret = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, esc = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    switch (kind) {
      case MB_OKCANCEL: add(IDOK, "OK", ret); add(IDCANCEL, "Cancel", esc); break;
      case MB_YESNO: add(IDYES, "Yes", ret); add(IDNO, "No", esc); break;
      case MB_YESNOCANCEL: add(IDYES, "Yes", ret); add(IDNO, "No", 0); add(IDCANCEL, "Cancel", esc); break;
      case MB_RETRYCANCEL: add(IDRETRY, "Retry", ret); add(IDCANCEL, "Cancel", esc); break;
      default: add(IDOK, "OK", ret | esc); break;
    }
    const std::string t = WideToUtf8(text), c = WideToUtf8(caption);
    SDL_MessageBoxData data{};
    data.flags = (type & MB_ICONERROR) == MB_ICONERROR ? SDL_MESSAGEBOX_ERROR
                 : (type & MB_ICONWARNING) == MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING
                                                            : SDL_MESSAGEBOX_INFORMATION;
    data.window = nullptr;
    (void)owner;
    data.title = c.c_str();
    data.message = t.c_str();
    data.numbuttons = static_cast<int>(buttons.size());
    data.buttons = buttons.data();
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0 || pressed < 0) {
      if (pressed < 0) return CancelAnswerFor(type);
      platform::Trace("duilib: message box failed: %s\n", SDL_GetError());
      return CancelAnswerFor(type);
    }
    return pressed;
  }

  bool OpenFiles(const OpenFileRequest& request, std::vector<std::wstring>& paths) override {
    paths.clear();
    if (!sdlimpl::ProgramOnPath("zenity")) {
      // Our own chooser needs the real windows; without them it is a cancel.
      if (!IsSdlBackendActive()) return false;
      sdlimpl::ChooserRequest chooser;
      chooser.title = request.title;
      chooser.filters = request.filters;
      chooser.multiSelect = request.multiSelect;
      chooser.initialFolder = request.initialFolder;
      paths = sdlimpl::RunChooser(request.owner, chooser);
      return !paths.empty();
    }
    std::string out;
    int code = -1;
    if (!sdlimpl::RunProgramModal(request.owner, sdlimpl::ZenityOpenFilesArgs(request), out, code) || code != 0)
      return false;
    paths = sdlimpl::ParseZenityOutput(out);
    if (!request.multiSelect && paths.size() > 1) paths.resize(1);
    return !paths.empty();
  }

  bool BrowseForFolder(const FolderRequest& request, std::wstring& path) override {
    path.clear();
    if (!sdlimpl::ProgramOnPath("zenity")) {
      if (!IsSdlBackendActive()) return false;
      sdlimpl::ChooserRequest chooser;
      chooser.title = request.title;
      chooser.pickFolder = true;
      chooser.includeFiles = request.includeFiles;
      auto chosen = sdlimpl::RunChooser(request.owner, chooser);
      if (chosen.empty()) return false;
      path = chosen.front();
      return true;
    }
    std::string out;
    int code = -1;
    if (!sdlimpl::RunProgramModal(request.owner, sdlimpl::ZenityFolderArgs(request), out, code) || code != 0)
      return false;
    auto paths = sdlimpl::ParseZenityOutput(out);
    if (paths.empty()) return false;
    path = paths.front();
    return true;
  }

  bool OpenInFileManager(const std::wstring& path) override {
    if (path.empty()) return false;
    std::vector<std::string> args{"xdg-open", WideToUtf8(path)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      platform::Trace("duilib: xdg-open could not start (error %d)\n", rc);
      return false;
    }
    // Reaped in the background; the file manager outlives the call.
    std::thread([pid] {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }
};

}  // namespace

void EndDialogPrograms() { sdlimpl::EndPrograms(); }

std::shared_ptr<IUIDialogService> CreateNativeDialogService() { return std::make_shared<NativeDialogs>(); }

}  // namespace DuiLib
