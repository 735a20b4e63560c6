// The KavriCamera executable on an X server: its main window appears titled "KavriCamera" at the
// skin's size, a second start raises it above other windows and ends with 0, and SIGTERM closes
// it in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "childprocess.h"
#include "testsupport.h"
// After gtest: Xlib's macros (None, Bool) collide with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

Window FindNamed(Display* dpy, Window w, const char* name) {
  char* wname = nullptr;
  if (XFetchName(dpy, w, &wname) && wname) {
    const bool match = std::strcmp(wname, name) == 0;
    XFree(wname);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = FindNamed(dpy, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

// The top-level window of w (the child of the root that holds it).
Window TopLevelOf(Display* dpy, Window w) {
  for (;;) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
}

// The stacking position of w among the root's children (higher is on top), or -1.
int StackPosition(Display* dpy, Window w) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  int pos = -1;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i)
      if (children[i] == w) pos = static_cast<int>(i);
    if (children) XFree(children);
  }
  return pos;
}

// Waits on the server (not on a clock) for pred, handling its events meanwhile.
bool WaitX(Display* dpy, const std::function<bool()>& pred, int ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    XSync(dpy, False);
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&p, 1, 20);
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
    }
  }
  return true;
}

// The application's windows come and go while the test walks the window tree: a window that went
// between being listed and being asked about (BadWindow) counts as not found, instead of Xlib's
// default handler ending the test process. The handler before is put back at the end of the scope.
class IgnoreXErrorsScope {
 public:
  IgnoreXErrorsScope() : m_previous(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
  ~IgnoreXErrorsScope() { XSetErrorHandler(m_previous); }
  IgnoreXErrorsScope(const IgnoreXErrorsScope&) = delete;
  IgnoreXErrorsScope& operator=(const IgnoreXErrorsScope&) = delete;

 private:
  XErrorHandler m_previous;
};

}  // namespace

TEST(KavriCameraOnX, WindowAppearsTitledAtTheSkinsSizeAndASecondStartRaisesIt) {
  IgnoreXErrorsScope ignoreGoneWindows;
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy) << "run under xvfb-run -a";
  ::setenv("KC_TRACE", "1", 1);  // the first instance's trace says it was asked
  ChildProcess first(KC_APP_EXE, {});
  ::unsetenv("KC_TRACE");
  ASSERT_TRUE(first.Started());
  Window w = 0;
  ASSERT_TRUE(WaitX(dpy, [&] { return (w = FindNamed(dpy, DefaultRootWindow(dpy), "KavriCamera")) != 0; }));
  XWindowAttributes a{};
  ASSERT_TRUE(WaitX(dpy, [&] { return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable; }));
  EXPECT_EQ(a.width, 1000);
  EXPECT_EQ(a.height, 640);

  // Another window over it; a second start brings it back on top.
  const Window top = TopLevelOf(dpy, w);
  Window cover = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1280, 1024, 0, 0, 0);
  XMapRaised(dpy, cover);
  ASSERT_TRUE(WaitX(dpy, [&] { return StackPosition(dpy, cover) > StackPosition(dpy, top); }));
  ChildProcess second(KC_APP_EXE, {});
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_TRUE(first.WaitForError("a second start asked for the window"));
  EXPECT_TRUE(WaitX(dpy, [&] { return StackPosition(dpy, top) > StackPosition(dpy, cover); }));
  XDestroyWindow(dpy, cover);

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_TRUE(WaitX(dpy, [&] { return FindNamed(dpy, DefaultRootWindow(dpy), "KavriCamera") == 0; }));
  XCloseDisplay(dpy);
}

