// The application object: one per process, made in main().
//
// Run (= InitInstance, then ExitInstance) in this order: the single-instance test (a second
// start asks the first to raise its window and ends with 0, showing nothing); the crash log; the
// termination signals; the renderer's resource folder (per-job lens-map folders a killed run left
// there are removed); the window library's skin folder (the executable's folder +
// "gui/KavriCameraRes_en/"); the main window "KavriCamera", centred, in its modal loop. When the
// loop returns, the process ends with ExitInstance's code: 0, or 1 when the main window could not
// be built (a message box names the skin file and the fault) or the display cannot be opened
// (unless KC_UI_BACKEND=headless asks for headless windows). The main window object, a member,
// is destroyed with the application object: its threads are stopped and joined then.
#pragma once

#include <string>

#include "kavricamera/app/kavricameradlg.h"
#include "kavricamera/app/singleinstance.h"
#include "platform/sync.h"

class CKavriCameraApp {
 public:
  static constexpr const wchar_t* kInstanceName = L"4105F5F6-28AF-4011-898C-AC1D59B40B47";
  static constexpr const wchar_t* kWindowTitle = L"KavriCamera";
  static constexpr int kAskTimeoutMs = 2000;

  CKavriCameraApp();
  virtual ~CKavriCameraApp();
  CKavriCameraApp(const CKavriCameraApp&) = delete;
  CKavriCameraApp& operator=(const CKavriCameraApp&) = delete;

  // Takes the instance lock; true when another live process holds it.
  bool IsAnotherInstanceRunning();
  // The start-up; always FALSE (the modal loop was the application's only loop).
  BOOL InitInstance();
  // The exit code.
  int ExitInstance();
  // InitInstance, then ExitInstance's code.
  int Run();

  CKavriCameraDlg& MainWindow() { return m_dlg; }

 protected:
  // Creates the main window, centres it and runs its modal loop; returns the loop's code, or -1
  // when the window could not be created.
  int ShowMainWindow();
  // Called once the main window exists and is centred, just before its modal loop.
  virtual void OnMainWindowReady() {}

  CKavriCameraDlg m_dlg;
  HANDLE m_hMutex = nullptr;
  CInstanceChannel m_channel;
  int m_exitCode = 0;
};

// Removes the per-job lens-map folders ("job-XXXXXX" of the video maps, "still-XXXXXX" of the
// picture maps) that a killed run left in the renderer's resource folder; returns how many.
int RemoveStaleExportLUTFolders();
