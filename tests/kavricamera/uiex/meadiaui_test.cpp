// The child-window host control on the headless window backend.
#include <gtest/gtest.h>

#include "kavricamera/uiex/meadiaui.h"
#include "testwindow.h"

using namespace DuiLib;
using duitest::R;
using duitest::TestWindow;

namespace {
RECT WindowRect(HWND h) {
  RECT rc;
  ::GetWindowRect(h, &rc);
  return rc;
}
}  // namespace

TEST(MeadiaUI, HostedWindowFollowsExplicitPlacementAndVisibilityOnly) {
  TestWindow outer(L"<Window><VerticalLayout name=\"box\"><Media name=\"media\"/></VerticalLayout></Window>");
  outer.createControl = [](LPCTSTR name) -> CControlUI* {
    return StrCmpNoCase(name, L"Media") == 0 ? new CMeadiaUI : nullptr;
  };
  ASSERT_TRUE(outer.Create(nullptr, L"outer", WS_POPUP | WS_VISIBLE, 0, 100, 50, 800, 600));
  TestWindow inner(L"<Window><Button name=\"innerbtn\"/></Window>");
  ASSERT_TRUE(inner.Create(outer.GetHWND(), L"inner", WS_CHILD | WS_VISIBLE, 0, 0, 0, 10, 10));
  auto* host = static_cast<CMeadiaUI*>(outer.Manager().FindControl(L"media"));
  ASSERT_NE(host, nullptr);

  // Before a window is hosted, placement and visibility change the control alone.
  host->SetPos(R(0, 0, 10, 10));
  EXPECT_EQ(host->GetPos(), R(0, 0, 10, 10));

  ASSERT_TRUE(host->SetHostWindow(inner.GetHWND()));
  ::SetFocus(outer.GetHWND());
  host->SetPos(R(0, 30, 800, 500));
  RECT client;
  ::GetClientRect(inner.GetHWND(), &client);
  EXPECT_EQ(client, R(0, 0, 800, 470));
  EXPECT_EQ(WindowRect(inner.GetHWND()), R(100, 80, 900, 550));
  EXPECT_EQ(::GetFocus(), outer.GetHWND());  // not activated

  // A layout pass moves the control, not the hosted window.
  outer.Manager().NeedUpdate();
  outer.Manager().UpdateLayout();
  EXPECT_EQ(host->GetPos(), R(0, 0, 800, 600));
  EXPECT_EQ(WindowRect(inner.GetHWND()), R(100, 80, 900, 550));

  // Hiding the control or its container hides the hosted window; showing shows it again.
  host->SetVisible(false);
  EXPECT_FALSE(::IsWindowVisible(inner.GetHWND()));
  host->SetVisible(true);
  EXPECT_TRUE(::IsWindowVisible(inner.GetHWND()));
  outer.Manager().FindControl(L"box")->SetVisible(false);
  EXPECT_FALSE(::IsWindowVisible(inner.GetHWND()));
  outer.Manager().FindControl(L"box")->SetVisible(true);
  EXPECT_TRUE(::IsWindowVisible(inner.GetHWND()));

  // Anything that is not a window is refused and the hosted window stays.
  TestWindow gone(L"<Window><Button name=\"x\"/></Window>");
  ASSERT_TRUE(gone.Create(nullptr, L"gone", WS_POPUP, 0, 0, 0, 10, 10));
  HWND goneHandle = gone.GetHWND();
  CWindowWnd::DestroyUIWindow(goneHandle);
  for (HWND bad : {goneHandle, static_cast<HWND>(nullptr), reinterpret_cast<HWND>(0x1234)}) {
    EXPECT_FALSE(host->SetHostWindow(bad));
    EXPECT_EQ(host->GetHostWindow(), inner.GetHWND());
  }
  // The control does not own the window: destroying the control leaves the window alone.
  HWND innerHandle = inner.GetHWND();
  outer.Manager().FindControl(L"box")->GetInterface(L"IContainer");
  static_cast<CContainerUI*>(outer.Manager().FindControl(L"box"))->Remove(host);
  CUIAutomation::PumpUntilIdle();
  EXPECT_TRUE(::IsWindow(innerHandle));
}

TEST(MeadiaUI, MouseEnteringAndLeavingIsNotifiedOnceEach) {
  TestWindow outer(
      L"<Window><HorizontalLayout><Media name=\"media\" width=\"100\"/><Button name=\"b\"/></HorizontalLayout></Window>");
  outer.createControl = [](LPCTSTR name) -> CControlUI* {
    return StrCmpNoCase(name, L"Media") == 0 ? new CImageViewerUI : nullptr;
  };
  ASSERT_TRUE(duitest::Open(outer, 300, 100));
  CUIAutomation ui(outer.Manager());
  outer.notes.clear();
  ASSERT_TRUE(ui.MoveMouse(POINT{50, 50}));
  ASSERT_TRUE(ui.MoveMouse(POINT{60, 50}));
  ASSERT_TRUE(ui.MoveMouse(POINT{200, 50}));
  CUIAutomation::PumpUntilIdle();
  std::vector<std::wstring> expected{L"mouseenter:media", L"mouseleave:media"};
  EXPECT_EQ(outer.notes, expected);
  EXPECT_STREQ(outer.Manager().FindControl(L"media")->GetClass(), L"ImageViewerUI");
}
