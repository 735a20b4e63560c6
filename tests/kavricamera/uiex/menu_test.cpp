// Pop-up menus on the headless window backend: sizes and placement of root and sub-menus, the
// item-click message, closing rules, check states and the owner learning that a menu is gone.
#include <gtest/gtest.h>

#include <algorithm>

#include "kavricamera/uiex/uimenu.h"
#include "menutestsupport.h"
#include "testsupport.h"
#include "testwindow.h"

using namespace DuiLib;
using menutest::OpenMenus;
using duitest::R;
using duitest::TestWindow;

namespace {

// Headless text is 6 px per character at the default size, and an item adds 20: "More views"
// and "Subitem 10" are 80 wide, the widest of their menus.
const wchar_t* kMenuSkin =
    L"<Window><Menu name=\"videoViewOption\">"
    L"<MenuElement name=\"menuElementParalell\" text=\"Parallel\"/>"
    L"<MenuElement name=\"menuElementSphere\" text=\"Sphere\"/>"
    L"<MenuElement name=\"menuElementOverAllView\" text=\"Overall\"/>"
    L"<MenuElement name=\"menuElementPlanetoid\" text=\"Planet\"/>"
    L"<MenuElement name=\"more\" text=\"More views\">"
    L"  <MenuElement name=\"subA\" text=\"abc\"/>"
    L"  <MenuElement name=\"subB\" text=\"Subitem 10\"/>"
    L"  <MenuElement name=\"subC\" text=\"abcdef\"/>"
    L"</MenuElement>"
    L"<Label name=\"notAnItem\" text=\"x\"/>"
    L"</Menu></Window>";

RECT WindowRect(HWND h) {
  RECT rc;
  ::GetWindowRect(h, &rc);
  return rc;
}

class Menu : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(duitest::Open(owner, 400, 300)); }
  void TearDown() override {
    std::vector<HWND> open;
    for (CMenuWnd* m : OpenMenus()) open.push_back(m->GetHWND());
    for (HWND h : open) CWindowWnd::DestroyUIWindow(h);  // a root takes its sub-menus with it
    CUIAutomation::PumpUntilIdle();
    EXPECT_TRUE(OpenMenus().empty());
    GetMenuObserver().SetMainPaintManager(nullptr);
    GetMenuObserver().m_pCheckMap = nullptr;
  }
  // Opens the root menu at (x, y) with the owner window as the main paint manager.
  CMenuWnd* OpenRoot(int x, int y, CMenuCheckMap* map = nullptr, bool withOwner = true) {
    auto* menu = new CMenuWnd(owner.GetHWND());
    menu->Init(nullptr, STRINGorID(kMenuSkin), nullptr, x, y, withOwner ? &owner.Manager() : nullptr, map, 1);
    CUIAutomation::PumpUntilIdle();
    return menu;
  }
  // Rests the mouse on "more" of the root menu; returns the sub-menu it opened.
  CMenuWnd* OpenSub(CMenuWnd* root) {
    CUIAutomation ui(root->GetHWND());
    EXPECT_TRUE(ui.Hover(L"more"));
    CUIAutomation::PumpUntilIdle();
    auto* more = static_cast<CMenuElementUI*>(root->GetPaintManager().FindControl(L"more"));
    return more ? more->GetMenuWnd() : nullptr;
  }

  TestWindow owner{L"<Window><Button name=\"b\"/></Window>"};
};

}  // namespace

