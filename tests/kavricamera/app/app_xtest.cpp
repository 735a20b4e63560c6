// The KavriCamera executable on an X server: its main window appears titled "KavriCamera" at the
// skin's size, a second start raises it above other windows and ends with 0, and SIGTERM closes
// it in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "childprocess.h"
#include "kavricamera/medialib/guid.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "synthrec.h"
#include "testsupport.h"
// After gtest: Xlib's macros (None, Bool) collide with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

struct POINT_XY {
  int x = 0, y = 0;
};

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

// ---- the application child with a chooser of the test's own --------------------------------

// A "zenity" of the test's own, first on the PATH of the application child started through it;
// each start adds a line to "starts" and writes its pid to "chooser.pid".
struct FakeChooser {
  kctest::TempDir bin;
  fs::path starts, pidFile;
  // body: the rest of the script (e.g. "echo /some/file" or "exec sleep 600").
  explicit FakeChooser(const std::string& body) : starts(bin.path() / "starts"), pidFile(bin.path() / "chooser.pid") {
    std::ofstream script(bin.path() / "zenity");
    script << "#!/bin/sh\necho $$ >> '" << starts.string() << "'\necho $$ > '" << pidFile.string() << ".part'\nmv '"
           << pidFile.string() << ".part' '" << pidFile.string() << "'\n" << body << "\n";
    script.close();
    fs::permissions(bin.path() / "zenity", fs::perms::owner_all);
  }
  std::unique_ptr<ChildProcess> StartApp(const std::vector<std::string>& args) const {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
    auto app = std::make_unique<ChildProcess>(KC_APP_CHILD, args);
    ::setenv("PATH", path.c_str(), 1);
    return app;
  }
  int Starts() const {
    std::ifstream in(starts);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  pid_t Pid() const {
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    return pid;
  }
};

// The screen point the app child printed for a control ("where=NAME").
bool PointOf(const std::string& output, const std::string& name, POINT_XY& p) {
  const std::size_t at = output.find(name + "=");
  return at != std::string::npos && std::sscanf(output.c_str() + at + name.size() + 1, "%d,%d", &p.x, &p.y) == 2;
}

bool ClickAt(const POINT_XY& p) {
  return kctest::RunCommand("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1") == 0;
}

unsigned long PixelAt(Display* dpy, int x, int y) {
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0;
  const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return p;
}

std::vector<std::string> EntriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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
  // Asked again about once a second: a window manager that has not taken the window on yet
  // drops the request.
  int polls = 0;
  ASSERT_TRUE(WaitX(dpy, [&] {
    if (polls++ % 50 == 0) XIconifyWindow(dpy, w, DefaultScreen(dpy));
    return XGetWindowAttributes(dpy, w, &a) && a.map_state != IsViewable;
  }));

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
  const FakeChooser chooser("exec sleep 600");  // stays open until it is ended
  auto app = chooser.StartApp({"x11", "where=btnOpenLocalFile"});
  ASSERT_TRUE(app->WaitForOutput("ready")) << app->Error();
  POINT_XY open;
  ASSERT_TRUE(PointOf(app->Output(), "btnOpenLocalFile", open)) << app->Output();
  ASSERT_TRUE(ClickAt(open));

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  ASSERT_TRUE(WaitX(dpy, [&] { return fs::exists(chooser.pidFile); })) << "the chooser never started";
  const pid_t pid = chooser.Pid();
  ASSERT_GT(pid, 0);

  // Meanwhile the window takes no clicks (a second click on the button starts no second
  // chooser) and repaints what another window uncovers (its title bar's corner).
  ASSERT_TRUE(ClickAt(open));
  const Window root = DefaultRootWindow(dpy);
  const Window appWindow = FindNamed(dpy, root, "KavriCamera");
  ASSERT_NE(appWindow, 0u);
  int left = 0, top = 0;
  Window ignored = 0;
  XTranslateCoordinates(dpy, appWindow, root, 0, 0, &left, &top, &ignored);
  constexpr unsigned long kTitleBar = 0x1E2B37;
  ASSERT_TRUE(WaitX(dpy, [&] { return PixelAt(dpy, left + 4, top + 4) == kTitleBar; }));
  const Window cover = XCreateSimpleWindow(dpy, root, left, top, 12, 12, 0, 0, WhitePixel(dpy, DefaultScreen(dpy)));
  XMapRaised(dpy, cover);
  ASSERT_TRUE(WaitX(dpy, [&] { return PixelAt(dpy, left + 4, top + 4) == 0xFFFFFF; }));
  XDestroyWindow(dpy, cover);
  EXPECT_TRUE(WaitX(dpy, [&] { return PixelAt(dpy, left + 4, top + 4) == kTitleBar; }, 5000)) << "the window did not repaint";
  EXPECT_EQ(chooser.Starts(), 1) << "a click reached the window under the chooser";

  app->Signal(SIGTERM);
  EXPECT_EQ(app->Wait(), 0) << "the application waited for the chooser";
  EXPECT_NE(app->Output().find("exit 0"), std::string::npos);
  EXPECT_TRUE(WaitX(dpy, [&] { return ::kill(pid, 0) != 0; })) << "the chooser outlived the application";
  if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  XCloseDisplay(dpy);
}

