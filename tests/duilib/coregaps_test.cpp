// Scrolling, key order, hidden windows, finding windows and unreachable controls.
#include <gtest/gtest.h>

#include "testwindow.h"

using namespace DuiLib;
using duitest::R;
using duitest::TestWindow;

namespace {

// Ten 40-pixel rows in a 100-pixel scrolling box under a 20-pixel band.
std::wstring ScrollSkin() {
  std::wstring s = L"<Window size=\"200,120\"><VerticalLayout><Control height=\"20\"/>"
                   L"<VerticalLayout name=\"box\" vscrollbar=\"true\">";
  for (int i = 0; i < 10; ++i) s += L"<Button name=\"row" + std::to_wstring(i) + L"\" height=\"40\"/>";
  return s + L"</VerticalLayout></VerticalLayout></Window>";
}

void Wheel(HWND h, POINT client, int delta) {
  ::PostMessageW(h, WM_MOUSEWHEEL, static_cast<WPARAM>(MAKELONG(0, static_cast<WORD>(delta))), MAKELPARAM(client.x, client.y));
  CUIAutomation::PumpUntilIdle();
}

TEST(Scrolling, WheelOverAnItemScrollsItsContainerWithinTheRange) {
  TestWindow w(ScrollSkin());
  ASSERT_TRUE(duitest::Open(w, 200, 120));
  auto* box = static_cast<CContainerUI*>(w.Manager().FindControl(L"box")->GetInterface(L"Container"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetScrollRange().cy, 400 - 100);
  EXPECT_TRUE(box->IsVerticalScrollBarShown());
  // The rows give way to the bar.
  EXPECT_EQ(w.Manager().FindControl(L"row0")->GetPos(), R(0, 20, 200 - CContainerUI::kScrollBarWidth, 60));
  CUIAutomation ui(w.Manager());
  EXPECT_FALSE(ui.Click(L"row5"));  // below the box: not reachable until scrolled to

  struct Step {
    int delta, scroll;
  } steps[] = {{-120, 40}, {-360, 160}, {-1200, 300}, {120, 260}, {2400, 0}};
  for (const Step& s : steps) {
    Wheel(w.GetHWND(), POINT{50, 50}, s.delta);  // over a row, in client coordinates
    EXPECT_EQ(box->GetScrollPos().cy, s.scroll) << s.delta;
    EXPECT_EQ(w.Manager().FindControl(L"row0")->GetPos().top, 20 - s.scroll);
  }
  box->EndDown();
  EXPECT_EQ(w.Manager().FindControl(L"row9")->GetPos().bottom, 120);
  EXPECT_TRUE(ui.Click(L"row9"));
  EXPECT_FALSE(ui.Click(L"row0"));  // scrolled away above the box
  // A click on the bar below the thumb pages up... and above it pages back.
  box->HomeUp();
  ::PostMessageW(w.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(196, 115));
  ::PostMessageW(w.GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(196, 115));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(box->GetScrollPos().cy, 60);
  EXPECT_EQ(w.notes.end(), std::find(w.notes.begin(), w.notes.end(), L"click:row2"));
}

TEST(Scrolling, ContentThatFitsHasNoBarAndIgnoresTheWheel) {
  TestWindow w(L"<Window><VerticalLayout name=\"box\" vscrollbar=\"true\"><Button name=\"a\" height=\"40\"/></VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 200, 120));
  auto* box = static_cast<CContainerUI*>(w.Manager().FindControl(L"box")->GetInterface(L"Container"));
  EXPECT_FALSE(box->IsVerticalScrollBarShown());
  Wheel(w.GetHWND(), POINT{50, 20}, -120);
  EXPECT_EQ(box->GetScrollPos().cy, 0);
  EXPECT_EQ(w.Manager().FindControl(L"a")->GetPos(), R(0, 0, 200, 40));
}

TEST(Keys, TheWindowsOwnEscapeHandlingDecidesBeforeTheDefaultClose) {
  // The window closes itself with its own code on Escape; the default close must not win.
  TestWindow w(L"<Window><Button name=\"a\"/></Window>");
  ASSERT_TRUE(w.Create(nullptr, L"keys", WS_POPUP, 0, 0, 0, 100, 100));
  int seen = 0;
  w.onMessage = [&](UINT m, WPARAM wp, LPARAM, LRESULT&) {
    if (m == WM_KEYDOWN && wp == VK_ESCAPE) {
      ++seen;
      w.Close(1);
    }
    return false;
  };
  ::PostMessageW(w.GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(w.ShowModal(), 1u);
  EXPECT_EQ(seen, 1);
}

TEST(Keys, ADefaultKeyTheWindowTookDoesNotReachTheFocusedControl) {
  TestWindow w(L"<Window><VerticalLayout><Button name=\"closebtn\" height=\"20\"/><Edit name=\"e\" height=\"20\"/></VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 100, 100));
  CUIAutomation ui(w.Manager());
  ASSERT_TRUE(ui.Click(L"e"));
  w.notes.clear();
  ASSERT_TRUE(ui.PressKey(VK_RETURN));  // not taken by default: the edit sends "return"
  ASSERT_TRUE(ui.PressKey(VK_ESCAPE));  // taken: the close button's click, nothing else
  CUIAutomation::PumpUntilIdle();
  const std::vector<std::wstring> expected{L"return:e", L"click:closebtn"};
  EXPECT_EQ(std::vector<std::wstring>(w.notes.begin(), w.notes.begin() + std::min<size_t>(2, w.notes.size())), expected);
}

TEST(Windows, AWindowCreatedHiddenGetsItsWindowInit) {
  TestWindow w(L"<Window><Button name=\"a\"/></Window>");
  ASSERT_TRUE(w.Create(nullptr, L"hidden", WS_POPUP, 0, 0, 0, 100, 100));
  CUIAutomation::PumpUntilIdle();
  EXPECT_FALSE(::IsWindowVisible(w.GetHWND()));
  EXPECT_EQ(w.windowInitCount, 1);
  EXPECT_EQ(w.Manager().FindControl(L"a")->GetPos(), R(0, 0, 100, 100));
  w.ShowWindow(true);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(w.windowInitCount, 1);
}

TEST(Windows, FindWindowMatchesTopLevelTitlesAndClasses) {
  TestWindow a(L"<Window><Control/></Window>"), b(L"<Window><Control/></Window>"), panel(L"<Window><Control/></Window>");
  ASSERT_TRUE(a.Create(nullptr, L"KavriCamera", WS_POPUP, 0, 0, 0, 100, 100));
  ASSERT_TRUE(b.Create(nullptr, L"Player", WS_POPUP, 0, 0, 0, 100, 100));
  ASSERT_TRUE(panel.Create(a.GetHWND(), L"Player", WS_CHILD, 0, 0, 0, 10, 10));
  EXPECT_EQ(::FindWindowW(nullptr, L"KavriCamera"), a.GetHWND());
  EXPECT_EQ(::FindWindowW(L"TestWindow", L"Player"), b.GetHWND());  // the child of that title is no top-level window
  EXPECT_EQ(::FindWindowW(L"Other", L"Player"), nullptr);
  EXPECT_EQ(::FindWindowW(nullptr, L"kavricamera"), nullptr);
  b.Close();
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(::FindWindowW(nullptr, L"Player"), nullptr);
}

TEST(Automation, AClickOnAControlOutsideItsWindowFails) {
  TestWindow w(L"<Window><VerticalLayout><Button name=\"in\" height=\"20\"/>"
               L"<Button name=\"out\" float=\"true\" pos=\"150,10,190,30\"/></VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 100, 100));
  CUIAutomation ui(w.Manager());
  EXPECT_TRUE(ui.Click(L"in"));
  EXPECT_FALSE(ui.Click(L"out"));
  EXPECT_EQ(w.notes.end(), std::find(w.notes.begin(), w.notes.end(), L"click:out"));
}

}  // namespace