TEST_F(Menu, RootMenuTakesItsItemsSizeAtItsPointAndSubMenusOpenBesideIt) {
  struct Case {
    POINT at;
    RECT root;
    RECT sub;
  };
  const Case cases[] = {
      // Right of the root menu, level with "more" (the fifth item of 25 px): 86 x 79.
      {{100, 100}, R(100, 100, 180, 225), R(180, 200, 266, 279)},
      // Past the work area's right edge: left of the root menu and below it, 84 wide.
      {{1800, 100}, R(1800, 100, 1880, 225), R(1716, 225, 1800, 304)},
      // The root menu is not pulled back into the work area (bottom 1040); the sub-menu goes up.
      {{100, 1000}, R(100, 1000, 180, 1125), R(180, 1021, 266, 1100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at.x << "," << c.at.y);
    CMenuWnd* root = OpenRoot(c.at.x, c.at.y);
    ASSERT_TRUE(::IsWindow(root->GetHWND()));
    EXPECT_EQ(WindowRect(root->GetHWND()), c.root);
    EXPECT_TRUE(::GetWindowLongW(root->GetHWND(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    CMenuWnd* sub = OpenSub(root);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(WindowRect(sub->GetHWND()), c.sub);
    EXPECT_EQ(OpenMenus().size(), 2u);
    // The sub-menu has the focus and both stay open.
    EXPECT_EQ(::GetFocus(), sub->GetHWND());
    // The sub-items are laid out in the sub-menu, not inside "more".
    CUIAutomation subUi(sub->GetHWND());
    EXPECT_TRUE(subUi.Read(L"subB").visible);
    EXPECT_EQ(subUi.Read(L"subB").pos, R(0, 25, c.sub.right - c.sub.left, 50));
    CWindowWnd::DestroyUIWindow(root->GetHWND());
    CUIAutomation::PumpUntilIdle();
    EXPECT_TRUE(OpenMenus().empty());
  }
}

TEST_F(Menu, LeafClickPostsOneItemClickWithItsNameAndClosesEveryMenu) {
  std::vector<std::pair<std::wstring, LPARAM>> clicks;
  owner.onMessage = [&](UINT m, WPARAM w, LPARAM l, LRESULT&) {
    if (m == WM_MENU_ITEM_CLICK) clicks.emplace_back(*reinterpret_cast<CDuiString*>(w), l);
    return false;
  };
  CMenuCheckMap map{{L"subA", false}, {L"subB", false}};
  CMenuWnd* root = OpenRoot(100, 100, &map);
  CMenuWnd* sub = OpenSub(root);
  ASSERT_NE(sub, nullptr);
  CUIAutomation subUi(sub->GetHWND());
  ASSERT_TRUE(subUi.Click(L"subA"));
  CUIAutomation::PumpUntilIdle();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].first, L"subA");
  EXPECT_EQ(clicks[0].second, 0);  // not a check item: its state stays false
  EXPECT_FALSE(map[L"subA"]);
  EXPECT_TRUE(OpenMenus().empty());
}

TEST_F(Menu, CheckItemsToggleTheirEntryInTheCallersMap) {
  std::vector<LPARAM> states;
  owner.onMessage = [&](UINT m, WPARAM, LPARAM l, LRESULT&) {
    if (m == WM_MENU_ITEM_CLICK) states.push_back(l);
    return false;
  };
  CMenuCheckMap map{{L"menuElementParalell", false}, {L"menuElementSphere", false}};
  for (int round = 0; round < 2; ++round) {
    CMenuWnd* root = OpenRoot(100, 100, &map);
    auto* item = static_cast<CMenuElementUI*>(root->GetPaintManager().FindControl(L"menuElementSphere"));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->IsCheckItem());  // items start as plain items
    item->SetCheckItem(true);
    CUIAutomation ui(root->GetHWND());
    ASSERT_TRUE(ui.Click(L"menuElementSphere"));
    CUIAutomation::PumpUntilIdle();
  }
  EXPECT_EQ(states, (std::vector<LPARAM>{1, 0}));
  EXPECT_FALSE(map[L"menuElementSphere"]);
  EXPECT_FALSE(map[L"menuElementParalell"]);
  // Names compare without regard to case.
  map[L"MENUELEMENTSPHERE"] = true;
  EXPECT_EQ(map.size(), 2u);
}

TEST_F(Menu, WithoutAMainPaintManagerAClickPostsNothingButStillCloses) {
  int clicks = 0;
  owner.onMessage = [&](UINT m, WPARAM, LPARAM, LRESULT&) {
    clicks += m == WM_MENU_ITEM_CLICK;
    return false;
  };
  CMenuWnd* root = OpenRoot(100, 100, nullptr, false);
  CUIAutomation ui(root->GetHWND());
  ASSERT_TRUE(ui.Click(L"menuElementPlanetoid"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(OpenMenus().empty());
}

TEST_F(Menu, FocusLeavingAllMenusClosesThemAndEscapeClosesTheFocusedOne) {
  // Focus to another window closes both.
  CMenuWnd* root = OpenRoot(100, 100);
  ASSERT_NE(OpenSub(root), nullptr);
  ::SetFocus(owner.GetHWND());
  CUIAutomation::PumpUntilIdle();
  EXPECT_TRUE(OpenMenus().empty());

  // Escape in the sub-menu closes it alone; Escape in the root then closes the root.
  root = OpenRoot(100, 100);
  HWND rootHwnd = root->GetHWND();
  CMenuWnd* sub = OpenSub(root);
  ASSERT_NE(sub, nullptr);
  CUIAutomation ui(rootHwnd);
  ASSERT_TRUE(ui.PressKey(VK_ESCAPE));
  CUIAutomation::PumpUntilIdle();
  ASSERT_EQ(OpenMenus().size(), 1u);
  EXPECT_EQ(OpenMenus()[0]->GetHWND(), rootHwnd);
  EXPECT_EQ(::GetFocus(), rootHwnd);  // the keyboard is back in the root
  ASSERT_TRUE(ui.PressKey(VK_ESCAPE));
  CUIAutomation::PumpUntilIdle();
  EXPECT_TRUE(OpenMenus().empty());
}

TEST_F(Menu, KeysActInTheInnermostOpenMenu) {
  // Keys go to the focused window, as typed keys do. Root items: four leaves, then "more" with
  // subA, subB, subC.
  struct Case {
    const char* what;
    bool hoverMore;  // open the sub-menu by resting the mouse on "more"
    bool focusRoot;  // then give the focus back to the root menu
    std::vector<WPARAM> keys;
    const wchar_t* clicked;  // the item clicked, or none
    size_t openAfter;
  };
  const Case cases[] = {
      {"keys alone: Up takes the last item, Right opens it", false, true, {VK_UP, VK_RIGHT, VK_DOWN, VK_RETURN}, L"subB", 0},
      {"Return opens a sub-menu too", false, true, {VK_UP, VK_RETURN, VK_RETURN}, L"subA", 0},
      {"the root has the focus, the open sub-menu takes the keys", true, true, {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, L"subC", 0},
      {"the sub-menu has the focus; Up from no selection", true, false, {VK_UP, VK_RETURN}, L"subC", 0},
      {"Down goes round the end", true, false, {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, L"subA", 0},
      {"Escape closes the sub-menu alone, the root takes the keys", true, false, {VK_DOWN, VK_ESCAPE, VK_UP, VK_RETURN},
       L"menuElementPlanetoid", 0},
      {"Left closes the sub-menu alone", true, true, {VK_LEFT, VK_DOWN, VK_RETURN}, L"menuElementParalell", 0},
      {"Escape closes the sub-menu and leaves the root open", true, true, {VK_ESCAPE}, nullptr, 1},
      {"Escape in the root closes it", true, true, {VK_LEFT, VK_ESCAPE}, nullptr, 0},
      {"Right and Left on a root leaf do nothing", false, true, {VK_DOWN, VK_RIGHT, VK_LEFT, VK_RETURN}, L"menuElementParalell", 0},
  };
  std::vector<std::wstring> clicks;
  owner.onMessage = [&](UINT m, WPARAM w, LPARAM, LRESULT&) {
    if (m == WM_MENU_ITEM_CLICK) clicks.push_back(reinterpret_cast<CDuiString*>(w)->c_str());
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clicks.clear();
    CMenuWnd* root = OpenRoot(100, 100);
    HWND rootHwnd = root->GetHWND();
    if (c.hoverMore) {
      ASSERT_NE(OpenSub(root), nullptr);
    }
    if (c.focusRoot) ::SetFocus(rootHwnd);
    CUIAutomation ui(rootHwnd);
    for (WPARAM key : c.keys) ASSERT_TRUE(ui.PressKey(key));
    CUIAutomation::PumpUntilIdle();
    EXPECT_EQ(clicks, c.clicked ? std::vector<std::wstring>{c.clicked} : std::vector<std::wstring>{});
    EXPECT_EQ(OpenMenus().size(), c.openAfter);
    if (c.openAfter == 1) {
      EXPECT_EQ(OpenMenus()[0]->GetHWND(), rootHwnd);
      EXPECT_EQ(::GetFocus(), rootHwnd);
    }
    if (::IsWindow(rootHwnd)) CWindowWnd::DestroyUIWindow(rootHwnd);
    CUIAutomation::PumpUntilIdle();
  }
}

TEST_F(Menu, RestingOnALeafClosesTheSiblingsSubMenuAndRightClicksDoNothing) {
  CMenuWnd* root = OpenRoot(100, 100);
  CMenuWnd* sub = OpenSub(root);
  ASSERT_NE(sub, nullptr);
  CUIAutomation ui(root->GetHWND());
  ASSERT_TRUE(ui.Hover(L"menuElementParalell"));
  CUIAutomation::PumpUntilIdle();
  ASSERT_EQ(OpenMenus().size(), 1u);
  auto* more = static_cast<CMenuElementUI*>(root->GetPaintManager().FindControl(L"more"));
  EXPECT_EQ(more->GetMenuWnd(), nullptr);  // the item forgot its closed sub-menu
  // The sub-menu opens again from the same items.
  sub = OpenSub(root);
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(CUIAutomation(sub->GetHWND()).Read(L"subC").visible);

  const RECT rc = WindowRect(root->GetHWND());
  for (UINT m : {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_CONTEXTMENU})
    ::SendMessageW(root->GetHWND(), m, 0, MAKELPARAM(10, 10));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(OpenMenus().size(), 2u);
  EXPECT_EQ(WindowRect(root->GetHWND()), rc);
}

TEST_F(Menu, TheOwnerLearnsThatItsMenuIsGoneThroughTheObserver) {
  std::vector<HWND> closed;
  {
    CMenuClosedWatch watch([&](HWND h) { closed.push_back(h); });
    CMenuWnd* root = OpenRoot(100, 100);
    HWND rootHwnd = root->GetHWND();
    HWND subHwnd = OpenSub(root)->GetHWND();
    EXPECT_EQ(OpenMenus().size(), 2u);  // the watch is no menu
    ::SetFocus(owner.GetHWND());
    CUIAutomation::PumpUntilIdle();
    EXPECT_EQ(closed, (std::vector<HWND>{subHwnd, rootHwnd}));
  }
  // A watch that is gone hears nothing.
  OpenRoot(100, 100);
  ::SetFocus(owner.GetHWND());
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(closed.size(), 2u);
}

TEST(MenuParts, ListTakesOnlyMenuElementsAndTheBuilderMakesOnlyMenus) {
  CMenuBuilderCallback cb;
  std::unique_ptr<CControlUI> menu(cb.CreateControl(L"menu"));
  std::unique_ptr<CControlUI> element(cb.CreateControl(L"MENUELEMENT"));
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(cb.CreateControl(L"Button"), nullptr);
  EXPECT_STREQ(menu->GetClass(), L"MenuUI");
  EXPECT_STREQ(element->GetClass(), L"MenuElement");
  auto* list = static_cast<CMenuUI*>(menu->GetInterface(L"Menu"));
  ASSERT_NE(list, nullptr);
  CLabelUI label;
  EXPECT_FALSE(list->Add(&label));
  EXPECT_FALSE(list->AddAt(&label, 0));
  EXPECT_FALSE(list->Remove(&label));
  EXPECT_EQ(list->GetItemIndex(&label), -1);
  EXPECT_EQ(element->GetFixedHeight(), 25);
  EXPECT_TRUE(list->Add(element.release()));
  EXPECT_EQ(list->GetCount(), 1);
}

TEST(MenuParts, ObserverIgnoresNullReceiversAndBroadcastsBothWays) {
  struct Rec : ReceiverImpl<int, int> {
    std::vector<int>* log;
    int id;
    Rec(std::vector<int>* l, int i) : log(l), id(i) {}
    int Receive(int p) override {
      log->push_back(id * 10 + p);
      return 0;
    }
  };
  ObserverImpl<int, int> obs;
  std::vector<int> log;
  Rec a(&log, 1), b(&log, 2);
  obs.AddReceiver(nullptr);
  obs.AddReceiver(&a);
  obs.AddReceiver(&b);
  obs.Broadcast(1);
  obs.BroadcastReverse(2);
  EXPECT_EQ(log, (std::vector<int>{11, 21, 22, 12}));
  b.RemoveFromObservers();
  log.clear();
  obs.Broadcast(3);
  EXPECT_EQ(log, (std::vector<int>{13}));
}

TEST_F(Menu, TheViewModeSkinListsTheFourModesInTheirMenuOrder) {
  const std::wstring skin = (kctest::SourceDir() / "gui" / "KavriCameraRes_en" / "Menu_VideoOption.xml").wstring();
  auto* menu = new CMenuWnd(owner.GetHWND());
  menu->Init(nullptr, STRINGorID(skin), L"xml", 10, 20, &owner.Manager(), nullptr, 1);
  CUIAutomation::PumpUntilIdle();
  ASSERT_EQ(OpenMenus().size(), 1u);
  auto* list = static_cast<CMenuUI*>(menu->GetPaintManager().FindControl(L"videoViewOption"));
  ASSERT_NE(list, nullptr);
  const wchar_t* names[] = {L"menuElementParalell", L"menuElementSphere", L"menuElementOverAllView",
                            L"menuElementPlanetoid"};
  ASSERT_EQ(list->GetCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list->GetItemAt(i)->GetName(), names[i]);
  const RECT rc = WindowRect(menu->GetHWND());
  EXPECT_EQ(rc.left, 10);
  EXPECT_EQ(rc.top, 20);
  EXPECT_EQ(rc.bottom - rc.top, 4 * 30);
  EXPECT_GE(rc.right - rc.left, 100);
}
