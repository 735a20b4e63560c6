// Helpers of the real-window tests: the SDL backend for the whole run, message pumping with a
// deadline, screenshots read back from the X server and input sent through xdotool.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "duilib/duilib.h"
#include "duilib/sdl/sdldialogs.h"
#include "duilib/sdl/uisdl.h"
#include "testsupport.h"

namespace xtest {

using namespace DuiLib;

// Handles this thread's messages and native input until pred holds or ms pass.
template <class Pred>
bool PumpUntil(Pred pred, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    GetUIBackend().PumpInput();
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!CPaintManagerUI::TranslateMessage(&msg)) ::DispatchMessageW(&msg);
      GetUIBackend().PumpInput();
    }
    if (pred()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const DWORD left = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    ::WaitMessageTimeout(std::min(left, PostExpiredTimers()));
  }
}

inline void PumpIdle() {
  PumpUntil([] { return false; }, 0);
}

// A screenshot of the whole X screen, read from the server.
struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;  // 0x00RRGGBB
  std::uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
  // Pixels inside rc (screen coordinates) whose colour is within tol of c (per channel).
  int Count(const RECT& rc, std::uint32_t c, int tol = 8) const {
    int n = 0;
    for (int y = rc.top; y < rc.bottom; ++y)
      for (int x = rc.left; x < rc.right; ++x) {
        const std::uint32_t p = At(x, y);
        if (std::abs(int((p >> 16) & 255) - int((c >> 16) & 255)) <= tol &&
            std::abs(int((p >> 8) & 255) - int((c >> 8) & 255)) <= tol && std::abs(int(p & 255) - int(c & 255)) <= tol)
          ++n;
      }
    return n;
  }
  // Pixels inside rc darker than a mid grey (text strokes on a light ground).
  int Dark(const RECT& rc) const {
    int n = 0;
    for (int y = rc.top; y < rc.bottom; ++y)
      for (int x = rc.left; x < rc.right; ++x) {
        const std::uint32_t p = At(x, y);
        if (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) < 3 * 128) ++n;
      }
    return n;
  }
};

inline Shot GrabScreen() {
  Shot shot;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return shot;
  ::Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, root, &attrs);
  XImage* img = XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (img) {
    shot.width = attrs.width;
    shot.height = attrs.height;
    shot.px.resize(static_cast<size_t>(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) shot.px[static_cast<size_t>(y) * shot.width + x] = XGetPixel(img, x, y);
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  return shot;
}

// Saves the X screen as a PNG under the build tree (x11-shots/name.png) to look at.
inline std::string SaveScreen(const std::string& name) {
  const auto dir = kctest::BinaryDir() / "x11-shots";
  std::filesystem::create_directories(dir);
  const std::string xwd = (dir / (name + ".xwd")).string(), png = (dir / (name + ".png")).string();
  std::string out;
  int code = -1;
  sdlimpl::RunProgram({"xwd", "-root", "-silent", "-out", xwd}, out, code);
  sdlimpl::RunProgram({"convert", "xwd:" + xwd, png}, out, code);
  std::filesystem::remove(xwd);
  return png;
}

// Runs xdotool with the arguments; true when it exited with 0.
inline bool Xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::string out;
  int code = -1;
  return sdlimpl::RunProgram(args, out, code) && code == 0;
}

// A control's rectangle in screen coordinates.
inline RECT ScreenRect(CControlUI* c) {
  RECT rc = c->GetPos();
  POINT a{rc.left, rc.top}, b{rc.right, rc.bottom};
  HWND h = c->GetManager()->GetPaintWindow();
  ::ClientToScreen(h, &a);
  ::ClientToScreen(h, &b);
  return RECT{a.x, a.y, b.x, b.y};
}
// A click at a screen point through the X server: the pointer moves there first, so that the
// window sees it arrive.
inline bool ClickAt(int x, int y) {
  if (!Xdo({"mousemove", std::to_string(x), std::to_string(y)})) return false;
  PumpIdle();
  return Xdo({"mousedown", "1"}) && (PumpIdle(), Xdo({"mouseup", "1"}));
}

// The screen point of a slider that stands for value (the middle of its cross axis); false when
// no point does.
inline bool SliderPoint(CPaintManagerUI& pm, const wchar_t* name, int value, POINT* out) {
  auto* slider = static_cast<CSliderUI*>(pm.FindControl(name));
  if (!slider) return false;
  const RECT rc = slider->GetPos();
  const bool horizontal = rc.right - rc.left > rc.bottom - rc.top;
  for (int y = rc.top; y < rc.bottom; ++y)
    for (int x = rc.left; x < rc.right; ++x) {
      POINT pt{x, y};
      if (slider->ValueAtPoint(pt) != value) continue;
      pt = horizontal ? POINT{x, (rc.top + rc.bottom) / 2} : POINT{(rc.left + rc.right) / 2, y};
      ::ClientToScreen(pm.GetPaintWindow(), &pt);
      *out = pt;
      return true;
    }
  return false;
}
inline bool ClickSliderAt(CPaintManagerUI& pm, const wchar_t* name, int value) {
  POINT pt{};
  return SliderPoint(pm, name, value, &pt) && ClickAt(pt.x, pt.y);
}

inline RECT Inset(RECT rc, int d) { return RECT{rc.left + d, rc.top + d, rc.right - d, rc.bottom - d}; }

// Writes a w x h PNG of one colour (0xRRGGBB).
inline bool WriteSolidPng(const std::filesystem::path& file, int w, int h, std::uint32_t rgb) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return false;
  SDL_FillRect(s, nullptr, 0xFF000000u | rgb);
  const bool ok = IMG_SavePNG(s, file.string().c_str()) == 0;
  SDL_FreeSurface(s);
  return ok;
}

// Installs the SDL backend for the whole test program.
class SdlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(SelectUIBackend(), UIBackendKind::Sdl) << "no X display (run under xvfb-run -a)"; }
  void TearDown() override { ShutdownUIBackend(); }
};

}  // namespace xtest
