// The hover-reporting button and the double-click option, driven as a user would.
#include <gtest/gtest.h>

#include <algorithm>

#include "kavricamera/uiex/buttonex.h"
#include "kavricamera/uiex/optionuiex.h"
#include "platform/trace.h"
#include "testwindow.h"

using namespace DuiLib;
using duitest::TestWindow;

namespace {

const wchar_t* kSkin =
    L"<Window size=\"300,200\"><VerticalLayout>"
    L"<ButtonEx name=\"btn\" height=\"40\"/><Control name=\"gap\" height=\"40\"/>"
    L"<OptionEx name=\"tile\" height=\"40\"/><Button name=\"plain\" height=\"40\"/>"
    L"</VerticalLayout></Window>";

CControlUI* MakeControl(LPCTSTR name) {
  if (platform::EqualsNoCase(name, L"ButtonEx")) return new CButtonEx;
  if (platform::EqualsNoCase(name, L"OptionEx")) return new COptionUIEx;
  return nullptr;
}

struct ManualClockScope {
  std::shared_ptr<CManualClock> clock = std::make_shared<CManualClock>();
  ManualClockScope() { SetUIClock(clock); }
  ~ManualClockScope() { SetUIClock(nullptr); }
};

std::vector<std::wstring> Only(const std::vector<std::wstring>& notes, const std::wstring& type) {
  std::vector<std::wstring> out;
  for (const auto& n : notes)
    if (n.rfind(type + L":", 0) == 0) out.push_back(n);
  return out;
}

}  // namespace

TEST(CustomControls, ButtonReportsEachEnterAndLeaveOnceAndHoverOnlyAsATrace) {
  ManualClockScope clock;
  std::vector<std::string> traces;
  auto previous = platform::SetTraceSink([&](const std::string& line) { traces.push_back(line); });
  TestWindow w(kSkin);
  w.createControl = MakeControl;
  ASSERT_TRUE(duitest::Open(w, 300, 200));
  w.Manager().SetHoverTime(100);
  CUIAutomation ui(w.Manager());
  ASSERT_TRUE(ui.Hover(L"btn"));
  ASSERT_TRUE(ui.Hover(L"btn"));  // moving inside is no second enter
  clock.clock->Advance(150);       // resting: a hover
  CUIAutomation::PumpUntilIdle();
  ASSERT_TRUE(ui.Hover(L"gap"));
  ASSERT_TRUE(ui.Hover(L"btn"));
  ASSERT_TRUE(ui.Hover(L"plain"));  // an ordinary button sends nothing of the kind
  ASSERT_TRUE(ui.Hover(L"gap"));
  EXPECT_EQ(Only(w.notes, L"mouseenter"), (std::vector<std::wstring>{L"mouseenter:btn", L"mouseenter:btn"}));
  EXPECT_EQ(Only(w.notes, L"mouseleave"), (std::vector<std::wstring>{L"mouseleave:btn", L"mouseleave:btn"}));
  EXPECT_TRUE(Only(w.notes, L"mousehover").empty());
  auto count = [&](const char* what) {
    return std::count_if(traces.begin(), traces.end(), [&](const std::string& t) { return t.find(what) != std::string::npos; });
  };
  EXPECT_EQ(count("UIEVENT_MOUSEENTER"), 2);
  EXPECT_EQ(count("UIEVENT_MOUSEHOVER"), 1);
  EXPECT_EQ(count("UIEVENT_MOUSELEAVE"), 2);
  platform::SetTraceSink(previous);
  // The button's own behaviour stays: a click is a click.
  w.notes.clear();
  ASSERT_TRUE(ui.Click(L"btn"));
  EXPECT_EQ(Only(w.notes, L"click"), std::vector<std::wstring>{L"click:btn"});
}

TEST(CustomControls, OptionSendsDoubleClickBeforeTheBaseHandlesTheEvent) {
  TestWindow w(kSkin);
  w.createControl = MakeControl;
  ASSERT_TRUE(duitest::Open(w, 300, 200));
  CUIAutomation ui(w.Manager());
  // What the option shows when its window hears of the double click.
  bool selectedAtDoubleClick = true;
  int dbclicks = 0;
  auto* tile = static_cast<COptionUI*>(ui.Find(L"tile"));
  ASSERT_TRUE(tile);
  w.createControl = nullptr;
  std::vector<int> baseEvents;
  tile->OnEvent += [&](void* p) {
    baseEvents.push_back(static_cast<TEventUI*>(p)->Type);
    return true;
  };
  ASSERT_TRUE(ui.Click(L"tile"));  // selected
  EXPECT_TRUE(tile->IsSelected());
  w.notes.clear();
  tile->OnNotify += [&](void* p) {
    auto* n = static_cast<TNotifyUI*>(p);
    if (n->sType == L"dbclickoption") {
      ++dbclicks;
      selectedAtDoubleClick = tile->IsSelected();
      EXPECT_EQ(n->wParam, 0u);
      EXPECT_EQ(n->lParam, 0);
    }
    return true;
  };
  ASSERT_TRUE(ui.DoubleClick(L"tile"));
  EXPECT_EQ(dbclicks, 1);
  // The first click of the pair unselected it; the notification came before the second.
  EXPECT_FALSE(selectedAtDoubleClick);
  EXPECT_EQ(std::count(w.notes.begin(), w.notes.end(), L"dbclickoption:tile"), 1);
  // The base's reaction to the two clicks is the library option's: two toggles.
  EXPECT_EQ(std::count(w.notes.begin(), w.notes.end(), L"selectchanged:tile"), 2);
  EXPECT_TRUE(tile->IsSelected());
  // A plain double click on another control sends no such notification.
  w.notes.clear();
  ASSERT_TRUE(ui.DoubleClick(L"plain"));
  EXPECT_TRUE(Only(w.notes, L"dbclickoption").empty());
}
