// Real windows on an X server: drawing read back from the server, input sent through xdotool.
#include <gtest/gtest.h>

#include <thread>

#include "../testwindow.h"
#include "xsupport.h"

using namespace DuiLib;
using namespace xtest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

const wchar_t* const kSkin =
    L"<Window size=\"360,330\">"
    L"<Font id=\"0\" name=\"Noto Sans\" size=\"16\" default=\"true\"/>"
    L"<Font id=\"1\" name=\"Noto Sans CJK SC\" size=\"22\"/>"
    L"<VerticalLayout bkcolor=\"#FFFFFFFF\">"
    L"<Control name=\"red\" height=\"40\" bkcolor=\"#FFE02020\"/>"
    L"<Label name=\"latin\" height=\"40\" text=\"Hello World\" textcolor=\"#FF000000\"/>"
    L"<Label name=\"cjk\" height=\"40\" font=\"1\" text=\"\x6B63\x5728\x5BFC\x51FA\" textcolor=\"#FF000000\"/>"
    L"<Control name=\"pic\" height=\"40\" bkimage=\"file='thumb.bmp' dest='10,5,50,35'\"/>"
    L"<Control name=\"missing\" height=\"20\" bkimage=\"nothere.png\"/>"
    L"<Button name=\"btn\" height=\"40\" text=\"Go\" normalimage=\"green.png\" hotimage=\"yellow.png\"/>"
    L"<Edit name=\"edit\" height=\"30\" bkcolor=\"#FFF0F0F0\"/>"
    L"<Label name=\"html\" height=\"30\" showhtml=\"true\" text=\"{b}{c #FFE02020}Red{/c}{/b} &amp; plain\"/>"
    L"<Control/>"
    L"</VerticalLayout></Window>";

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteSolidPng(dir / "green.png", 8, 8, 0x20C040));
    ASSERT_TRUE(WriteSolidPng(dir / "yellow.png", 8, 8, 0xF0D020));
    // PNG bytes under a name that says BMP, as thumbnail files can be.
    ASSERT_TRUE(WriteSolidPng(dir / "thumb.bmp", 4, 4, 0x2040E0));
    CPaintManagerUI::SetResourcePath(dir.wstr().c_str());
  }
  void TearDown() override { CPaintManagerUI::SetResourcePath(L""); }

  // Opens the window at (40, 50) and waits until the server shows its red band.
  HWND Show(duitest::TestWindow& w) {
    HWND h = w.Create(nullptr, L"real", WS_POPUP | WS_VISIBLE, 0, 40, 50, 360, 330);
    if (!h) return nullptr;
    bool shown = PumpUntil([&] {
      auto* red = w.Manager().FindControl(L"red");
      return red && GrabScreen().Count(Inset(ScreenRect(red), 4), 0xE02020) > 0;
    });
    return shown ? h : nullptr;
  }

  static RECT rect_of(duitest::TestWindow& w, const wchar_t* name) { return ScreenRect(w.Manager().FindControl(name)); }

  kctest::TempDir dir;
};

