// Windows: notifications, modal loops, close handling, cross-thread messages, timers, hosted
// child windows and the life of posted payloads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/sync.h"
#include "testwindow.h"

using namespace DuiLib;
using duitest::R;
using duitest::TestWindow;

namespace {

// The shared 300 x 200 skin: a lone option, two options in group "pages" with "a" selected at
// start, and two buttons, each 30 high in one vertical stack.
const wchar_t* kOptionsSkin =
    L"<Window size=\"300,200\"><VerticalLayout>"
    L"<Option name=\"opt\" height=\"30\"/>"
    L"<Option name=\"a\" group=\"pages\" height=\"30\" selected=\"true\"/><Option name=\"b\" group=\"pages\" height=\"30\"/>"
    L"<Button name=\"closebtn\" height=\"30\"/><Button name=\"other\" height=\"30\"/>"
    L"</VerticalLayout></Window>";

// Installs a manual clock as the UI clock for the scope and removes it again on destruction, so
// timers and hover move only when the test calls Advance.
struct ManualClockScope {
  std::shared_ptr<CManualClock> clock = std::make_shared<CManualClock>();
  ManualClockScope() { SetUIClock(clock); }
  ~ManualClockScope() { SetUIClock(nullptr); }
};

// Installs scripted dialogs for the scope, so a message box is answered from the answers the test
// queues with AnswerMessageBox.
struct DialogScope {
  std::shared_ptr<CScriptedDialogs> dialogs = std::make_shared<CScriptedDialogs>();
  DialogScope() { SetDialogService(dialogs); }
  ~DialogScope() { SetDialogService(nullptr); }
};

}  // namespace

TEST(Window, WindowInitArrivesOnceAfterTheSkinIsBuiltAndClickPrecedesTheToggle) {
  TestWindow w(kOptionsSkin);
  ASSERT_TRUE(duitest::Open(w, 300, 200));
  EXPECT_EQ(w.initWindowCount, 1);
  EXPECT_EQ(w.windowInitCount, 1);
  CUIAutomation ui(w.Manager());
  ASSERT_TRUE(ui.Click(L"opt"));
  ASSERT_TRUE(ui.Click(L"opt"));
  ASSERT_TRUE(ui.Click(L"b"));
  ::InvalidateRect(w.GetHWND(), nullptr, FALSE);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(w.windowInitCount, 1);  // a later paint sends no second "windowinit"
  // "windowinit" has no sender, hence the empty name. Focus moves to each clicked control before
  // its click, and each click note shows the state before the toggle that the following
  // selectchanged reports: opt goes 0 to 1, then 1 to 0.
  std::vector<std::wstring> expected{
      L"windowinit:",          L"setfocus:opt",       L"click:opt:selected=0", L"selectchanged:opt",
      L"click:opt:selected=1", L"selectchanged:opt",  L"killfocus:opt",        L"setfocus:b",
      L"click:b:selected=0",   L"selectchanged:b",
  };
  EXPECT_EQ(w.notes, expected);
  EXPECT_FALSE(ui.Read(L"opt").selected);
  EXPECT_FALSE(ui.Read(L"a").selected);  // the group keeps one option selected
  EXPECT_TRUE(ui.Read(L"b").selected);
}

