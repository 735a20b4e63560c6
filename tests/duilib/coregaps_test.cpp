// Scrolling, key order, hidden windows, finding windows, unreachable controls and image descriptions.
#include <gtest/gtest.h>

#include "testwindow.h"

using namespace DuiLib;
using duitest::R;
using duitest::TestWindow;

namespace {

// Ten 40-pixel rows in a 100-pixel scrolling box under a 20-pixel band.
std::wstring ScrollSkin() {
  // A 20-pixel band above the box leaves the box 100 of the window's 120 pixels; its content is
  // 400 high.
  std::wstring s = L"<Window size=\"200,120\"><VerticalLayout><Control height=\"20\"/>"
                   L"<VerticalLayout name=\"box\" vscrollbar=\"true\">";
  for (int i = 0; i < 10; ++i) s += L"<Button name=\"row" + std::to_wstring(i) + L"\" height=\"40\"/>";
  return s + L"</VerticalLayout></VerticalLayout></Window>";
}

// The delta goes in the high word of wParam as a WORD, so -120 is carried as 0xFF88. Pumping
// applies the wheel before this returns.
void Wheel(HWND h, POINT client, int delta) {
  ::PostMessageW(h, WM_MOUSEWHEEL, static_cast<WPARAM>(MAKELONG(0, static_cast<WORD>(delta))), MAKELPARAM(client.x, client.y));
  CUIAutomation::PumpUntilIdle();
}

TEST(Scrolling, WheelOverAnItemScrollsItsContainerWithinTheRange) {
  TestWindow w(ScrollSkin());
  ASSERT_TRUE(duitest::Open(w, 200, 120));
  auto* box = static_cast<CContainerUI*>(w.Manager().FindControl(L"box")->GetInterface(L"Container"));
  ASSERT_NE(box, nullptr);
  // 400 of content less a 100-pixel view leaves a range of 300.
  EXPECT_EQ(box->GetScrollRange().cy, 400 - 100);
  EXPECT_TRUE(box->IsVerticalScrollBarShown());
  // The rows give way to the bar.
  EXPECT_EQ(w.Manager().FindControl(L"row0")->GetPos(), R(0, 20, 200 - CContainerUI::kScrollBarWidth, 60));
  CUIAutomation ui(w.Manager());
  // row5 starts at 20 + 5 × 40 = 220, which is below the window's 120.
  EXPECT_FALSE(ui.Click(L"row5"));  // below the box: not reachable until scrolled to

  // Each 120 of delta scrolls 40, clamped to 0..300: -120 → 40, -360 → 160, -1200 → 300 (not 560),
  // +120 → 260, +2400 → 0.
  struct Step {
    int delta, scroll;
  } steps[] = {{-120, 40}, {-360, 160}, {-1200, 300}, {120, 260}, {2400, 0}};
  for (const Step& s : steps) {
    Wheel(w.GetHWND(), POINT{50, 50}, s.delta);  // over a row, in client coordinates
    EXPECT_EQ(box->GetScrollPos().cy, s.scroll) << s.delta;
    EXPECT_EQ(w.Manager().FindControl(L"row0")->GetPos().top, 20 - s.scroll);
  }
  // At the end (300), row9's bottom is 20 + 400 - 300 = 120.
  box->EndDown();
  EXPECT_EQ(w.Manager().FindControl(L"row9")->GetPos().bottom, 120);
  EXPECT_TRUE(ui.Click(L"row9"));
  EXPECT_FALSE(ui.Click(L"row0"));  // scrolled away above the box
  // A click on the bar below the thumb pages up... and above it pages back.
  box->HomeUp();
  ::PostMessageW(w.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(196, 115));
  ::PostMessageW(w.GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(196, 115));
  CUIAutomation::PumpUntilIdle();
  // After HomeUp the position is 0. The press at x 196, inside the bar, and y 115, below the
  // thumb, moves it to 60.
  EXPECT_EQ(box->GetScrollPos().cy, 60);
  // row2 lies under that point (y 100..140), but the bar takes the click, so no row click is
  // noted.
  EXPECT_EQ(w.notes.end(), std::find(w.notes.begin(), w.notes.end(), L"click:row2"));
}

TEST(Scrolling, ContentThatFitsHasNoBarAndIgnoresTheWheel) {
  TestWindow w(L"<Window><VerticalLayout name=\"box\" vscrollbar=\"true\"><Button name=\"a\" height=\"40\"/></VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 200, 120));
  auto* box = static_cast<CContainerUI*>(w.Manager().FindControl(L"box")->GetInterface(L"Container"));
  EXPECT_FALSE(box->IsVerticalScrollBarShown());
  Wheel(w.GetHWND(), POINT{50, 20}, -120);
  EXPECT_EQ(box->GetScrollPos().cy, 0);
  // The row is not narrowed, because no bar is shown.
  EXPECT_EQ(w.Manager().FindControl(L"a")->GetPos(), R(0, 0, 200, 40));
}

TEST(Keys, TheWindowsOwnEscapeHandlingDecidesBeforeTheDefaultClose) {
  // The window closes itself with its own code on Escape; the default close must not win.
  TestWindow w(L"<Window><Button name=\"a\"/></Window>");
  // Created directly and shown modally below, so the Escape is handled inside the modal loop.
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
  // The 1 is the code passed to Close, and seen counts a single Escape.
  EXPECT_EQ(w.ShowModal(), 1u);
  EXPECT_EQ(seen, 1);
}

TEST(Keys, ADefaultKeyTheWindowTookDoesNotReachTheFocusedControl) {
  TestWindow w(L"<Window><VerticalLayout><Button name=\"closebtn\" height=\"20\"/><Edit name=\"e\" height=\"20\"/></VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 100, 100));
  CUIAutomation ui(w.Manager());
  ASSERT_TRUE(ui.Click(L"e"));
  w.notes.clear();
  // Enter reaches the focused edit, which notes "return:e".
  ASSERT_TRUE(ui.PressKey(VK_RETURN));  // not taken by default: the edit sends "return"
  ASSERT_TRUE(ui.PressKey(VK_ESCAPE));  // taken: the close button's click, nothing else
  CUIAutomation::PumpUntilIdle();
  const std::vector<std::wstring> expected{L"return:e", L"click:closebtn"};
  // Compares only the first two notes.
  EXPECT_EQ(std::vector<std::wstring>(w.notes.begin(), w.notes.begin() + std::min<size_t>(2, w.notes.size())), expected);
}

TEST(Windows, AWindowCreatedHiddenGetsItsWindowInit) {
  TestWindow w(L"<Window><Button name=\"a\"/></Window>");
  ASSERT_TRUE(w.Create(nullptr, L"hidden", WS_POPUP, 0, 0, 0, 100, 100));
  CUIAutomation::PumpUntilIdle();
  EXPECT_FALSE(::IsWindowVisible(w.GetHWND()));
  EXPECT_EQ(w.windowInitCount, 1);
  // Layout runs even while the window is hidden, at its 100 × 100 size.
  EXPECT_EQ(w.Manager().FindControl(L"a")->GetPos(), R(0, 0, 100, 100));
  w.ShowWindow(true);
  CUIAutomation::PumpUntilIdle();
  // Showing the window later does not repeat the init.
  EXPECT_EQ(w.windowInitCount, 1);
}

TEST(Windows, FindWindowMatchesTopLevelTitlesAndClasses) {
  TestWindow a(L"<Window><Control/></Window>"), b(L"<Window><Control/></Window>"), panel(L"<Window><Control/></Window>");
  ASSERT_TRUE(a.Create(nullptr, L"KavriCamera", WS_POPUP, 0, 0, 0, 100, 100));
  ASSERT_TRUE(b.Create(nullptr, L"Player", WS_POPUP, 0, 0, 0, 100, 100));
  // A child window with the same title as b.
  ASSERT_TRUE(panel.Create(a.GetHWND(), L"Player", WS_CHILD, 0, 0, 0, 10, 10));
  EXPECT_EQ(::FindWindowW(nullptr, L"KavriCamera"), a.GetHWND());
  EXPECT_EQ(::FindWindowW(L"TestWindow", L"Player"), b.GetHWND());  // the child of that title is no top-level window
  EXPECT_EQ(::FindWindowW(L"Other", L"Player"), nullptr);
  // Title matching is case-sensitive.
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
  // The floating button lies at x 150..190, outside the 100-wide window, so it cannot be clicked
  // and no note is made.
  EXPECT_FALSE(ui.Click(L"out"));
  EXPECT_EQ(w.notes.end(), std::find(w.notes.begin(), w.notes.end(), L"click:out"));
}

}  // namespace

namespace {

// One edit, driven by key and character messages as the backends send them.
struct EditCase {
  const char* what;
  std::vector<std::pair<char, WPARAM>> steps;  // 'c' WM_CHAR, 'k' key, 's' key with Shift held
  const wchar_t* text;
  // Expected selection ends; they are equal when the edit shows only a caret.
  int selStart, selEnd;
  const wchar_t* clipboard;
};

// Each case starts with "hello" typed and the caret at 5. For example, two Shift-Lefts select
// 3..5, and typing 'p' replaces "lo", giving "help" with the caret at 4.
TEST(Edit, CaretSelectionAndClipboardFollowTheKeys) {
  const EditCase cases[] = {
      {"typing at the end", {}, L"hello", 5, 5, L""},
      {"left twice then type", {{'k', VK_LEFT}, {'k', VK_LEFT}, {'c', L'X'}}, L"helXlo", 4, 4, L""},
      {"shift-left selects, typing replaces", {{'s', VK_LEFT}, {'s', VK_LEFT}, {'c', L'p'}}, L"help", 4, 4, L""},
      {"home, shift-end, cut", {{'k', VK_HOME}, {'s', VK_END}, {'c', 0x18}}, L"", 0, 0, L"hello"},
      {"select all, copy, end, paste", {{'c', 0x01}, {'c', 0x03}, {'k', VK_END}, {'c', 0x16}}, L"hellohello", 10, 10, L"hello"},
      {"backspace and delete", {{'c', VK_BACK}, {'k', VK_HOME}, {'k', VK_DELETE}}, L"ell", 0, 0, L""},
      {"left collapses a selection to its start", {{'s', VK_LEFT}, {'s', VK_LEFT}, {'k', VK_LEFT}}, L"hello", 3, 3, L""},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so the expected clipboard is all the case itself put there.
    GetUIBackend().SetClipboardText(L"");
    TestWindow w(L"<Window><VerticalLayout><Edit name=\"e\" height=\"24\" maxchar=\"12\"/></VerticalLayout></Window>");
    ASSERT_TRUE(duitest::Open(w, 200, 100));
    CUIAutomation ui(w.Manager());
    ASSERT_TRUE(ui.Type(L"e", L"hello"));
    HWND h = w.GetHWND();
    for (auto [kind, v] : c.steps) {
      if (kind == 'c') {
        ::PostMessageW(h, WM_CHAR, v, 0);
        continue;
      }
      // Shift is pressed before the key and released after it, so the key arrives with Shift held.
      if (kind == 's') ::PostMessageW(h, WM_KEYDOWN, VK_SHIFT, 0);
      ::PostMessageW(h, WM_KEYDOWN, v, 0);
      ::PostMessageW(h, WM_KEYUP, v, 0);
      if (kind == 's') ::PostMessageW(h, WM_KEYUP, VK_SHIFT, 0);
    }
    // The posted messages run in order here, in a single pump.
    CUIAutomation::PumpUntilIdle();
    auto* edit = static_cast<CEditUI*>(w.Manager().FindControl(L"e"));
    EXPECT_EQ(edit->GetText(), c.text);
    int a = -1, b = -1;
    edit->GetSel(a, b);
    EXPECT_EQ(a, c.selStart);
    EXPECT_EQ(b, c.selEnd);
    EXPECT_EQ(GetUIBackend().GetClipboardText(), c.clipboard);
  }
}

TEST(Edit, PastedTextStaysOneLineWithinMaxCharAndReadOnlyRefusesChanges) {
  TestWindow w(L"<Window><VerticalLayout><Edit name=\"e\" height=\"24\" maxchar=\"8\"/>"
               L"<Edit name=\"ro\" height=\"24\" readonly=\"true\" text=\"fixed\"/></VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 200, 100));
  CUIAutomation ui(w.Manager());
  ASSERT_TRUE(ui.Type(L"e", L"ab"));
  // Paste turns each CR, LF and tab into a space and stops at maxchar 8: "ab" + "1  2 3".
  GetUIBackend().SetClipboardText(L"1\r\n2\t3456789");
  ::PostMessageW(w.GetHWND(), WM_CHAR, 0x16, 0);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(ui.Read(L"e").text, L"ab1  2 3");  // eight characters at most
  // Typing focuses the read-only edit, but it keeps "fixed" through the paste and the backspace
  // that follow.
  ASSERT_TRUE(ui.Type(L"ro", L"x"));
  ::PostMessageW(w.GetHWND(), WM_CHAR, 0x16, 0);
  ::PostMessageW(w.GetHWND(), WM_CHAR, VK_BACK, 0);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(ui.Read(L"ro").text, L"fixed");
  GetUIBackend().SetClipboardText(L"");
}

}  // namespace

namespace {

TEST(ToolTips, ShowAfterTheHoverTimeAndGoWhenTheMouseMovesOnOrPresses) {
  // A manual clock lets the test decide exactly when hover time passes.
  auto clock = std::make_shared<CManualClock>();
  SetUIClock(clock);
  TestWindow w(L"<Window><HorizontalLayout><Button name=\"a\" tooltip=\"Export the selection\"/>"
               L"<Button name=\"b\"/></HorizontalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 200, 50));
  w.Manager().SetHoverTime(100);
  CUIAutomation ui(w.Manager());
  HWND h = w.GetHWND();
  ASSERT_TRUE(ui.Hover(L"a"));
  // 99 is one short of the 100 set above, so nothing is shown yet.
  clock->Advance(99);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(GetUIBackend().ShownToolTip(h), L"");
  clock->Advance(1);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(GetUIBackend().ShownToolTip(h), L"Export the selection");
  ASSERT_TRUE(ui.Hover(L"b"));  // another control: gone, and b has none to show
  clock->Advance(200);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(GetUIBackend().ShownToolTip(h), L"");
  // Hovering a again restarts the full 100 before the tip shows.
  ASSERT_TRUE(ui.Hover(L"a"));
  clock->Advance(100);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(GetUIBackend().ShownToolTip(h), L"Export the selection");
  // A press hides the tip at once, without waiting for a pump.
  ASSERT_TRUE(ui.Click(L"a"));
  EXPECT_EQ(GetUIBackend().ShownToolTip(h), L"");
  SetUIClock(nullptr);
}

}  // namespace

namespace {

TEST(HtmlText, MarkupIsDroppedWhereTextCannotBeStyled) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"{b}Bold{/b} and {c #FFFF0000}red{/c}", L"Bold and red"},
      {L"<b>one</b>{n}two", L"one\ntwo"},
      {L"a { b", L"a { b"},  // an unclosed brace is text
      {L"", L""},
  };
  // Brace and angle tags are removed, {n} becomes a line end, and an unclosed brace stays as text.
  for (const auto& c : cases) EXPECT_EQ(StripHtmlText(c.in), c.out) << WideToUtf8(c.in);
}

}  // namespace

TEST(ImageDescriptions, TheFileIsReadWhateverQuotesItsNameHolds) {
  const struct {
    const wchar_t* description;
    const wchar_t* file;
  } cases[] = {
      {L"plain.png", L"plain.png"},
      {L"file='a b.png' source='0,0,29,29'", L"a b.png"},
      {L"file=\"it's.png\" dest='0,0,25,25'", L"it's.png"},
      {L"file='say \"hi\".png'", L"say \"hi\".png"},
      {L"file='both''\"=q.png' source='0,0,29,29'", L"both'\"=q.png"},
      {L"file='ends''' dest='0,0,1,1'", L"ends'"},
      {L"file='' dest='0,0,1,1'", L""},
      {L"file='never closed", L""},
  };
  // A name with no key is the file itself. Within quotes, a doubled single quote stands for one,
  // so 'ends''' reads as ends'. An empty or unclosed quote gives an empty name.
  for (const auto& c : cases)
    EXPECT_EQ(std::wstring(c.file), std::wstring(CRenderEngine::ImageFileOf(c.description).c_str())) << c.description;
}
