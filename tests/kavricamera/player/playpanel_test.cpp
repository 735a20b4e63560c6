// The play panel on the library's headless backend: its buttons and slider as messages to the
// media window and to the window holding the player, the view-mode menu (one at a time, the last
// choice preselected), and the volume pop-up's value passed on.
#include <gtest/gtest.h>

#include "kavricamera/player/playpanelwnd.h"
#include "testsupport.h"
#include "testwindow.h"

using namespace DuiLib;
using duitest::TestWindow;

namespace {

const wchar_t* kBlank = L"<Window><VerticalLayout/></Window>";

struct PanelFixture {
  TestWindow host{kBlank}, player{kBlank}, media{kBlank};
  CPlayPanelWnd panel;
  HWND hHost = nullptr, hPlayer = nullptr, hPanel = nullptr;
  PanelFixture() {
    CPaintManagerUI::SetResourcePath((kctest::SourceDir() / "gui" / "KavriCameraRes_en").wstring().append(L"/").c_str());
    hHost = duitest::Open(host, 1400, 900);
    hPlayer = player.Create(hHost, L"player", WS_CHILD | WS_VISIBLE, 0, 100, 130, 1280, 720);
    media.Create(hPlayer, L"media", WS_CHILD | WS_VISIBLE, 0, 0, 30, 1280, 630);
    hPanel = panel.Create(hPlayer, L"panel", WS_CHILD | WS_VISIBLE, 0, 0, 660, 1280, 60);
    ::SetWindowPos(hPanel, nullptr, 0, 660, 1280, 60, SWP_NOZORDER | SWP_NOACTIVATE);
    panel.SetMediaWindow(media.GetHWND());
    CUIAutomation::PumpUntilIdle();
  }
  ~PanelFixture() {
    panel.Close();
    media.Close();
    player.Close();
    host.Close();
    CUIAutomation::PumpUntilIdle();
  }
};

std::vector<std::pair<UINT, WPARAM>> Posted(const CMessageRecorder& rec, std::initializer_list<UINT> which) {
  std::vector<std::pair<UINT, WPARAM>> out;
  for (const MSG& m : rec.Messages())
    for (UINT w : which)
      if (m.message == w) out.emplace_back(m.message, m.wParam);
  return out;
}

}  // namespace

TEST(PlayPanel, ButtonsPostTheirMessagesAndSwapWithTheirPartners) {
  PanelFixture f;
  ASSERT_TRUE(f.hPanel);
  CMessageRecorder toMedia(f.media.GetHWND());
  CMessageRecorder toHost(f.hHost);
  CUIAutomation ui(f.hPanel);
  auto visible = [&](const wchar_t* name) { return f.panel.GetPaintManager().FindControl(name)->IsVisible(); };

  ASSERT_TRUE(ui.Click(L"btnPlay"));
  EXPECT_FALSE(visible(L"btnPlay"));
  EXPECT_TRUE(visible(L"btnPause"));
  ASSERT_TRUE(ui.Click(L"btnPause"));
  EXPECT_TRUE(visible(L"btnPlay"));
  ASSERT_TRUE(ui.Click(L"btnScreenFull"));
  EXPECT_TRUE(f.panel.IsFullScreen());
  EXPECT_TRUE(visible(L"btnScreenNormal"));
  EXPECT_FALSE(visible(L"btnScreenFull"));
  ASSERT_TRUE(ui.Click(L"btnScreenNormal"));
  ASSERT_TRUE(ui.Click(L"btnOpenMini"));
  CUIAutomation::PumpUntilIdle();
  using P = std::vector<std::pair<UINT, WPARAM>>;
  EXPECT_EQ(Posted(toMedia, {WM_MEDIA_PAUSE, WM_MEDIA_PLAY}), (P{{WM_MEDIA_PAUSE, 0}, {WM_MEDIA_PLAY, 0}}));
  EXPECT_EQ(Posted(toHost, {WM_PLAYER_FULL_SCREEN, WM_PLAYER_NORMAL_SCREEN, WM_PLAYER_OPEN_MINI}),
            (P{{WM_PLAYER_FULL_SCREEN, 0}, {WM_PLAYER_NORMAL_SCREEN, 0}, {WM_PLAYER_OPEN_MINI, 0}}));
}

TEST(PlayPanel, SeekSliderPostsItsValueUpToTheEnd) {
  PanelFixture f;
  CMessageRecorder toMedia(f.media.GetHWND());
  CUIAutomation ui(f.hPanel);
  auto* slider = static_cast<CSliderUI*>(f.panel.GetPaintManager().FindControl(L"sliderPlay"));
  ASSERT_NE(slider, nullptr);
  for (int value : {250, 1000, 0}) {
    // The ends are reached exactly; in between, the pixel nearest the value.
    const bool exact = ui.SetSliderValue(L"sliderPlay", value);
    if (value == 0 || value == 1000) {
      EXPECT_TRUE(exact) << value;
    }
    EXPECT_NEAR(slider->GetValue(), value, 3);
    CUIAutomation::PumpUntilIdle();
    auto posted = Posted(toMedia, {WM_MEDIA_SET_POSITION});
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(static_cast<int>(posted.back().second), slider->GetValue());
  }
}