TEST(Window, ShowModalReturnsTheCodeGivenToClose) {
  TestWindow w(kOptionsSkin);
  ASSERT_TRUE(w.Create(nullptr, L"modal", WS_POPUP, 0, 0, 0, 300, 200));
  w.CenterWindow();
  RECT rc;
  ::GetWindowRect(w.GetHWND(), &rc);
  // Worked: (1920 - 300) / 2 = 810 and (1040 - 200) / 2 = 420, so the 300 x 200 window spans
  // 810..1110 by 420..620.
  EXPECT_EQ(rc, R(810, 420, 1110, 620));  // centred in the 1920 x 1040 work area
  HWND self = w.GetHWND();
  // The hook returns false, so the message still reaches the base handler. It is posted before
  // ShowModal, so it is handled inside the modal loop, which then returns 42.
  w.onMessage = [&](UINT m, WPARAM, LPARAM, LRESULT&) {
    if (m == WM_USER + 5) w.Close(42);
    return false;
  };
  ::PostMessageW(self, WM_USER + 5, 0, 0);
  EXPECT_EQ(w.ShowModal(), 42u);
  EXPECT_FALSE(::IsWindow(self));
  // Closing destroys the native window and resets the object's handle.
  EXPECT_EQ(w.GetHWND(), nullptr);
  // The object outlives its window and can make another one.
  ASSERT_TRUE(w.Create(nullptr, L"again", WS_POPUP, 0, 0, 0, 300, 200));
  w.onClick = [&](TNotifyUI& msg) {
    if (msg.pSender->GetName() == L"other") w.Close(7);
  };
  CUIAutomation ui(w.Manager());
  // Click from inside the loop: a message handled by the window drives the automation.
  bool clicked = false;
  // The automated click on "other" reaches onClick, which closes the window with 7. It runs from a
  // message handled inside the second modal loop.
  w.onMessage = [&](UINT m, WPARAM, LPARAM, LRESULT&) {
    if (m == WM_USER + 6) clicked = ui.Click(L"other");
    return false;
  };
  ::PostMessageW(w.GetHWND(), WM_USER + 6, 0, 0);
  EXPECT_EQ(w.ShowModal(), 7u);
  EXPECT_TRUE(clicked);
}

TEST(Window, AModalWindowOpenedOverAnotherLeavesTheOwnerDisabledUntilTheFirstCloses) {
  // A message box that comes up (a posted failure notice) while the main window has another
  // modal window open: when the box closes, the main window must still take no input.
  TestWindow owner(kOptionsSkin);
  ASSERT_TRUE(duitest::Open(owner, 300, 200));
  TestWindow first(kOptionsSkin);
  ASSERT_TRUE(first.Create(owner.GetHWND(), L"first", WS_POPUP, 0, 0, 0, 100, 100));
  // Starts as TRUE, so a handler that never ran fails the check below.
  BOOL enabledAfterSecond = TRUE;
  first.onMessage = [&](UINT m, WPARAM, LPARAM, LRESULT&) {
    if (m != WM_USER + 7) return false;
    TestWindow second(kOptionsSkin);
    // Close is called before ShowModal, so the inner loop ends as soon as it handles that close.
    // Its owner is the main window, as the first window's owner is.
    if (second.Create(owner.GetHWND(), L"second", WS_POPUP, 0, 0, 0, 100, 100)) {
      second.Close(1);
      second.ShowModal();
    }
    enabledAfterSecond = ::IsWindowEnabled(owner.GetHWND());
    first.Close(2);
    // Returning true consumes the message after the first window's loop has been told to end with
    // 2.
    return true;
  };
  ::PostMessageW(first.GetHWND(), WM_USER + 7, 0, 0);
  EXPECT_EQ(first.ShowModal(), 2u);
  EXPECT_FALSE(enabledAfterSecond) << "the owner took input again while the first modal window was open";
  // Once the first loop ends, the owner takes input again.
  EXPECT_TRUE(::IsWindowEnabled(owner.GetHWND()));
}

