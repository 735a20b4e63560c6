#include "kavricamera/app/kavricameraapp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kavricamera/app/crashlog.h"
#include "kavricamera/app/shutdownsignals.h"
#include "duilib/sdl/uisdl.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/tempfiles.h"
#include "platform/text.h"
#include "platform/trace.h"

using namespace DuiLib;

namespace {

// A folder ExportLUTFolder made: prefix, "-", six characters.
bool IsExportLUTFolderName(const std::string& name, const std::string& prefix) {
  return name.size() == prefix.size() + 7 && name.compare(0, prefix.size() + 1, prefix + "-") == 0;
}

// The headless windows were asked for (tests); otherwise the application needs real ones.
bool HeadlessWindowsAsked() {
  const char* wanted = std::getenv("KC_UI_BACKEND");
  return wanted && std::strcmp(wanted, "headless") == 0;
}

}  // namespace

int RemoveStaleExportLUTFolders() {
  int removed = 0;
  const std::pair<std::wstring, const char*> places[] = {{getVideoLUTDir(), "job"}, {getPictureLUTDir(), "still"}};
  for (const auto& [folder, prefix] : places) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(platform::NativePath(folder), ec)) {
      std::error_code e2;
      if (!entry.is_directory(e2) || entry.is_symlink(e2)) continue;
      if (!IsExportLUTFolderName(entry.path().filename().string(), prefix)) continue;
      if (std::filesystem::remove_all(entry.path(), e2) != static_cast<std::uintmax_t>(-1) && !e2) ++removed;
    }
  }
  return removed;
}

CKavriCameraApp::CKavriCameraApp() = default;

CKavriCameraApp::~CKavriCameraApp() {
  m_channel.Stop();
  if (m_hMutex) {
    ::CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }
  // m_dlg goes next: its destruction stops and joins the window's threads.
}

bool CKavriCameraApp::IsAnotherInstanceRunning() {
  m_hMutex = ::CreateMutexW(nullptr, TRUE, kInstanceName);
  return m_hMutex && ::GetLastError() == ERROR_ALREADY_EXISTS;
}

BOOL CKavriCameraApp::InitInstance() {
  if (IsAnotherInstanceRunning()) {
    // The first instance raises its window when it has one; nothing is shown here either way.
    CInstanceChannel::AskToRaise(kInstanceName, kAskTimeoutMs);
    m_exitCode = 0;
    return FALSE;
  }
  InstallCrashExceptionFilter();
  InstallShutdownSignals();
  initRendererEnvironment("C:\\VELTPano\\res\\", nullptr);
  const int stale = RemoveStaleExportLUTFolders();
  if (stale > 0) platform::Trace("KavriCamera: removed %d lens-map folders of an earlier run\n", stale);
  // Temporary files of exports (and other writes) that an earlier run was killed in.
  const int leftovers = platform::RemoveLeftoverTempFiles();
  if (leftovers > 0) platform::Trace("KavriCamera: removed %d temporary files of an earlier run\n", leftovers);
  // Real windows when there is a display (KC_UI_BACKEND=headless keeps the headless backend).
  if (SelectUIBackend() == UIBackendKind::Headless && !HeadlessWindowsAsked()) {
    // A display that cannot be opened: a window nobody sees would keep the process, and the
    // instance lock with it, for good (every later start would only "raise" it).
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "KavriCamera: the display \"%s\" cannot be opened; the window cannot be shown.\n",
                 display ? display : "");
    m_exitCode = 1;
    return FALSE;
  }
  CPaintManagerUI::SetInstance(nullptr);
  CPaintManagerUI::SetResourcePath(
      platform::WithTrailingSeparator(platform::PathJoin(platform::ExecutableFolder(), L"gui/KavriCameraRes_en")).c_str());
  m_channel.Listen(kInstanceName, [this] {
    if (HWND w = m_dlg.GetHWND()) ::PostMessageW(w, WM_KC_RAISE_WINDOW, 0, 0);
  });
  const int code = ShowMainWindow();
  SetShutdownTarget(nullptr);
  m_channel.Stop();
  if (code < 0) {
    const std::wstring text = L"The main window could not be built.\n" + m_dlg.GetSkinError();
    ::MessageBoxW(nullptr, text.c_str(), kWindowTitle, MB_OK | MB_ICONHAND);
    m_exitCode = 1;
  }
  ShutdownUIBackend();
  return FALSE;
}

int CKavriCameraApp::ShowMainWindow() {
  if (!m_dlg.Create(nullptr, kWindowTitle, 0x96CA0000, 0)) return -1;
  SetShutdownTarget(m_dlg.GetHWND());
  if (const int sig = PendingShutdownSignal()) ::PostMessageW(m_dlg.GetHWND(), WM_KC_END_SESSION, sig, 0);
  m_dlg.CenterWindow();
  OnMainWindowReady();
  return static_cast<int>(m_dlg.ShowModal());
}

int CKavriCameraApp::ExitInstance() { return m_exitCode; }

int CKavriCameraApp::Run() {
  InitInstance();
  return ExitInstance();
}