TEST(PlayPanel, MenuItemsBecomeViewModesAndTheLastChoiceIsRemembered) {
  PanelFixture f;
  CMessageRecorder toMedia(f.media.GetHWND());
  struct Case {
    const wchar_t* item;
    int position;
    WPARAM mode;
  } cases[] = {{L"menuElementSphere", 1, 2}, {L"menuElementOverAllView", 2, 1}, {L"menuElementPlanetoid", 3, 3},
               {L"menuElementParalell", 0, 0}};
  for (const Case& c : cases) {
    CDuiString name(c.item);
    ::SendMessageW(f.hPanel, WM_MENU_ITEM_CLICK, reinterpret_cast<WPARAM>(&name), 1);
    CUIAutomation::PumpUntilIdle();
    EXPECT_EQ(f.panel.GetMenuPosition(), c.position) << c.item;
    auto posted = Posted(toMedia, {WM_MEDIA_SET_VIEW_MODE});
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().second, c.mode) << c.item;
  }
  CDuiString other(L"somethingElse");
  ::SendMessageW(f.hPanel, WM_MENU_ITEM_CLICK, reinterpret_cast<WPARAM>(&other), 0);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(Posted(toMedia, {WM_MEDIA_SET_VIEW_MODE}).size(), 4u);
}

TEST(PlayPanel, OneMenuAtATimeAndANewOneAfterTheLastHasGone) {
  PanelFixture f;
  CDuiString sphere(L"menuElementSphere");
  ::SendMessageW(f.hPanel, WM_MENU_ITEM_CLICK, reinterpret_cast<WPARAM>(&sphere), 1);
  CUIAutomation ui(f.hPanel);
  ASSERT_TRUE(ui.Click(L"btnVideoViewOption"));
  HWND first = f.panel.GetLastMenuWindow();
  ASSERT_TRUE(::IsWindow(first));
  ASSERT_TRUE(ui.Click(L"btnVideoViewOption"));
  EXPECT_EQ(f.panel.GetLastMenuWindow(), first);
  // The menu closes (and deletes itself); the next click opens a new menu.
  GetMenuObserver().Broadcast(ContextMenuParam{kMenuCodeCloseAll, nullptr});
  CUIAutomation::PumpUntilIdle();
  ASSERT_FALSE(::IsWindow(first));
  ASSERT_TRUE(ui.Click(L"btnVideoViewOption"));
  EXPECT_TRUE(::IsWindow(f.panel.GetLastMenuWindow()));
  GetMenuObserver().Broadcast(ContextMenuParam{kMenuCodeCloseAll, nullptr});
  CUIAutomation::PumpUntilIdle();
}

TEST(PlayPanel, VolumePopUpShowsAboveItsButtonAndItsValueReachesTheMediaWindow) {
  PanelFixture f;
  CMessageRecorder toMedia(f.media.GetHWND());
  HWND vol = f.panel.GetVolumeDlg().GetHWND();
  ASSERT_TRUE(::IsWindow(vol));
  EXPECT_FALSE(::IsWindowVisible(vol));
  CUIAutomation ui(f.hPanel);
  ASSERT_TRUE(ui.Click(L"btnVolume"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_TRUE(::IsWindowVisible(vol));
  RECT rc{};
  ::GetWindowRect(vol, &rc);
  // Just above its button (29 px and the bottom margin up from the panel's bottom), at the right
  // buttons of the player window; the rectangle the panel keeps reaches down into the button.
  EXPECT_EQ(rc.bottom, 130 + 720 - 29 - 18);
  RECT button = f.panel.GetPaintManager().FindControl(L"btnVolume")->GetPos();
  ::MapWindowPoints(f.hPanel, nullptr, reinterpret_cast<POINT*>(&button), 2);
  EXPECT_GE(rc.bottom, button.top - 2);
  EXPECT_LE(rc.bottom, button.top + 1);
  EXPECT_EQ(f.panel.GetVolumeRect().bottom, 130 + 720 - 29);
  EXPECT_LT(rc.right, 100 + 1280);
  EXPECT_GT(rc.left, 100 + 1280 - 260);
  CUIAutomation volUi(vol);
  ASSERT_TRUE(volUi.SetSliderValue(L"sliderVol", 40));
  CUIAutomation::PumpUntilIdle();
  auto posted = Posted(toMedia, {WM_MEDIA_SET_VOLUME});
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back().second, 40u);
  // Escape hides it; the volume button shows it again.
  volUi.PressKey(VK_ESCAPE);
  CUIAutomation::PumpUntilIdle();
  EXPECT_FALSE(::IsWindowVisible(vol));
  ASSERT_TRUE(ui.Click(L"btnVolume"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_TRUE(::IsWindowVisible(vol));
  ::PostMessageW(f.hPanel, WM_PANEL_HIDE_VOLUME, 0, 0);
  CUIAutomation::PumpUntilIdle();
  EXPECT_FALSE(::IsWindowVisible(vol));
}