TEST(Window, EscapeAndSystemCloseGoThroughTheWindowsOwnCloseHandling) {
  DialogScope dialogs;
  TestWindow w(kOptionsSkin);
  ASSERT_TRUE(duitest::Open(w, 300, 200));
  int asked = 0;
  // The window asks before it closes, as an application does in its close button handler.
  w.onClick = [&](TNotifyUI& msg) {
    if (msg.pSender->GetName() != L"closebtn") return;
    ++asked;
    // Any answer but IDYES replaces the sender before the base OnClick runs. The base then sees a
    // click on "other", and the window stays open.
    if (MessageBoxW(w.GetHWND(), L"Quit?", L"", MB_YESNO) != IDYES) msg.pSender = w.Manager().FindControl(L"other");
  };
  CUIAutomation ui(w.Manager());
  dialogs.dialogs->AnswerMessageBox(IDNO);
  // One queued IDNO is used up per question, which is why an answer is queued before each close
  // attempt.
  ASSERT_TRUE(ui.PressKey(VK_ESCAPE));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(::IsWindow(w.GetHWND()));
  dialogs.dialogs->AnswerMessageBox(IDNO);
  ui.RequestSystemClose();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(::IsWindow(w.GetHWND()));
  ASSERT_TRUE(ui.PressKey(VK_RETURN));  // Return closes nothing
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(::IsWindow(w.GetHWND()));
  // Escape in a child window (a panel of this one) closes neither.
  TestWindow panel(L"<Window><Button name=\"closebtn\"/></Window>");
  ASSERT_TRUE(panel.Create(w.GetHWND(), L"panel", WS_CHILD | WS_VISIBLE, 0, 0, 0, 50, 50));
  ::SetFocus(panel.GetHWND());
  // The panel's own closebtn has no onClick hook, so no question is asked and asked stays at 2.
  ASSERT_TRUE(CUIAutomation(panel.Manager()).PressKey(VK_ESCAPE));
  EXPECT_TRUE(::IsWindow(panel.GetHWND()));
  EXPECT_EQ(asked, 2);
  dialogs.dialogs->AnswerMessageBox(IDYES);
  ui.RequestSystemClose();
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(::IsWindow(w.GetHWND()));
  EXPECT_EQ(dialogs.dialogs->UnexpectedCount(), 0);
}

TEST(Window, MessagesPostedFromManyThreadsAreHandledOnTheUiThreadInPostingOrder) {
  // 8 threads x 250 posts = 2000 messages in all.
  constexpr int kThreads = 8, kEach = 250, kTotal = kThreads * kEach;
  constexpr UINT kMsg = WM_USER + 40;
  TestWindow w(kOptionsSkin);
  ASSERT_TRUE(w.Create(nullptr, L"sink", WS_POPUP, 0, 0, 0, 100, 100));
  const DWORD uiThread = GetCurrentThreadId();
  std::vector<LPARAM> seen;
  bool offThread = false;
  w.onMessage = [&](UINT m, WPARAM, LPARAM l, LRESULT&) {
    if (m != kMsg) return false;
    // |= keeps a single off-thread call recorded, whatever calls follow.
    offThread |= GetCurrentThreadId() != uiThread;
    seen.push_back(l);
    // Closing only at the last message makes ShowModal return 3 only after all kTotal messages
    // have arrived.
    if (static_cast<int>(seen.size()) == kTotal) w.Close(3);
    return true;
  };
  // Each post takes the next number under one lock, so the numbers give the posting order.
  std::mutex order;
  LPARAM next = 0;
  HWND target = w.GetHWND();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // The lock covers both taking the number and posting it. Without it, a thread could take a
        // number and post after another thread had posted a higher one, so queue order would no
        // longer match the numbers.
        std::lock_guard<std::mutex> lock(order);
        ::PostMessageW(target, kMsg, 0, next++);
      }
    });
  }
  EXPECT_EQ(w.ShowModal(), 3u);
  // The workers are joined only after the modal loop has drained their posts on this thread.
  for (auto& t : workers) t.join();
  ASSERT_EQ(static_cast<int>(seen.size()), kTotal);
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_FALSE(offThread);
}

TEST(Window, TimersFireOnTheTestClock) {
  ManualClockScope clock;
  TestWindow w(kOptionsSkin);
  ASSERT_TRUE(duitest::Open(w, 300, 200));
  CMessageRecorder recorder(w.GetHWND());
  ::SetTimer(w.GetHWND(), 5, 100, nullptr);
  // 99 ms is one short of the 100 ms interval, so no WM_TIMER may arrive yet.
  clock.clock->Advance(99);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(recorder.Count(WM_TIMER), 0);
  clock.clock->Advance(1);
  CUIAutomation::PumpUntilIdle();
  ASSERT_EQ(recorder.Count(WM_TIMER), 1);
  EXPECT_EQ(recorder.Messages(WM_TIMER)[0].wParam, 5u);
  // Expiries that pile up before the message is handled give one WM_TIMER.
  clock.clock->Advance(100);
  clock.clock->Advance(100);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(recorder.Count(WM_TIMER), 2);
  ::KillTimer(w.GetHWND(), 5);
  // After KillTimer, even ten intervals bring no WM_TIMER.
  clock.clock->Advance(1000);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(recorder.Count(WM_TIMER), 2);

  // Control timers arrive as "timer" notifications with the control's own id.
  CControlUI* other = w.Manager().FindControl(L"other");
  ASSERT_TRUE(w.Manager().SetTimer(other, 9, 50));
  // Earlier notes are cleared so that only what the control timer causes is compared.
  w.notes.clear();
  clock.clock->Advance(50);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(w.notes, std::vector<std::wstring>{L"timer:other"});
  w.Manager().KillTimer(other, 9);
  clock.clock->Advance(50);
  CUIAutomation::PumpUntilIdle();
  // The count stays at 1 after KillTimer on the manager, though another 50 ms interval passes.
  EXPECT_EQ(w.notes.size(), 1u);
}

