// The video player window on the library's headless backend: its strips, the edge buttons asked
// for by the media window's hot zones, and the title after previous/next.
#include <gtest/gtest.h>

#include <fstream>

#include "kavricamera/player/videoplayerwnd.h"
#include "testsupport.h"
#include "testwindow.h"

using namespace DuiLib;
using duitest::TestWindow;

namespace {

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
RECT WindowRect(HWND h) {
  RECT rc{};
  ::GetWindowRect(h, &rc);
  return rc;
}

struct PlayerFixture {
  TestWindow host{L"<Window><VerticalLayout/></Window>"};
  VideoPlayerWnd player;
  HWND hHost = nullptr, hPlayer = nullptr;
  PlayerFixture() {
    CPaintManagerUI::SetResourcePath((kctest::SourceDir() / "gui" / "KavriCameraRes_en").wstring().append(L"/").c_str());
    hHost = duitest::Open(host, 1500, 1000);
    hPlayer = player.Create(hHost, L"player", WS_CHILD | WS_VISIBLE, 0, 100, 100, 1280, 720);
    CUIAutomation::PumpUntilIdle();
  }
  ~PlayerFixture() {
    player.Close();
    host.Close();
    CUIAutomation::PumpUntilIdle();
  }
};

}  // namespace

TEST(VideoPlayerWnd, StripsAndWindowsAt1280x720) {
  PlayerFixture f;
  ASSERT_TRUE(f.hPlayer) << f.player.GetSkinError().GetData();
  EXPECT_TRUE(SameRect(f.player.TitleStrip(), RECT{0, 0, 1280, 30}));
  EXPECT_TRUE(SameRect(f.player.MediaStrip(), RECT{0, 30, 1280, 660}));
  EXPECT_TRUE(SameRect(f.player.PanelStrip(), RECT{0, 660, 1280, 720}));
  EXPECT_TRUE(SameRect(WindowRect(f.player.Panel().GetHWND()), RECT{100, 760, 1380, 820}));
  EXPECT_TRUE(SameRect(WindowRect(f.player.Title().GetHWND()), RECT{100, 100, 1380, 130}));
  EXPECT_TRUE(SameRect(WindowRect(f.player.Media().GetHWND()), RECT{100, 130, 1380, 760}));
  // Until a file opens, the media window is hidden; the buttons are hidden until asked for.
  EXPECT_FALSE(::IsWindowVisible(f.player.Media().GetHWND()));
  EXPECT_TRUE(::IsWindowVisible(f.player.Panel().GetHWND()));
  EXPECT_FALSE(::IsWindowVisible(f.player.PreButton().GetHWND()));
  // A failed open keeps it so and leaves the title alone.
  f.player.OpenFile(nullptr);
  EXPECT_FALSE(::IsWindowVisible(f.player.Media().GetHWND()));
  EXPECT_EQ(f.player.GetTitleText(), L"");
}

TEST(VideoPlayerWnd, EdgeButtonsGoOverTheMediaWindowsEdgesAndHideOnLosingTheFocus) {
  PlayerFixture f;
  // A media window at screen (100, 130)-(1380, 790).
  ::SetWindowPos(f.player.Media().GetHWND(), nullptr, 0, 30, 1280, 660, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(f.player.Media().GetHWND(), SW_SHOWNOACTIVATE);
  HWND pre = f.player.PreButton().GetHWND(), next = f.player.NextButton().GetHWND();
  ASSERT_EQ(WindowRect(pre).right - WindowRect(pre).left, 47);
  // Hover in the left zone: the media window asks, the player places and shows the button.
  ::SendMessageW(f.player.Media().GetHWND(), WM_MOUSEHOVER, 0, MAKELPARAM(30, 330));
  CUIAutomation::PumpUntilIdle();
  EXPECT_TRUE(::IsWindowVisible(pre));
  EXPECT_TRUE(SameRect(WindowRect(pre), RECT{110, 436, 157, 483}));
  EXPECT_EQ(::GetFocus(), pre);
  // Out of the zones: the focus goes back to the media window and the button hides.
  ::SendMessageW(f.player.Media().GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(600, 330));
  CUIAutomation::PumpUntilIdle();
  EXPECT_FALSE(::IsWindowVisible(pre));
  ::SendMessageW(f.player.Media().GetHWND(), WM_MOUSEHOVER, 0, MAKELPARAM(1250, 330));
  CUIAutomation::PumpUntilIdle();
  EXPECT_TRUE(::IsWindowVisible(next));
  EXPECT_TRUE(SameRect(WindowRect(next), RECT{1323, 436, 1370, 483}));
}

TEST(VideoPlayerWnd, NextAtTheEndOfThePlaylistRetitlesWithTheCurrentPath) {
  kctest::TempDir dir;
  std::ofstream(dir.path() / "only.mp4") << "x";
  PlayerFixture f;
  // No playlist: the title stays.
  f.player.SetTitleText(L"before");
  ::SendMessageW(f.hPlayer, WM_PLAYER_NEXT_FILE, 0, 0);
  EXPECT_EQ(f.player.GetTitleText(), L"before");
  const std::wstring path = dir.wstr() + L"/only.mp4";
  f.player.OpenFolder(path);
  // The edge button's click reaches the player as the message.
  f.player.NextButton().SetOwnerWindow(f.hPlayer);
  CUIAutomation ui(f.player.NextButton().GetHWND());
  ::ShowWindow(f.player.NextButton().GetHWND(), SW_SHOW);
  ASSERT_TRUE(ui.Click(L"nextVideoBtn"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(f.player.GetTitleText(), path);
}