TEST(KavriCameraOnX, TerminationSignalDuringAnExportLeavesNoPartialOutputAndNoLensMaps) {
  kctest::TempDir media;
  synthrec::RecordingOptions rec;
  rec.width = 512;
  rec.height = 256;
  rec.frames = 300;  // still exporting when the signal comes
  std::string error;
  const fs::path recording = media.path() / "VID_20261205_101500_AA.mp4";
  ASSERT_TRUE(synthrec::WriteRecording(recording.string(), rec, &error)) << error;
  const fs::path output = platform::NativePath(platform::DefaultMediaFolder());
  const fs::path videoMaps = fs::path(platform::NativePath(platform::RendererResourceFolder())) / "tmplut_vid";
  const auto outputBefore = EntriesOf(output), mapsBefore = EntriesOf(videoMaps);

  // The file comes in through the open-files chooser; "Export all" queues it.
  const FakeChooser chooser("echo '" + recording.string() + "'");
  auto app = chooser.StartApp({"x11", "where=btnOpenLocalFile", "where=LocalFileExportSelectedBtn", "where=localFileHomePage"});
  ASSERT_TRUE(app->WaitForOutput("ready")) << app->Error();
  POINT_XY open, exportAll, list;
  ASSERT_TRUE(PointOf(app->Output(), "btnOpenLocalFile", open) && PointOf(app->Output(), "LocalFileExportSelectedBtn", exportAll) &&
              PointOf(app->Output(), "localFileHomePage", list))
      << app->Output();
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  ASSERT_TRUE(ClickAt(open));
  // Once the file is listed, the list's white ground shows below its rows where the empty page
  // was (its grey ground under the folder picture and the hint).
  list.y += 150;
  ASSERT_TRUE(WaitX(dpy, [&] { return PixelAt(dpy, list.x, list.y) == 0xFFFFFF; })) << "the file was not listed";
  ASSERT_TRUE(ClickAt(exportAll));
  // The export at work: its lens-map folder and its partial output are there.
  auto mapsNow = [&] { return EntriesOf(videoMaps); };
  ASSERT_TRUE(WaitX(dpy, [&] { return mapsNow().size() > mapsBefore.size() && EntriesOf(output).size() > outputBefore.size(); },
                    60000))
      << "the export never started";

  app->Signal(SIGTERM);
  EXPECT_EQ(app->Wait(60000), 0);
  EXPECT_EQ(EntriesOf(output), outputBefore) << "the export left files in its output folder";
  EXPECT_EQ(mapsNow(), mapsBefore) << "the export left its lens-map folder";
  XCloseDisplay(dpy);
}

// The thumbnails a run made stay behind when it is killed, until the next start removes them;
// the files a user put into the thumbnail folder are never touched, at start or at the end.
TEST(KavriCameraOnX, ThumbnailsOfAKilledRunGoAtTheNextStartAndTheUsersFilesStay) {
  kctest::TempDir media;
  synthrec::RecordingOptions rec;
  rec.frames = 8;
  std::string error;
  const fs::path recording = media.path() / "VID_20261206_090000_AA.mp4";
  ASSERT_TRUE(synthrec::WriteRecording(recording.string(), rec, &error)) << error;
  const fs::path thumbs = fs::path(platform::NativePath(platform::HomeFolder())) / "KavriDownLoad" / "videoThumbnail";
  fs::create_directories(thumbs);
  const fs::path users = thumbs / "my picture.bmp";
  std::ofstream(users) << "mine";
  auto madeThumbnails = [&] {
    std::vector<std::string> made;
    for (const std::string& name : EntriesOf(thumbs))
      if (IsGuidBmpName(Utf8ToWide(name))) made.push_back(name);
    return made;
  };
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy) << "run under xvfb-run -a";

  // Opening the recording makes its picture in the thumbnail folder; then the run is killed.
  const FakeChooser chooser("echo '" + recording.string() + "'");
  {
    auto app = chooser.StartApp({"x11", "where=btnOpenLocalFile"});
    ASSERT_TRUE(app->WaitForOutput("ready")) << app->Error();
    POINT_XY open;
    ASSERT_TRUE(PointOf(app->Output(), "btnOpenLocalFile", open)) << app->Output();
    ASSERT_TRUE(ClickAt(open));
    ASSERT_TRUE(WaitX(dpy, [&] { return !madeThumbnails().empty(); }, 60000)) << "no thumbnail was made";
    app->Signal(SIGKILL);
    EXPECT_EQ(app->Wait(), -2);
  }
  ASSERT_FALSE(madeThumbnails().empty());

  // The next start removes them; its orderly end leaves the user's file.
  {
    auto app = chooser.StartApp({"x11", "where=btnOpenLocalFile"});
    ASSERT_TRUE(app->WaitForOutput("ready")) << app->Error();
    EXPECT_EQ(madeThumbnails(), std::vector<std::string>{}) << "the killed run's thumbnails are still there";
    EXPECT_TRUE(fs::exists(users));
    app->Signal(SIGTERM);
    EXPECT_EQ(app->Wait(), 0);
  }
  EXPECT_EQ(EntriesOf(thumbs), std::vector<std::string>{"my picture.bmp"});
  std::ifstream in(users);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "mine");
  XCloseDisplay(dpy);
}