TEST(Window, HoverIsReportedAfterTheHoverTimeOfRest) {
  ManualClockScope clock;
  TestWindow w(kOptionsSkin);
  ASSERT_TRUE(duitest::Open(w, 300, 200));
  w.Manager().SetHoverTime(100);
  CMessageRecorder recorder(w.GetHWND());
  CUIAutomation ui(w.Manager());
  ASSERT_TRUE(ui.Hover(L"other"));
  // 60 + 60 ms is more than the 100 ms hover time, but the second Hover restarts the rest, so only
  // 60 ms count and no hover is reported.
  clock.clock->Advance(60);
  CUIAutomation::PumpUntilIdle();
  ASSERT_TRUE(ui.Hover(L"other"));  // moving again restarts the rest
  clock.clock->Advance(60);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(recorder.Count(WM_MOUSEHOVER), 0);
  // 60 + 40 = 100 ms of rest reaches the hover time exactly.
  clock.clock->Advance(40);
  CUIAutomation::PumpUntilIdle();
  ASSERT_EQ(recorder.Count(WM_MOUSEHOVER), 1);
  const RECT pos = ui.Read(L"other").pos;
  const MSG hover = recorder.Messages(WM_MOUSEHOVER)[0];
  // The hover point is the control's centre, with halves rounded down by integer division.
  EXPECT_EQ(GET_X_LPARAM(hover.lParam), (pos.left + pos.right) / 2);
  EXPECT_EQ(GET_Y_LPARAM(hover.lParam), (pos.top + pos.bottom) / 2);
  clock.clock->Advance(500);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(recorder.Count(WM_MOUSEHOVER), 1);  // once per rest
}

