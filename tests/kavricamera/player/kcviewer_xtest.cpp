// The kc_viewer program itself under Xvfb: it shows a generated stitched still, walks the
// still's folder through the hovered edge buttons, goes full screen and back, sends "mini" through
// its panel (xdotool clicks), and exits with 0 when its window is closed. The panel's buttons are
// found by name in a host of this process built from the same skins at the same place.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "../../../tools/viewer/viewerhost.h"
#include "platform/text.h"
#include "synthstill.h"
#include "xsupport.h"

extern char** environ;

using namespace DuiLib;
using namespace xtest;

namespace {

constexpr int kX = 40, kY = 40, kW = 960, kH = 600;  // where kc_viewer puts its window

bool Near(std::uint32_t a, std::uint32_t b, int tol) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tol) return false;
  return true;
}

// Waits (polling the X screen) until pred holds for a fresh screenshot.
template <class Pred>
bool ScreenUntil(Pred pred, int ms = 15000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (pred(GrabScreen())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    PumpUntil([] { return false; }, 20);  // this process's own windows stay answered meanwhile
  }
}

// kc_viewer with its standard output read line by line.
class ViewerProgram {
 public:
  explicit ViewerProgram(const std::string& image) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string exe = (kctest::BinaryDir() / "tools" / "viewer" / "kc_viewer").string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(image.c_str()), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~ViewerProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool Started() const { return pid_ > 0; }
  // The next line it printed, or "<eof>" / "<timeout>".
  std::string NextLine(int ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return "<timeout>";
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return "<eof>";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Its exit status once its output has ended (-1 when it did not end in time or died).
  int ExitStatus() {
    for (std::string line = NextLine(); line != "<eof>"; line = NextLine())
      if (line == "<timeout>") return -1;
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Asks the window named title to close, as a window manager's close button does.
bool CloseWindowNamed(const std::string& title) {
  std::string ids;
  int code = -1;
  if (!sdlimpl::RunProgram({"xdotool", "search", "--name", "^" + title + "$"}, ids, code) || code != 0) return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const ::Window w = std::stoul(ids);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool ok = XSendEvent(dpy, w, False, NoEventMask, &e) != 0;
  XCloseDisplay(dpy);
  return ok;
}

POINT Centre(const RECT& rc) { return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}; }

bool PointAt(POINT p) { return Xdo({"mousemove", std::to_string(p.x), std::to_string(p.y)}); }

// Clicks the centre of rc once the program shows it hot (hover colour hot, at least minPixels):
// then the program has seen the pointer there.
bool ClickWhenHot(const RECT& rc, std::uint32_t hot, int minPixels) {
  return PointAt(Centre(rc)) && ScreenUntil([&](const Shot& s) { return s.Count(rc, hot, 6) >= minPixels; }) &&
         Xdo({"click", "1"});
}

}  // namespace

TEST(ViewerProgram, ShowsTheStillWalksTheFolderGoesFullScreenAndBackAndExits) {
  // Three stitched stills of the scene turned by 0, 90 and 180 degrees: each shows another
  // colour straight ahead.
  kctest::TempDir dir;
  std::map<std::string, std::uint32_t> front;
  for (int i = 0; i < 3; ++i) {
    synthstill::StillOptions o;
    o.width = 512;
    o.height = 256;
    o.sceneType = 0;
    o.fileSource = 0;
    o.rotation = synthcam::RotationAboutAxis({0, 1, 0}, i * 1.5707963267948966);
    const std::string name = std::string(1, char('a' + i)) + ".jpg";
    ASSERT_TRUE(synthstill::WriteSyntheticStill((dir.path() / name).string(), o));
    const synthcam::Image scene = synthcam::RenderScene(512, 256, *o.rotation);
    const std::uint8_t* c = scene.pixel(256, 128);
    front[name] = (std::uint32_t(c[0]) << 16) | (std::uint32_t(c[1]) << 8) | c[2];
  }
  for (auto a = front.begin(); a != front.end(); ++a)
    for (auto b = std::next(a); b != front.end(); ++b) ASSERT_FALSE(Near(a->second, b->second, 80)) << a->first << " " << b->first << std::hex << " " << a->second << " " << b->second;

  // The panel's buttons by name, from a host of this process laid out as kc_viewer's.
  std::map<std::wstring, RECT> normalRc, fullRc;
  {
    CPaintManagerUI::SetResourcePath((kctest::BinaryDir() / "app" / "gui" / "KavriCameraRes_en").wstring().append(L"/").c_str());
    CViewerHost layout;
    ASSERT_TRUE(layout.Open(kX, kY, kW, kH));
    CPaintManagerUI& pm = layout.viewer.PlayPanel().GetPaintManager();
    PumpIdle();
    for (const wchar_t* name : {L"btnOpenImageMini", L"btnImageScreenFull", L"btnImageViewOption"}) normalRc[name] = ScreenRect(pm.FindControl(name));
    layout.viewer.PlayPanel().SetFullScreen(true);  // what its button does
    ASSERT_TRUE(PumpUntil([&] { return layout.IsFullScreen(); }));
    PumpIdle();
    fullRc[L"btnImageScreenNormal"] = ScreenRect(pm.FindControl(L"btnImageScreenNormal"));
    ASSERT_GT(fullRc[L"btnImageScreenNormal"].left, kX + kW);
    layout.Close();
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(layout.GetHWND()); }));
  }
  ASSERT_EQ(normalRc[L"btnImageScreenFull"].bottom, kY + kH - 12);

  ViewerProgram viewer((dir.path() / "b.jpg").string());
  ASSERT_TRUE(viewer.Started());
  const POINT imageCentre{kX + kW / 2, kY + 30 + (kH - 30 - 60) / 2};
  auto showsAtCentre = [&](POINT at, const std::string& name) {
    return ScreenUntil([&](const Shot& s) { return Near(s.At(at.x, at.y), front[name], 40); });
  };
  ASSERT_TRUE(showsAtCentre(imageCentre, "b.jpg")) << std::hex << GrabScreen().At(imageCentre.x, imageCentre.y);
  EXPECT_EQ(viewer.NextLine(), "folder-scanned");
  {
    const Shot s = GrabScreen();
    EXPECT_GT(s.Count(RECT{kX, kY + kH - 60, kX + kW, kY + kH}, 0x1B1E23), kW * 60 / 2);  // the panel
    EXPECT_GT(s.Count(RECT{kX, kY, kX + kW, kY + 30}, 0x1B1E23), kW * 30 / 2);            // the title strip
  }
  SaveScreen("kc_viewer");

  // Resting on the right edge brings the next button; its click shows another still of the folder.
  const RECT image{kX, kY + 30, kX + kW, kY + kH - 60};
  const RECT nextButton{image.right - 57, image.top + (image.bottom - image.top - 47) / 2, image.right - 10,
                        image.top + (image.bottom - image.top - 47) / 2 + 47};
  ASSERT_TRUE(ClickWhenHot(nextButton, 0x2F7DE1, 47 * 47 / 2));
  std::string shown;
  ASSERT_TRUE(ScreenUntil([&](const Shot& s) {
    for (const char* name : {"a.jpg", "c.jpg"})
      if (Near(s.At(imageCentre.x, imageCentre.y), front[name], 40)) shown = name;
    return !shown.empty();
  }));
  SaveScreen("kc_viewer_next");
  // The previous button over the left edge goes back.
  const RECT preButton{image.left + 10, nextButton.top, image.left + 57, nextButton.bottom};
  ASSERT_TRUE(ClickWhenHot(preButton, 0x2F7DE1, 47 * 47 / 2));
  EXPECT_TRUE(showsAtCentre(imageCentre, "b.jpg"));

  // Full screen: the host covers the screen and the picture is drawn again at its size.
  const std::uint32_t hot = 0x3A4048;
  ASSERT_TRUE(ClickWhenHot(normalRc[L"btnImageScreenFull"], hot, 100));
  EXPECT_EQ(viewer.NextLine(), "full-screen");
  const Shot first = GrabScreen();
  EXPECT_TRUE(showsAtCentre(POINT{first.width / 2, 30 + (first.height - 90) / 2}, "b.jpg"));
  EXPECT_TRUE(ScreenUntil([&](const Shot& s) {
    return s.Count(RECT{0, s.height - 60, s.width, s.height}, 0x1B1E23) > s.width * 60 / 2;
  }));
  SaveScreen("kc_viewer_fullscreen");
  // Back to the normal size.
  ASSERT_TRUE(ClickWhenHot(fullRc[L"btnImageScreenNormal"], hot, 100));
  EXPECT_EQ(viewer.NextLine(), "normal");
  EXPECT_TRUE(showsAtCentre(imageCentre, "b.jpg"));
  EXPECT_TRUE(ScreenUntil([&](const Shot& s) { return s.Count(RECT{kX, kY + kH, kX + kW, kY + kH + 40}, 0x1B1E23) == 0; }));
  // "Mini" reaches the host.
  ASSERT_TRUE(ClickWhenHot(normalRc[L"btnOpenImageMini"], hot, 100));
  EXPECT_EQ(viewer.NextLine(), "mini");

  // Closed by its window's close request, it exits with 0.
  ASSERT_TRUE(CloseWindowNamed("KavriCamera Viewer"));
  EXPECT_EQ(viewer.ExitStatus(), 0);
}

TEST(ViewerProgram, ACorruptImageIsNamedAndSaidOnScreenAndTheExitStatusIsOne) {
  kctest::TempDir dir;
  ASSERT_TRUE(kctest::WriteFileBytes(dir.path() / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}));
  ViewerProgram viewer((dir.path() / "broken.jpg").string());
  ASSERT_TRUE(viewer.Started());
  // The window is there, with the line in the middle of the image strip (light grey text on black).
  const RECT strip{kX + kW / 2 - 150, kY + 30 + 220, kX + kW / 2 + 150, kY + 30 + 290};
  EXPECT_TRUE(ScreenUntil([&](const Shot& s) { return s.Count(strip, 0xB8BEC6, 40) > 50; }));
  // The title names the file.
  EXPECT_TRUE(ScreenUntil([&](const Shot& s) { return s.Count(RECT{kX, kY, kX + kW / 2, kY + 30}, 0xE8EAED, 60) > 50; }));
  SaveScreen("kc_viewer_broken");
  ASSERT_TRUE(ScreenUntil([&](const Shot&) { return CloseWindowNamed("KavriCamera Viewer"); }));
  EXPECT_EQ(viewer.ExitStatus(), 1);
}
