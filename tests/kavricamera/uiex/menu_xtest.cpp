// Pop-up menus on an X server, driven by xdotool: the keys typed while a cascading sub-menu is
// open act in that sub-menu, whichever native window X hands them to.
#include <gtest/gtest.h>

#include "kavricamera/uiex/uimenu.h"
#include "menutestsupport.h"
#include "testwindow.h"
#include "xsupport.h"

using namespace DuiLib;
using menutest::OpenMenus;
using namespace xtest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

// The menu gets a solid dark background and 30 px items; the readiness check below counts pixels
// of that same background colour just inside the menu's top-left corner.
const wchar_t* kMenuSkin =
    L"<Window><Font id=\"0\" name=\"Noto Sans\" size=\"13\" default=\"true\"/>"
    L"<Menu name=\"menu\" bkcolor=\"#FF262A30\" itemtextcolor=\"#FFE8EAED\" itemselectedbkcolor=\"#FF2F7DE1\""
    L" itemhotbkcolor=\"#FF3A4048\" itemtextpadding=\"14,0,14,0\">"
    L"<MenuElement name=\"one\" text=\"One\" height=\"30\"/>"
    L"<MenuElement name=\"two\" text=\"Two\" height=\"30\"/>"
    L"<MenuElement name=\"more\" text=\"More\" height=\"30\">"
    L"  <MenuElement name=\"subA\" text=\"Sub A\" height=\"30\"/>"
    L"  <MenuElement name=\"subB\" text=\"Sub B\" height=\"30\"/>"
    L"  <MenuElement name=\"subC\" text=\"Sub C\" height=\"30\"/>"
    L"</MenuElement>"
    L"</Menu></Window>";

}  // namespace

TEST(MenuKeys, KeysTypedWhileASubMenuIsOpenActInIt) {
  duitest::TestWindow owner(L"<Window><VerticalLayout bkcolor=\"#FFFFFFFF\"><Control/></VerticalLayout></Window>");
  HWND hOwner = owner.Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 40, 40, 600, 400);
  ASSERT_TRUE(hOwner);
  // Waits until more than 1000 white pixels of the owner's background appear on screen, so the X
  // server has mapped and painted the owner before any menu opens.
  ASSERT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{60, 60, 600, 400}, 0xFFFFFF) > 1000; }));
  std::vector<std::wstring> clicks;
  // Records the item name carried by each item-click message the menus send to the owner, in
  // arrival order.
  owner.onMessage = [&](UINT m, WPARAM w, LPARAM, LRESULT&) {
    if (m == WM_MENU_ITEM_CLICK) clicks.push_back(reinterpret_cast<CDuiString*>(w)->c_str());
    return false;
  };

  struct Case {
    const char* what;
    bool hoverMore;  // open the sub-menu with the pointer resting on "more" (else the pointer stays on the owner)
    std::vector<std::string> keys;
    const wchar_t* clicked;  // nullptr: no click
    size_t openAfter;
  };
  // Each case opens a fresh root menu at (100, 100); openAfter is how many menus must still be
  // open once all the keys have been typed.
  const Case cases[] = {
      {"arrows and Return in the sub-menu opened by the pointer", true, {"Down", "Down", "Return"}, L"subB", 0},
      {"Escape closes the sub-menu alone, then the root", true, {"Escape"}, nullptr, 1},
      {"Left back to the root, Up there, Return", true, {"Down", "Left", "Up", "Return"}, L"two", 0},
      {"keys alone, typed with the pointer on the owner", false, {"Up", "Right", "Down", "Down", "Return"}, L"subC", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clicks.clear();
    // Parks the pointer over the owner first, so the pointer left by an earlier case cannot rest
    // on "more" and open a sub-menu by itself.
    ASSERT_TRUE(Xdo({"mousemove", "400", "300"}));  // over the owner, away from the menus
    PumpIdle();
    auto* root = new CMenuWnd(hOwner);
    root->Init(nullptr, STRINGorID(kMenuSkin), nullptr, 100, 100, &owner.Manager(), nullptr, 1);
    HWND hRoot = root->GetHWND();
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(hRoot) && GrabScreen().Count(RECT{102, 102, 150, 128}, 0x262A30) > 100; }));
    if (c.hoverMore) {
      const RECT more = ScreenRect(root->GetPaintManager().FindControl(L"more"));
      // Puts the pointer 20 px inside "more" at its vertical centre, then waits until the sub-menu
      // has opened, making two open menus.
      ASSERT_TRUE(Xdo({"mousemove", std::to_string(more.left + 20), std::to_string((more.top + more.bottom) / 2)}));
      ASSERT_TRUE(PumpUntil([&] { return OpenMenus().size() == 2; }));
      PumpIdle();
      SaveScreen("menu_submenu_open");
    }
    for (const std::string& key : c.keys) {
      // Each key goes to whichever window X hands it to, and the queue is pumped before the next
      // key so the menus handle the keys one at a time, in order.
      ASSERT_TRUE(Xdo({"key", key}));
      PumpIdle();
    }
    if (c.clicked) {
      // Waits for the click message before the open-menu count is checked.
      EXPECT_TRUE(PumpUntil([&] { return !clicks.empty(); }));
    }
    EXPECT_TRUE(PumpUntil([&] { return OpenMenus().size() == c.openAfter; })) << OpenMenus().size();
    EXPECT_EQ(clicks, c.clicked ? std::vector<std::wstring>{c.clicked} : std::vector<std::wstring>{});
    // When one menu is left it must be the root, and one more Escape has to close it.
    if (c.openAfter == 1) {
      EXPECT_EQ(OpenMenus()[0]->GetHWND(), hRoot);
      ASSERT_TRUE(Xdo({"key", "Escape"}));
      EXPECT_TRUE(PumpUntil([&] { return OpenMenus().empty(); }));
    }
    // Destroys any menu a failed case left open, so the next case starts with none.
    for (CMenuWnd* m : OpenMenus()) ::DestroyWindow(m->GetHWND());
    PumpUntil([&] { return OpenMenus().empty(); });
  }
  // Once all cases have run, the menu observer forgets the owner's paint manager before the owner
  // closes, and the test waits until the owner window is gone.
  GetMenuObserver().Forget(&owner.Manager(), nullptr);
  owner.Close();
  PumpUntil([&] { return !::IsWindow(hOwner); });
}