TEST_F(RealWindow, DrawsControlsTextAndImagesOnTheServer) {
  duitest::TestWindow w(kSkin);
  ASSERT_TRUE(Show(w));
  PumpIdle();
  const Shot shot = GrabScreen();
  SaveScreen("real_window");
  auto rect = [&](const wchar_t* name) { return ScreenRect(w.Manager().FindControl(name)); };

  // The filled band is red to its edges and nowhere past them.
  const RECT red = rect(L"red");
  EXPECT_EQ(shot.Count(red, 0xE02020), (red.right - red.left) * (red.bottom - red.top));
  EXPECT_EQ(shot.Count(RECT{red.left, red.bottom, red.right, red.bottom + 1}, 0xE02020), 0);

  // Latin and CJK labels put glyph pixels inside their rectangles (and the CJK line has ink in
  // the width of its four characters, not in tofu boxes of one size).
  const RECT latin = rect(L"latin"), cjk = rect(L"cjk");
  EXPECT_GT(shot.Dark(latin), 40);
  EXPECT_GT(shot.Dark(cjk), 80);
  const int cjkWidth = w.Manager().MeasureText(L"\x6B63\x5728\x5BFC\x51FA", 1).cx;
  EXPECT_GT(cjkWidth, 4 * 16);
  EXPECT_EQ(shot.Dark(RECT{cjk.left + cjkWidth + 2, cjk.top, cjk.right, cjk.bottom}), 0);

  // The image decoded by its content lands at its dest rectangle, scaled, and only there.
  const RECT pic = rect(L"pic");
  const RECT dest{pic.left + 10, pic.top + 5, pic.left + 50, pic.top + 35};
  EXPECT_EQ(shot.Count(dest, 0x2040E0), 40 * 30);
  EXPECT_EQ(shot.Count(RECT{dest.right, pic.top, pic.right, pic.bottom}, 0x2040E0), 0);

  // A missing image draws nothing (the white ground stays) and breaks nothing else.
  const RECT missing = rect(L"missing");
  EXPECT_EQ(shot.Count(missing, 0xFFFFFF), (missing.right - missing.left) * (missing.bottom - missing.top));
  EXPECT_GT(shot.Count(Inset(rect(L"btn"), 2), 0x20C040), 100);

  // Marked-up text: the coloured word in its colour, the rest in the label's; no markup shown.
  const RECT html = rect(L"html");
  EXPECT_GT(shot.Count(html, 0xE02020, 40), 20);
  EXPECT_GT(shot.Dark(RECT{html.left + 40, html.top, html.right, html.bottom}), 20);
  EXPECT_EQ(shot.Dark(RECT{html.left + 150, html.top, html.right, html.bottom}), 0);
}

TEST_F(RealWindow, InputThroughTheServerReachesControls) {
  duitest::TestWindow w(kSkin);
  HWND h = Show(w);
  ASSERT_TRUE(h);
  const RECT btn = rect_of(w, L"btn");
  const int bx = (btn.left + btn.right) / 2, by = (btn.top + btn.bottom) / 2;

  // Hover: the button shows its hot image.
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(bx), std::to_string(by)}));
  EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Count(Inset(btn, 3), 0xF0D020) > 100; }));
  SaveScreen("real_window_hover");

  // A click at the reported rectangle reaches the click handler.
  ASSERT_TRUE(Xdo({"click", "1"}));
  EXPECT_TRUE(PumpUntil([&] {
    return std::find(w.notes.begin(), w.notes.end(), L"click:btn") != w.notes.end();
  }));

  // Typing into the edit sets its text.
  const RECT edit = rect_of(w, L"edit");
  ASSERT_TRUE(Xdo({"mousemove", std::to_string((edit.left + edit.right) / 2), std::to_string((edit.top + edit.bottom) / 2),
                   "click", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return w.Manager().GetFocus() == w.Manager().FindControl(L"edit"); }));
  ASSERT_TRUE(Xdo({"type", "--delay", "5", "abc d"}));
  EXPECT_TRUE(PumpUntil([&] { return w.Manager().FindControl(L"edit")->GetText() == L"abc d"; }))
      << WideToUtf8(w.Manager().FindControl(L"edit")->GetText());

  // Escape goes through the window's close handling: the window without a close button closes.
  ASSERT_TRUE(Xdo({"key", "Escape"}));
  EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(h); }));
}

}  // namespace

