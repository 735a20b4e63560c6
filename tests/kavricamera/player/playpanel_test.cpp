// The play panel on the library's headless backend: its buttons and slider as messages to the
// media window and to the window holding the player, the view-mode menu (one at a time, the last
// choice preselected), and the volume pop-up's value passed on.
#include <gtest/gtest.h>

#include "kavricamera/player/imageviewerwnd.h"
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

TEST(PlayPanel, TimeTextIsTheTimeThenTheLengthAndTheThumbFollowsUnlessDragged) {
  PanelFixture f;
  auto* slider = static_cast<CSliderUI*>(f.panel.GetPaintManager().FindControl(L"sliderPlay"));
  CControlUI* label = f.panel.GetPaintManager().FindControl(L"labelPlayTime");
  ASSERT_TRUE(slider && label);
  struct Case {
    std::int64_t time, length;
    int permille;
    const wchar_t* text;
  } const cases[] = {
      {5000, 83500, 60, L"00:00:05 / 00:01:23"},
      {83500, 83500, 1000, L"00:01:23 / 00:01:23"},
      {3723999, 7200000, 517, L"01:02:03 / 02:00:00"},
      {0, 0, 0, L"00:00:00 / 00:00:00"},
  };
  for (const Case& c : cases) {
    f.panel.ShowProgress(c.time, c.length, c.permille);
    EXPECT_EQ(std::wstring(label->GetText().GetData()), c.text);
    EXPECT_EQ(slider->GetValue(), c.permille);
  }
  // While the user holds the thumb, progress moves the text but not the thumb.
  const RECT rc = slider->GetPos();
  const POINT middle{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  ::SendMessageW(f.hPanel, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(middle.x, middle.y));
  const int held = slider->GetValue();
  ASSERT_TRUE(slider->IsDragged());
  f.panel.ShowProgress(5000, 83500, 60);
  EXPECT_EQ(slider->GetValue(), held);
  EXPECT_EQ(std::wstring(label->GetText().GetData()), L"00:00:05 / 00:01:23");
  ::SendMessageW(f.hPanel, WM_LBUTTONUP, 0, MAKELPARAM(middle.x, middle.y));
  CUIAutomation::PumpUntilIdle();
  f.panel.ShowProgress(5000, 83500, 60);
  EXPECT_EQ(slider->GetValue(), 60);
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

// The menus open now (the observer's receivers that are menu windows).
std::vector<HWND> OpenMenuWindows() {
  std::vector<HWND> out;
  for (auto* r : GetMenuObserver().Receivers())
    if (auto* m = dynamic_cast<CMenuWnd*>(r)) out.push_back(m->GetHWND());
  return out;
}

// The list position the open menu has selected, -1 without one.
int SelectedMenuPosition(HWND menu) {
  for (auto* r : GetMenuObserver().Receivers())
    if (auto* m = dynamic_cast<CMenuWnd*>(r); m && m->GetHWND() == menu)
      if (auto* list = static_cast<CListUI*>(m->GetPaintManager().FindControl(L"videoViewOption")))
        return list->GetCurSel();
  return -1;
}

TEST(PlayPanel, OneMenuAtATimeWithTheLastChoicePreselected) {
  PanelFixture f;
  CUIAutomation ui(f.hPanel);
  // Each choice is preselected when the menu opens next; a second click while a menu is open
  // makes no second menu.
  for (const auto& [item, position] : {std::pair{L"menuElementSphere", 1}, std::pair{L"menuElementPlanetoid", 3},
                                       std::pair{L"menuElementOverAllView", 2}, std::pair{L"menuElementParalell", 0}}) {
    CDuiString name(item);
    ::SendMessageW(f.hPanel, WM_MENU_ITEM_CLICK, reinterpret_cast<WPARAM>(&name), 1);
    ASSERT_TRUE(ui.Click(L"btnVideoViewOption"));
    CUIAutomation::PumpUntilIdle();
    HWND first = f.panel.GetLastMenuWindow();
    ASSERT_TRUE(::IsWindow(first));
    EXPECT_EQ(SelectedMenuPosition(first), position) << item;
    // (The click takes the focus from the menu, which closes after the click has been handled.)
    ASSERT_TRUE(ui.Click(L"btnVideoViewOption"));
    EXPECT_EQ(f.panel.GetLastMenuWindow(), first);
    for (HWND open : OpenMenuWindows()) EXPECT_EQ(open, first);
    // The menu closes (and deletes itself); the next click opens a new menu.
    GetMenuObserver().Broadcast(ContextMenuParam{kMenuCodeCloseAll, nullptr});
    CUIAutomation::PumpUntilIdle();
    ASSERT_FALSE(::IsWindow(first));
    EXPECT_TRUE(OpenMenuWindows().empty());
  }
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

namespace {

// A panel of the given kind in a window, its view-mode menu opened through its button and
// closed, and the panel destroyed: the menu observer must keep nothing of it. A menu opened
// afterwards without a paint manager or check map of its own then clicks a check item without
// reaching the gone panel's map or window.
template <class Panel>
void GonePanelLeavesTheObserverNothing(const wchar_t* menuButton) {
  CPaintManagerUI::SetResourcePath((kctest::SourceDir() / "gui" / "KavriCameraRes_en").wstring().append(L"/").c_str());
  TestWindow host{kBlank};
  HWND hHost = duitest::Open(host, 800, 600);
  {
    Panel panel;
    HWND hPanel = panel.Create(hHost, L"panel", WS_CHILD | WS_VISIBLE, 0, 0, 540, 800, 60);
    ASSERT_TRUE(hPanel);
    ::SetWindowPos(hPanel, nullptr, 0, 540, 800, 60, SWP_NOZORDER | SWP_NOACTIVATE);
    CUIAutomation::PumpUntilIdle();
    CUIAutomation ui(hPanel);
    ASSERT_TRUE(ui.Click(menuButton));
    CUIAutomation::PumpUntilIdle();
    ASSERT_EQ(GetMenuObserver().m_pMainPaintManager, &panel.GetPaintManager());
    ASSERT_NE(GetMenuObserver().m_pCheckMap, nullptr);
    GetMenuObserver().Broadcast(ContextMenuParam{kMenuCodeCloseAll, nullptr});
    CUIAutomation::PumpUntilIdle();
    panel.Close();
    CUIAutomation::PumpUntilIdle();
  }
  EXPECT_EQ(GetMenuObserver().m_pMainPaintManager, nullptr);
  EXPECT_EQ(GetMenuObserver().m_hMainPaintWindow, nullptr);
  EXPECT_EQ(GetMenuObserver().m_pCheckMap, nullptr);

  CMessageRecorder toHost(hHost);
  auto* menu = new CMenuWnd(hHost);
  menu->Init(nullptr, STRINGorID(L"Menu_VideoOption.xml"), L"xml", 100, 100, nullptr, nullptr, 1);
  HWND hMenu = menu->GetHWND();
  ASSERT_TRUE(::IsWindow(hMenu));
  auto* sphere = static_cast<CMenuElementUI*>(menu->GetPaintManager().FindControl(L"menuElementSphere"));
  ASSERT_NE(sphere, nullptr);
  sphere->SetCheckItem(true);
  CUIAutomation menuUi(hMenu);
  ASSERT_TRUE(menuUi.Click(L"menuElementSphere"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_FALSE(::IsWindow(hMenu));  // a click closes the menu
  EXPECT_EQ(toHost.Count(WM_MENU_ITEM_CLICK), 0);
  host.Close();
  CUIAutomation::PumpUntilIdle();
}

}  // namespace

TEST(PlayPanels, AGonePanelLeavesTheMenuObserverNothingOfItsOwn) {
  {
    SCOPED_TRACE("video player panel");
    GonePanelLeavesTheObserverNothing<CPlayPanelWnd>(L"btnVideoViewOption");
  }
  {
    SCOPED_TRACE("image viewer panel");
    GonePanelLeavesTheObserverNothing<CImagePlayPanelWnd>(L"btnImageViewOption");
  }
}
