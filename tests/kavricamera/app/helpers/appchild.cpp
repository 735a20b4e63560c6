// The application, headless, as a process of its own: the single-instance, signal and skin tests
// start it. It says on standard output when its window is up ("ready") and writes the trace
// lines of the run to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <cstring>

#include "kavricamera/app/crashlog.h"
#include "kavricamera/app/kavricameraapp.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace {
// "report": the state when the window is up, one "key=value" line each; "close": then closes;
// "where=NAME" (one or more): once the window is laid out, the screen point at the middle of
// control NAME ("NAME=x,y"), for a test that clicks it.
class ChildApp : public CKavriCameraApp {
 public:
  bool report = false;
  bool close = false;
  std::vector<std::wstring> where;

 protected:
  void OnMainWindowReady() override {
    if (!where.empty()) {
      // The window's messages until its first layout placed the first control.
      for (int turn = 0; turn < 2000; ++turn) {
        DuiLib::GetUIBackend().PumpInput();
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
          if (!DuiLib::CPaintManagerUI::TranslateMessage(&msg)) ::DispatchMessageW(&msg);
        DuiLib::CControlUI* first = m_dlg.PaintManager().FindControl(where.front().c_str());
        if (first && first->GetPos().right > first->GetPos().left) break;
        ::WaitMessageTimeout(5);
      }
      for (const std::wstring& name : where) {
        DuiLib::CControlUI* control = m_dlg.PaintManager().FindControl(name.c_str());
        if (!control) continue;
        const RECT rc = control->GetPos();
        POINT middle{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        ::ClientToScreen(m_dlg.GetHWND(), &middle);
        std::printf("%s=%d,%d\n", WideToUtf8(name).c_str(), static_cast<int>(middle.x), static_cast<int>(middle.y));
      }
    }
    if (report) {
      HWND w = m_dlg.GetHWND();
      RECT rc{};
      ::GetWindowRect(w, &rc);
      HANDLE again = ::CreateMutexW(nullptr, FALSE, kInstanceName);
      const bool lockHeld = again && ::GetLastError() == ERROR_ALREADY_EXISTS;
      if (again) ::CloseHandle(again);
      std::printf("crashlog=%s\n", CrashLogPath().c_str());
      std::printf("resources=%s\n", WideToUtf8(DuiLib::CPaintManagerUI::GetResourcePath()).c_str());
      std::printf("exefolder=%s\n", WideToUtf8(platform::ExecutableFolder()).c_str());
      std::printf("filters=%s\n", WideToUtf8(getFiltersDir()).c_str());
      std::printf("title=%s\n", WideToUtf8(::GetWindowTextString(w)).c_str());
      std::printf("rect=%d,%d,%d,%d\n", static_cast<int>(rc.left), static_cast<int>(rc.top), static_cast<int>(rc.right),
                  static_cast<int>(rc.bottom));
      std::printf("visible=%d\n", ::IsWindowVisible(w) ? 1 : 0);
      std::printf("missing=%zu\n", m_dlg.MissingControlNames().size());
      std::printf("lock=%d\n", lockHeld ? 1 : 0);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (close) m_dlg.Close(IDOK);
  }
};
}  // namespace

int main(int argc, char** argv) {
  if (RunCrashSymbolizer(argc, argv)) return 0;
  // Headless unless asked for real windows ("x11").
  bool x11 = false;
  for (int i = 1; i < argc; ++i) x11 = x11 || !std::strcmp(argv[i], "x11");
  if (!x11) ::setenv("KC_UI_BACKEND", "headless", 1);
  platform::SetTraceSink([](const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  });
  ChildApp app;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "report")) app.report = true;
    if (!std::strcmp(argv[i], "close")) app.close = true;
    if (!std::strncmp(argv[i], "where=", 6)) app.where.push_back(Utf8ToWide(argv[i] + 6));
  }
  const int code = app.Run();
  std::printf("exit %d\n", code);
  std::fflush(stdout);
  return code;
}