namespace {

TEST(GLChildWindow, ShowsAFrameDrawnOnItsOwnThread) {
  duitest::TestWindow w(L"<Window><VerticalLayout bkcolor=\"#FFFFFFFF\"><Control name=\"media\"/></VerticalLayout></Window>");
  HWND h = w.Create(nullptr, L"media", WS_POPUP | WS_VISIBLE, 0, 500, 60, 300, 200);
  ASSERT_TRUE(h);
  // A strip of buttons below the GL child, as a child window of the host (a play panel).
  duitest::TestWindow panel(L"<Window><HorizontalLayout bkcolor=\"#FF203040\">"
                            L"<Button name=\"left\" width=\"60\" bkcolor=\"#FF406080\"/><Control/>"
                            L"<Button name=\"right\" width=\"60\" bkcolor=\"#FF406080\"/></HorizontalLayout></Window>");
  ASSERT_TRUE(panel.Create(h, L"panel", WS_CHILD | WS_VISIBLE, 0, 0, 160, 300, 40));
  ASSERT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{510, 70, 790, 250}, 0xFFFFFF) > 0; }));
  EXPECT_NE(NativeWindowOf(h), 0u);
  auto child = CreateGLChildWindow(h, RECT{20, 30, 220, 150});
  ASSERT_TRUE(child);
  EXPECT_EQ(NativeWindowOf(h), NativeWindowOf(h));
  // The renderer's thread makes its context and draws one frame.
  bool drawn = false;
  std::thread renderer([&] {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GLContext ctx = SDL_GL_CreateContext(child->Window());
    if (!ctx) return;
    using ClearColor = void (*)(float, float, float, float);
    using Clear = void (*)(unsigned);
    auto clearColor = reinterpret_cast<ClearColor>(SDL_GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<Clear>(SDL_GL_GetProcAddress("glClear"));
    clearColor(1.0f, 0.0f, 1.0f, 1.0f);
    clear(0x00004000 /* GL_COLOR_BUFFER_BIT */);
    SDL_GL_SwapWindow(child->Window());
    SDL_GL_MakeCurrent(child->Window(), nullptr);
    SDL_GL_DeleteContext(ctx);
    drawn = true;
  });
  renderer.join();
  ASSERT_TRUE(drawn) << SDL_GetError();
  // The frame sits inside the host at its place; the host's own drawing around it stays.
  const RECT inside{500 + 25, 60 + 35, 500 + 215, 60 + 145};
  EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Count(inside, 0xFF00FF) == 190 * 110; }));
  const Shot shot = GrabScreen();
  EXPECT_EQ(shot.Count(RECT{500 + 225, 60 + 35, 500 + 290, 60 + 145}, 0xFF00FF), 0);
  SaveScreen("gl_child");
  // Mouse input over the GL child reaches the host window, in the host's client coordinates.
  CMessageRecorder rec(h);
  ASSERT_TRUE(Xdo({"mousemove", "600", "150"}));
  EXPECT_TRUE(PumpUntil([&] {
    for (const MSG& m : rec.Messages(WM_MOUSEMOVE))
      if (GET_X_LPARAM(m.lParam) == 100 && GET_Y_LPARAM(m.lParam) == 90) return true;
    return false;
  }));
  // Clicks on the panel's buttons straight after the pointer left the GL child: each reaches
  // the button under it (the pointer's place is not the one last seen over the GL child).
  for (const wchar_t* name : {L"left", L"right"}) {
    ASSERT_TRUE(Xdo({"mousemove", "600", "150"}));
    const RECT b = ScreenRect(panel.Manager().FindControl(name));
    panel.notes.clear();
    ASSERT_TRUE(Xdo({"mousemove", std::to_string((b.left + b.right) / 2), std::to_string((b.top + b.bottom) / 2), "click", "1"}));
    EXPECT_TRUE(PumpUntil([&] { return !panel.notes.empty() && panel.notes.back().rfind(L"click:", 0) == 0; }));
    EXPECT_EQ(panel.notes.empty() ? std::wstring() : panel.notes.back(), std::wstring(L"click:") + name);
  }
  child.reset();
  w.Close();
  PumpUntil([&] { return !::IsWindow(h); });
}

}  // namespace