TEST(KavriCameraOnX, ASecondStartBringsAMinimisedFirstBack) {
  // Iconifying needs a window manager: the test runs one of its own for its length.
  constexpr const char* kWindowManager = "/usr/bin/openbox";
  if (::access(kWindowManager, X_OK) != 0) GTEST_SKIP() << kWindowManager << " is not installed (scripts/install-deps)";
  IgnoreXErrorsScope ignoreGoneWindows;
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy) << "run under xvfb-run -a";
  const Atom wmCheck = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  auto managed = [&] {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool present = XGetWindowProperty(dpy, DefaultRootWindow(dpy), wmCheck, 0, 1, False, AnyPropertyType, &type,
                                            &format, &items, &after, &data) == Success &&
                         items > 0;
    if (data) XFree(data);
    return present;
  };
  ChildProcess wm(kWindowManager, {"--sm-disable"});
  ASSERT_TRUE(wm.Started());
  ASSERT_TRUE(WaitX(dpy, managed));

  ChildProcess first(KC_APP_EXE, {});
  Window w = 0;
  XWindowAttributes a{};
  ASSERT_TRUE(WaitX(dpy, [&] {
    if (!w) w = FindNamed(dpy, DefaultRootWindow(dpy), "KavriCamera");
    return w && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
  }));
  XIconifyWindow(dpy, w, DefaultScreen(dpy));
  ASSERT_TRUE(WaitX(dpy, [&] { return XGetWindowAttributes(dpy, w, &a) && a.map_state != IsViewable; }));

  ChildProcess second(KC_APP_EXE, {});
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_TRUE(WaitX(dpy, [&] { return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable; }))
      << "the minimised window stayed an icon";

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  wm.Signal(SIGTERM);
  wm.Wait();
  XCloseDisplay(dpy);
}

TEST(KavriCameraOnX, WhileTheFileChooserIsOpenTheWindowRepaintsTakesNoClicksAndEndsOnSignals) {
  // A chooser program that stays open until it is ended, in place of zenity; each start adds a
  // line to "starts".
  kctest::TempDir bin;
  const fs::path pidFile = bin.path() / "zenity.pid", starts = bin.path() / "starts";
  {
    std::ofstream script(bin.path() / "zenity");
    script << "#!/bin/sh\necho $$ >> '" << starts.string() << "'\necho $$ > '" << pidFile.string() << ".part'\nmv '"
           << pidFile.string() << ".part' '" << pidFile.string() << "'\nexec sleep 600\n";
  }
  fs::permissions(bin.path() / "zenity", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
  ChildProcess app(KC_APP_CHILD, {"x11", "where=btnOpenLocalFile"});
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(app.WaitForOutput("ready")) << app.Error();
  const std::string& out = app.Output();
  const std::size_t at = out.find("btnOpenLocalFile=");
  ASSERT_NE(at, std::string::npos) << out;
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "btnOpenLocalFile=%d,%d", &x, &y), 2);
  ASSERT_EQ(kctest::RunCommand("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"), 0);

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  ASSERT_TRUE(WaitX(dpy, [&] { return fs::exists(pidFile); })) << "the chooser never started";
  pid_t chooser = 0;
  std::ifstream(pidFile) >> chooser;
  ASSERT_GT(chooser, 0);

  // Meanwhile the window takes no clicks (a second click on the button starts no second
  // chooser) and repaints what another window uncovers (its title bar's corner).
  ASSERT_EQ(kctest::RunCommand("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"), 0);
  const Window root = DefaultRootWindow(dpy);
  const Window appWindow = FindNamed(dpy, root, "KavriCamera");
  ASSERT_NE(appWindow, 0u);
  int left = 0, top = 0;
  Window ignored = 0;
  XTranslateCoordinates(dpy, appWindow, root, 0, 0, &left, &top, &ignored);
  auto corner = [&] {
    XImage* img = XGetImage(dpy, root, left + 4, top + 4, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0ul;
    const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
  };
  constexpr unsigned long kTitleBar = 0x1E2B37;
  ASSERT_TRUE(WaitX(dpy, [&] { return corner() == kTitleBar; }));
  const Window cover = XCreateSimpleWindow(dpy, root, left, top, 12, 12, 0, 0, WhitePixel(dpy, DefaultScreen(dpy)));
  XMapRaised(dpy, cover);
  ASSERT_TRUE(WaitX(dpy, [&] { return corner() == 0xFFFFFF; }));
  XDestroyWindow(dpy, cover);
  EXPECT_TRUE(WaitX(dpy, [&] { return corner() == kTitleBar; }, 5000)) << "the window did not repaint";
  int started = 0;
  {
    std::ifstream in(starts);
    for (std::string line; std::getline(in, line);) ++started;
  }
  EXPECT_EQ(started, 1) << "a click reached the window under the chooser";

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << "the application waited for the chooser";
  EXPECT_NE(app.Output().find("exit 0"), std::string::npos);
  EXPECT_TRUE(WaitX(dpy, [&] { return ::kill(chooser, 0) != 0; })) << "the chooser outlived the application";
  if (::kill(chooser, 0) == 0) ::kill(chooser, SIGKILL);
  XCloseDisplay(dpy);
}
