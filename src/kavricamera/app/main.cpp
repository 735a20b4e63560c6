// KavriCamera: the application's entry point.
#include <cstdio>
#include <cstdlib>

#include "kavricamera/app/crashlog.h"
#include "kavricamera/app/kavricameraapp.h"

int main(int argc, char** argv) {
  // A copy of this executable started by the crash log to name the functions of a crash.
  if (RunCrashSymbolizer(argc, argv)) return 0;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "KavriCamera: no display (DISPLAY is not set); the window cannot be shown.\n");
    return 1;
  }
  CKavriCameraApp app;
  return app.Run();
}