namespace {

const wchar_t* kSolid(const wchar_t* color) {
  static std::wstring s;
  s = std::wstring(L"<Window><VerticalLayout bkcolor=\"") + color + L"\"><Control/></VerticalLayout></Window>";
  return s.c_str();
}

TEST(PopUps, AMenuStylePopUpStaysAboveItsOwner) {
  duitest::TestWindow owner(kSolid(L"#FFE02020")), menu(kSolid(L"#FF2040E0"));
  HWND o = owner.Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 100, 420, 400, 300);
  ASSERT_TRUE(o);
  HWND m = menu.Create(o, L"menu", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 200, 500, 150, 120);
  ASSERT_TRUE(m);
  const RECT inMenu{210, 510, 340, 610}, ownerOnly{110, 430, 190, 490};
  EXPECT_TRUE(PumpUntil([&] {
    const Shot s = GrabScreen();
    return s.Count(inMenu, 0x2040E0) == 130 * 100 && s.Count(ownerOnly, 0xE02020) == 80 * 60;
  }));
  // The owner brought to the top (a click on it, SetWindowPos with HWND_TOP): the pop-up stays above.
  ::SetWindowPos(o, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::InvalidateRect(o, nullptr, FALSE);
  PumpIdle();
  EXPECT_EQ(GrabScreen().Count(inMenu, 0x2040E0), 130 * 100);
  SaveScreen("popup_above_owner");
  menu.Close();
  owner.Close();
  PumpUntil([&] { return !::IsWindow(o); });
}

TEST(PopUps, FocusLostToAnotherApplicationReachesTheWindow) {
  duitest::TestWindow popup(kSolid(L"#FF20C040"));
  int killed = 0;
  popup.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_KILLFOCUS) ++killed;
    return false;
  };
  HWND h = popup.Create(nullptr, L"volume", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, 600, 420, 120, 80);
  ASSERT_TRUE(h);
  ASSERT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{610, 430, 710, 490}, 0x20C040) > 0; }));
  // The window system gives our window the keyboard, then another client takes it.
  ASSERT_TRUE(Xdo({"windowfocus", "--sync", std::to_string(NativeWindowOf(h))}));
  ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == h; }));
  killed = 0;
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ::Window win = XCreateSimpleWindow(other, DefaultRootWindow(other), 900, 600, 50, 50, 0, 0, 0);
  XMapWindow(other, win);
  XSync(other, False);
  // Mapping completes on the server; then the focus moves there.
  for (int i = 0; i < 50; ++i) {
    XWindowAttributes a;
    XGetWindowAttributes(other, win, &a);
    if (a.map_state == IsViewable) break;
    XSync(other, False);
  }
  XSetInputFocus(other, win, RevertToParent, CurrentTime);
  XSync(other, False);
  EXPECT_TRUE(PumpUntil([&] { return killed > 0; }));
  EXPECT_EQ(::GetFocus(), nullptr);
  XDestroyWindow(other, win);
  XCloseDisplay(other);
  popup.Close();
  PumpUntil([&] { return !::IsWindow(h); });
}

TEST(Controls, SliderThumbAndToolTipAreDrawn) {
  duitest::TestWindow w(
      L"<Window><VerticalLayout bkcolor=\"#FFFFFFFF\" inset=\"10,10,10,10\">"
      L"<Slider name=\"s\" height=\"20\" min=\"0\" max=\"100\" value=\"50\" thumbsize=\"12,18\" bkcolor=\"#FFE1E6EA\"/>"
      L"<Button name=\"tip\" height=\"30\" bkcolor=\"#FF20C040\" tooltip=\"Export the selection\"/>"
      L"<Control/></VerticalLayout></Window>");
  HWND h = w.Create(nullptr, L"controls", WS_POPUP | WS_VISIBLE, 0, 40, 420, 220, 160);
  ASSERT_TRUE(h);
  w.Manager().SetHoverTime(50);
  auto* slider = static_cast<CSliderUI*>(w.Manager().FindControl(L"s")->GetInterface(L"Slider"));
  ASSERT_TRUE(PumpUntil([&] { return GrabScreen().Count(ScreenRect(slider), 0xE1E6EA) > 0; }));
  RECT thumb = slider->GetThumbRect();
  POINT a{thumb.left, thumb.top};
  ::ClientToScreen(h, &a);
  const Shot shot = GrabScreen();
  // The white thumb sits at the middle of the bar.
  EXPECT_GT(shot.Count(RECT{a.x + 2, a.y + 2, a.x + 10, a.y + 16}, 0xFFFFFF), 50);
  const RECT bar = ScreenRect(slider);
  EXPECT_EQ(std::abs((a.x + 6) - (bar.left + bar.right) / 2) <= 1, true);
  // A rest over the button shows its tool tip in a window of its own, below the mouse.
  const RECT tip = ScreenRect(w.Manager().FindControl(L"tip"));
  CMessageRecorder rec(h);
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(tip.left + 20), std::to_string(tip.top + 10)}));
  ASSERT_TRUE(PumpUntil([&] { return GetUIBackend().ShownToolTip(h) == L"Export the selection"; }))
      << rec.Count(WM_MOUSEMOVE) << " " << rec.Count(WM_TIMER) << " " << rec.Count(WM_MOUSEHOVER) << " " << rec.Count(WM_MOUSELEAVE);
  EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Dark(RECT{tip.left + 20, tip.top + 30, tip.left + 220, tip.top + 60}) > 30; }));
  SaveScreen("slider_tooltip");
  ASSERT_TRUE(Xdo({"mousemove", "1000", "900"}));
  EXPECT_TRUE(PumpUntil([&] { return GetUIBackend().ShownToolTip(h).empty(); }));
  w.Close();
  PumpUntil([&] { return !::IsWindow(h); });
}

}  // namespace