namespace {
// Stands for a control that hosts a child window: it shows, hides and places the window.
class HostUI : public CControlUI {
 public:
  HWND hosted = nullptr;
  // Keeps the hosted window's visibility in step with the control. SetInternVisible is overridden
  // as well, so hiding a parent container also reaches the window, as the test checks with "box".
  void SetVisible(bool visible) override {
    CControlUI::SetVisible(visible);
    ::ShowWindow(hosted, visible ? SW_SHOWNORMAL : SW_HIDE);
  }
  void SetInternVisible(bool visible) override {
    CControlUI::SetInternVisible(visible);
    ::ShowWindow(hosted, visible ? SW_SHOWNORMAL : SW_HIDE);
  }
  // This one-argument SetPos is a new overload, not an override of the two-argument one, so only
  // direct calls move the hosted window. The using declaration keeps the base overloads visible.
  virtual void SetPos(RECT rc) {
    CControlUI::SetPos(rc, true);
    ::SetWindowPos(hosted, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  using CControlUI::SetPos;
};
}  // namespace

TEST(Window, ChildWindowsFollowTheirHostControl) {
  TestWindow outer(L"<Window><VerticalLayout name=\"box\"><Host name=\"media\"/></VerticalLayout></Window>");
  // The tag is matched case-insensitively. Other tags get nullptr and are left to the builder.
  outer.createControl = [](LPCTSTR name) -> CControlUI* { return StrCmpNoCase(name, L"Host") == 0 ? new HostUI : nullptr; };
  // The outer window sits at screen (100, 50) and is 800 x 600.
  ASSERT_TRUE(outer.Create(nullptr, L"outer", WS_POPUP | WS_VISIBLE, 0, 100, 50, 800, 600));
  TestWindow inner(L"<Window><Button name=\"innerbtn\"/></Window>");
  ASSERT_TRUE(inner.Create(outer.GetHWND(), L"inner", WS_CHILD | WS_VISIBLE, 0, 0, 0, 10, 10));
  auto* host = static_cast<HostUI*>(outer.Manager().FindControl(L"media"));
  host->hosted = inner.GetHWND();
  host->SetPos(R(0, 30, 800, 500));
  RECT rc;
  ::GetWindowRect(inner.GetHWND(), &rc);
  // Worked: the control rectangle (0, 30, 800, 500) plus the outer origin (100, 50) gives (100,
  // 80, 900, 550).
  EXPECT_EQ(rc, R(100, 80, 900, 550));  // screen coordinates (the outer origin added), 800 x 470
  EXPECT_EQ(::GetParent(inner.GetHWND()), outer.GetHWND());
  // A layout pass moves the control, not the window.
  outer.Manager().NeedUpdate();
  outer.Manager().UpdateLayout();
  // The layout pass goes through the base SetPos, so the host takes the whole 800 x 600 client
  // area while the inner window stays where it was.
  EXPECT_EQ(host->GetPos(), R(0, 0, 800, 600));
  ::GetWindowRect(inner.GetHWND(), &rc);
  EXPECT_EQ(rc, R(100, 80, 900, 550));
  // Hiding the container hides the hosted window; showing it shows it again.
  outer.Manager().FindControl(L"box")->SetVisible(false);
  EXPECT_FALSE(::IsWindowVisible(inner.GetHWND()));
  outer.Manager().FindControl(L"box")->SetVisible(true);
  EXPECT_TRUE(::IsWindowVisible(inner.GetHWND()));
  // Hiding the outer window hides its children with it; destroying it destroys them.
  ::ShowWindow(outer.GetHWND(), SW_HIDE);
  EXPECT_FALSE(::IsWindowVisible(inner.GetHWND()));
  HWND innerHandle = inner.GetHWND();
  CWindowWnd::DestroyUIWindow(outer.GetHWND());
  // Destroying the outer window takes the child window with it, and the inner object drops its
  // handle.
  EXPECT_FALSE(::IsWindow(innerHandle));
  EXPECT_EQ(inner.GetHWND(), nullptr);
}

namespace {
// Atomic count of live Payload objects, used to check that each posted payload is freed exactly
// once.
std::atomic<int> g_payloadsAlive{0};
struct Payload {
  std::wstring name;
  explicit Payload(std::wstring n) : name(std::move(n)) { ++g_payloadsAlive; }
  ~Payload() { --g_payloadsAlive; }
};
}  // namespace

TEST(Window, PostedPayloadsAreFreedOnceWhetherDeliveredOrNot) {
  constexpr UINT kItemClick = WM_USER + 121;
  TestWindow w(kOptionsSkin);
  ASSERT_TRUE(duitest::Open(w, 300, 200));
  std::wstring received;
  w.onMessage = [&](UINT m, WPARAM wp, LPARAM, LRESULT&) {
    // The handler reads the payload but never deletes it. The count check after pumping shows that
    // the payload was released all the same.
    if (m == kItemClick) received = reinterpret_cast<Payload*>(wp)->name;  // read, not freed
    return m == kItemClick;
  };
  ASSERT_TRUE(PostMessageWithObject(w.GetHWND(), kItemClick, std::make_unique<Payload>(L"menuElementSphere"), 1));
  EXPECT_EQ(g_payloadsAlive.load(), 1);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(received, L"menuElementSphere");
  EXPECT_EQ(g_payloadsAlive.load(), 0);
  // Never delivered: the window goes first.
  ASSERT_TRUE(PostMessageWithObject(w.GetHWND(), kItemClick, std::make_unique<Payload>(L"lost"), 1));
  HWND gone = w.GetHWND();
  CWindowWnd::DestroyUIWindow(gone);
  EXPECT_EQ(g_payloadsAlive.load(), 0);
  // Posted to a window that no longer exists.
  EXPECT_FALSE(PostMessageWithObject(gone, kItemClick, std::make_unique<Payload>(L"late"), 1));
  EXPECT_EQ(g_payloadsAlive.load(), 0);
  // received is unchanged, so the lost payload never reached the handler.
  EXPECT_EQ(received, L"menuElementSphere");
}

TEST(Window, AHandlerMayRemoveTheRowWhoseButtonItHandles) {
  TestWindow w(L"<Window><VerticalLayout><List name=\"rows\"/></VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 300, 300));
  CPaintManagerUI& pm = w.Manager();
  auto* list = static_cast<CListUI*>(pm.FindControl(L"rows")->GetInterface(L"List"));
  CDialogBuilder rowBuilder;
  for (int i = 0; i < 3; ++i) {
    CControlUI* row = rowBuilder.Create(
        L"<ListContainerElement height=\"40\"><HorizontalLayout><Button name=\"deleteBtn\" width=\"40\"/>"
        L"<Label name=\"n\"/></HorizontalLayout></ListContainerElement>",
        nullptr, nullptr, &pm);
    ASSERT_NE(row, nullptr);
    // The user data tags the rows "1", "2" and "3", so the removed row can be told from the
    // others.
    row->SetUserData(std::to_wstring(i + 1).c_str());
    list->Add(row);
  }
  w.onClick = [&](TNotifyUI& msg) {
    if (msg.pSender->GetName() != L"deleteBtn") return;
    // Every row's button has the same name, so the row is found by comparing the sender with the
    // button inside each row.
    for (int i = 0; i < list->GetCount(); ++i)
      if (pm.FindSubControlByName(list->GetItemAt(i), L"deleteBtn") == msg.pSender) list->RemoveAt(i);
  };
  CUIAutomation ui(pm);
  auto* secondButton = pm.FindSubControlByName(list->GetItemAt(1), L"deleteBtn");
  ASSERT_TRUE(ui.Click(secondButton));
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItemAt(0)->GetUserData(), L"1");
  EXPECT_EQ(list->GetItemAt(1)->GetUserData(), L"3");
  // The rows below moved up: the old third row now sits where the second was.
  EXPECT_EQ(list->GetItemAt(1)->GetPos(), R(0, 40, 300, 80));
}

TEST(Window, ListSelectionFollowsItsRowWhenRowsComeAndGo) {
  TestWindow w(L"<Window><VerticalLayout><List name=\"rows\"/></VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 300, 300));
  CPaintManagerUI& pm = w.Manager();
  auto* list = static_cast<CListUI*>(pm.FindControl(L"rows")->GetInterface(L"List"));
  auto addRow = [&](const wchar_t* tag, int index) {
    auto* row = new CListContainerElementUI;
    row->SetFixedHeight(40);
    row->SetUserData(tag);
    ASSERT_TRUE(list->AddAt(row, index));
  };
  addRow(L"a", 0);
  addRow(L"b", 1);
  ASSERT_TRUE(list->SelectItem(0));
  // A row inserted at the selected row's place pushes the selection down with its row.
  addRow(L"new", 0);
  // Inserting at index 0 moves "a" from 0 to 1, and the selection moves with it to 1.
  ASSERT_EQ(1, list->GetCurSel());
  EXPECT_EQ(L"a", list->GetItemAt(list->GetCurSel())->GetUserData());

  // A row that its own "itemclick" handler removes selects no other row.
  std::vector<std::wstring> selected;
  // A notifier added to the manager sees every notification. It removes the clicked row on
  // "itemclick" and records, by the wParam index, any row that "itemselect" reports.
  struct Remover : INotifyUI {
    CListUI* list;
    std::vector<std::wstring>* selected;
    void Notify(TNotifyUI& msg) override {
      if (msg.sType == DUI_MSGTYPE_ITEMCLICK) list->Remove(msg.pSender);
      if (msg.sType == DUI_MSGTYPE_ITEMSELECT) selected->push_back(list->GetItemAt(static_cast<int>(msg.wParam))->GetUserData());
    }
  } remover;
  remover.list = list;
  remover.selected = &selected;
  pm.AddNotifier(&remover);
  // After the insert, the order is "new", "a", "b", so index 2 is "b".
  ASSERT_TRUE(list->SelectItem(2));  // "b"
  // Cleared so that only selections caused by the click count.
  selected.clear();
  CUIAutomation ui(pm);
  ASSERT_TRUE(ui.Click(list->GetItemAt(0)));  // the "new" row
  pm.RemoveNotifier(&remover);
  ASSERT_EQ(2, list->GetCount());
  EXPECT_TRUE(selected.empty());
  // Removing index 0 moves "b" from 2 to 1, and the selection follows it.
  EXPECT_EQ(1, list->GetCurSel());  // "b", still selected, moved up
  EXPECT_EQ(L"b", list->GetItemAt(1)->GetUserData());
  EXPECT_FALSE(static_cast<IListItemUI*>(list->GetItemAt(0)->GetInterface(L"ListItem"))->IsSelected());
}

TEST(Window, APayloadStaysValidWhileItsHandlerRunsAModalLoop) {
  constexpr UINT kItemClick = WM_USER + 121;
  TestWindow panel(kOptionsSkin);
  ASSERT_TRUE(duitest::Open(panel, 300, 200));
  std::wstring before, after;
  // -1 marks a handler that never ran.
  int alive = -1;
  panel.onMessage = [&](UINT m, WPARAM wp, LPARAM, LRESULT&) {
    if (m != kItemClick) return false;
    auto* payload = reinterpret_cast<Payload*>(wp);
    before = payload->name;
    // A modal window in the middle of the handler runs its own message loop.
    TestWindow dialog(kOptionsSkin);
    if (dialog.Create(panel.GetHWND(), L"dialog", WS_POPUP, 0, 0, 0, 100, 100)) {
      dialog.Close(1);
      dialog.ShowModal();
    }
    // Read after the nested modal loop has handled its messages: the payload is still alive at
    // that point.
    alive = g_payloadsAlive.load();
    after = payload->name;
    return true;
  };
  ASSERT_TRUE(PostMessageWithObject(panel.GetHWND(), kItemClick, std::make_unique<Payload>(L"menuElementPlanetoid"), 0));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(before, L"menuElementPlanetoid");
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(after, L"menuElementPlanetoid");
  // The payload is freed only after the handler returns.
  EXPECT_EQ(g_payloadsAlive.load(), 0);
}

TEST(Window, SentMessagesFromWorkersRunOnTheUiThreadAndTheLoopEndsOnQuit) {
  constexpr UINT kAsk = WM_USER + 41;
  TestWindow w(kOptionsSkin);
  ASSERT_TRUE(w.Create(nullptr, L"ask", WS_POPUP, 0, 0, 0, 100, 100));
  w.onMessage = [&](UINT m, WPARAM wp, LPARAM, LRESULT& r) {
    if (m != kAsk) return false;
    // The result carries the handling thread's id plus wParam, so the worker's values show which
    // thread ran the handler.
    r = static_cast<LRESULT>(GetCurrentThreadId()) + static_cast<LRESULT>(wp);
    // Only the second request posts WM_QUIT with 5, which ends MessageLoop after both sends have
    // been answered.
    if (wp == 2) ::PostQuitMessage(5);
    return true;
  };
  std::atomic<LRESULT> first{0}, second{0};
  HWND target = w.GetHWND();
  std::thread worker([&] {
    first = ::SendMessageW(target, kAsk, 1, 0);
    second = ::SendMessageW(target, kAsk, 2, 0);
  });
  CPaintManagerUI::MessageLoop();  // returns at WM_QUIT
  worker.join();
  EXPECT_EQ(first.load(), static_cast<LRESULT>(GetCurrentThreadId()) + 1);
  EXPECT_EQ(second.load(), static_cast<LRESULT>(GetCurrentThreadId()) + 2);
  // The loop ending on WM_QUIT leaves the window alive.
  EXPECT_TRUE(::IsWindow(target));
}
