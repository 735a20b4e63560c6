// The ways the application's windows use the library: pages switched by caption options from
// "windowinit", queue rows built from a template and found again by their tag, and a pop-up
// window with its own paint manager that closes when it loses the focus and deletes itself.
#include <gtest/gtest.h>

#include "testwindow.h"

using namespace DuiLib;
using duitest::R;
using duitest::TestWindow;

namespace {

// Caption row of height 30: two options in the "caption" group, so only one of them is selected at
// a time. Beneath it is a tab layout whose second page holds the panel that receives queue rows.
const wchar_t* kMainSkin =
    L"<Window size=\"600,400\"><VerticalLayout>"
    L"<HorizontalLayout height=\"30\"><Option name=\"fileCaptionOpt\" group=\"caption\" width=\"100\"/>"
    L"<Option name=\"exportCodecCaptionOpt\" group=\"caption\" width=\"100\"/><Control/>"
    L"<Button name=\"closebtn\" width=\"30\"/></HorizontalLayout>"
    L"<TabLayout name=\"tabCaption\">"
    L"  <VerticalLayout name=\"filePage\"><Label name=\"navEditInfo\" text=\"C:\\Velt360\\\" textpadding=\"4,0,6,0\"/></VerticalLayout>"
    L"  <VerticalLayout name=\"exportPage\"><VerticalLayout name=\"ExportCodecingPanel\"/></VerticalLayout>"
    L"</TabLayout></VerticalLayout></Window>";

// Every row repeats the same control names, so a control is looked up inside its own row with
// FindSubControlByName rather than by a window-wide name.
const wchar_t* kRowTemplate =
    L"<ListContainerElement height=\"40\"><HorizontalLayout>"
    L"<Option name=\"exportCodecingItemChkBox\" width=\"20\"/><Label name=\"exportCodecingItemImageName\"/>"
    L"<Progress name=\"exportCodecingItemProgress\" width=\"100\" foreimage=\"ExportCodecPage\\schedule-ing.png\"/>"
    L"<Button name=\"exportCodecingItemPauseBtn\" width=\"30\" normalimage=\"ExportCodecPage\\pause-initial.png\"/>"
    L"<Button name=\"exportCodecingItemDeleteBtn\" width=\"30\"/>"
    L"</HorizontalLayout></ListContainerElement>";

// tabs and panel stay null until OnWindowInit runs; Notify and OnClick must not be reached before
// then.
class MainWindow : public TestWindow {
 public:
  MainWindow() : TestWindow(kMainSkin) {}
  CTabLayoutUI* tabs = nullptr;
  CContainerUI* panel = nullptr;
  // After the first Create the builder keeps the parsed markup, and AddRow then builds later rows
  // from it without the template text.
  CDialogBuilder rowBuilder;
  // The source of row tags. It only ever increases, so a tag is never reused after its row is
  // deleted.
  int rowCounter = 0;

  // Reached through the message map once the controls exist. Selecting the file option with
  // notification goes through Notify, which shows tab 0.
  void OnWindowInit(TNotifyUI& msg) {
    TestWindow::OnWindowInit(msg);
    tabs = static_cast<CTabLayoutUI*>(m_PaintManager.FindControl(L"tabCaption"));
    panel = static_cast<CContainerUI*>(m_PaintManager.FindControl(L"ExportCodecingPanel"));
    static_cast<COptionUI*>(m_PaintManager.FindControl(L"fileCaptionOpt"))->Selected(true, true);
  }
  // Maps the caption option whose selection changed to its tab page, then passes the message to
  // the base so it is still noted.
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
      if (msg.pSender->GetName() == L"fileCaptionOpt") tabs->SelectItem(0, true);
      else if (msg.pSender->GetName() == L"exportCodecCaptionOpt") tabs->SelectItem(1, true);
    }
    TestWindow::Notify(msg);
  }
  CControlUI* AddRow(const wchar_t* name) {
    CControlUI* row = rowBuilder.GetMarkup()->IsValid() ? rowBuilder.Create(nullptr, &m_PaintManager)
                                                        : rowBuilder.Create(kRowTemplate, nullptr, nullptr, &m_PaintManager);
    // If building fails, nothing is added to the panel and the counter does not advance.
    if (!row) return nullptr;
    m_PaintManager.FindSubControlByName(row, L"exportCodecingItemImageName")->SetText(name);
    // Tags are stored as decimal text in the row's user data. The pre-increment makes the first
    // tag "1".
    row->SetUserData(std::to_wstring(++rowCounter).c_str());
    panel->Add(row);
    return row;
  }
  // A linear scan that returns the panel index of the row tagged with tag, or -1. Every panel item
  // must carry numeric user data, because std::stoi throws on any other text.
  int FindRowByTag(int tag) {
    for (int i = 0; i < panel->GetCount(); ++i)
      if (std::stoi(panel->GetItemAt(i)->GetUserData()) == tag) return i;
    return -1;
  }
  // The base records the click first. The loop then finds the row that owns the sender, and each
  // branch returns at once, because the removal shifts the panel's items.
  void OnClick(TNotifyUI& msg) override {
    TestWindow::OnClick(msg);
    for (int i = 0; i < panel->GetCount(); ++i) {
      CControlUI* row = panel->GetItemAt(i);
      auto* pause = static_cast<CButtonUI*>(m_PaintManager.FindSubControlByName(row, L"exportCodecingItemPauseBtn"));
      if (msg.pSender == pause) {
        // The pause state lives only in the button's image name: the pause image means running,
        // and a click swaps it for the other image.
        const bool running = std::wstring(pause->GetNormalImage()) == L"ExportCodecPage\\pause-initial.png";
        pause->SetNormalImage(running ? L"ExportCodecPage\\done-initial-done.png" : L"ExportCodecPage\\pause-initial.png");
        return;
      }
      if (msg.pSender == m_PaintManager.FindSubControlByName(row, L"exportCodecingItemDeleteBtn")) {
        panel->Remove(row);
        return;
      }
    }
  }

  DUI_DECLARE_MESSAGE_MAP()
};

// Routes the windowinit notification to OnWindowInit; any type that has no entry here falls
// through to TestWindow's map.
DUI_BEGIN_MESSAGE_MAP(MainWindow, TestWindow)
DUI_ON_MSGTYPE(DUI_MSGTYPE_WINDOWINIT, OnWindowInit)
DUI_END_MESSAGE_MAP()

}  // namespace

TEST(Patterns, PagesRowsAndTagsOfAMainWindow) {
  MainWindow w;
  ASSERT_TRUE(duitest::Open(w, 600, 400));
  EXPECT_EQ(w.windowInitCount, 1);  // the derived map's entry chains to nothing else
  CUIAutomation ui(w.Manager());
  EXPECT_TRUE(ui.Read(L"navEditInfo").visible);
  EXPECT_TRUE(ui.Read(L"fileCaptionOpt").selected);
  // The label is fitted to its text: measured width plus its text padding.
  auto* nav = static_cast<CLabelUI*>(ui.Find(L"navEditInfo"));
  const int width = w.Manager().MeasureText(nav->GetText().c_str(), nav->GetFont()).cx + nav->GetTextPadding().left +
                    nav->GetTextPadding().right;
  EXPECT_EQ(width, 11 * 6 + 10);
  nav->SetFixedWidth(width);
  w.Manager().UpdateLayout();
  // The label's top is at y 30, just below the caption row.
  EXPECT_EQ(ui.Read(L"navEditInfo").pos, R(0, 30, 76, 46));

  for (const wchar_t* name : {L"a.mp4", L"b.mp4", L"c.jpg"}) ASSERT_NE(w.AddRow(name), nullptr);
  // Selecting the export option deselects the file option in the same group and shows tab 1, which
  // hides the file page's label.
  ASSERT_TRUE(ui.Click(L"exportCodecCaptionOpt"));
  EXPECT_FALSE(ui.Read(L"navEditInfo").visible);
  EXPECT_FALSE(ui.Read(L"fileCaptionOpt").selected);
  EXPECT_EQ(w.tabs->GetCurSel(), 1);

  // Progress by tag; the second row's buttons by their row.
  CControlUI* second = w.panel->GetItemAt(w.FindRowByTag(2));
  auto* bar = static_cast<CProgressUI*>(w.Manager().FindSubControlByName(second, L"exportCodecingItemProgress"));
  bar->SetValue(49);
  EXPECT_EQ(CUIAutomation::ReadControl(bar).value, 49);
  auto* pause = static_cast<CButtonUI*>(w.Manager().FindSubControlByName(second, L"exportCodecingItemPauseBtn"));
  // Each click on the pause button swaps its image, so two clicks bring it back to the starting
  // image.
  ASSERT_TRUE(ui.Click(pause));
  EXPECT_STREQ(pause->GetNormalImage(), L"ExportCodecPage\\done-initial-done.png");
  ASSERT_TRUE(ui.Click(pause));
  EXPECT_STREQ(pause->GetNormalImage(), L"ExportCodecPage\\pause-initial.png");
  ASSERT_TRUE(ui.Click(w.Manager().FindSubControlByName(second, L"exportCodecingItemDeleteBtn")));
  // Deleting the row tagged 2 leaves tags 1 and 3, and tag 3 moves to index 1.
  EXPECT_EQ(w.panel->GetCount(), 2);
  EXPECT_EQ(w.FindRowByTag(2), -1);
  EXPECT_EQ(w.FindRowByTag(3), 1);
  EXPECT_EQ(w.AddRow(L"d.mp4")->GetUserData(), L"4");  // tags are not given back
}

namespace {

// Counts live PopupWnd objects. It returns to zero only when OnFinalMessage has deleted the
// pop-up.
int g_popupsAlive = 0;

// A pop-up made directly on CWindowWnd with its own paint manager; it deletes itself when its
// window goes, and closes when the focus moves to a window that is not itself.
class PopupWnd : public CWindowWnd {
 public:
  PopupWnd() { ++g_popupsAlive; }
  ~PopupWnd() override { --g_popupsAlive; }
  CPaintManagerUI pm;

 protected:
  LPCTSTR GetWindowClassName() const override { return L"PopupWnd"; }
  // Returning -1 from WM_CREATE makes window creation fail under Win32 rules, so Create returns
  // null if the layout cannot be built.
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_CREATE) {
      pm.Init(m_hWnd);
      CDialogBuilder builder;
      CControlUI* root = builder.Create(
          L"<VerticalLayout><ListContainerElement height=\"25\" width=\"80\"/><ListContainerElement height=\"25\"/>"
          L"</VerticalLayout>",
          nullptr, nullptr, &pm);
      if (!root) return -1;
      pm.AttachDialog(root);
      // The width comes from the layout's estimate, while the height is fixed at 50. SetWindowPos
      // then shows the window at 100 by 50 and, having no SWP_NOACTIVATE, activates it, which
      // gives it the focus.
      SIZE sz = root->EstimateSize(SIZE{1920, 1040});
      pm.SetInitSize(sz.cx, 50);
      ::SetWindowPos(m_hWnd, HWND_TOPMOST, 300, 200, 100, 50, SWP_SHOWWINDOW);
      return 0;
    }
    // In WM_KILLFOCUS, wParam is the window that gains the focus. Losing the focus to any other
    // window closes the pop-up with result 1.
    if (uMsg == WM_KILLFOCUS && reinterpret_cast<HWND>(wParam) != m_hWnd) {
      Close(1);
      return 0;
    }
    LRESULT r = 0;
    // The paint manager gets the first chance at each message; anything it does not handle goes to
    // the default handling.
    if (pm.MessageHandler(uMsg, wParam, lParam, r)) return r;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }
  // Deleting itself here means a PopupWnd must be made with new and never deleted by its creator.
  void OnFinalMessage(HWND) override { delete this; }
};

}  // namespace

TEST(Patterns, APopupClosesWhenItLosesTheFocusAndDeletesItself) {
  TestWindow owner(L"<Window><Button name=\"b\"/></Window>");
  ASSERT_TRUE(duitest::Open(owner, 400, 300));
  auto* popup = new PopupWnd;
  HWND h = popup->Create(owner.GetHWND(), nullptr, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(::GetFocus(), h);  // shown with activation
  RECT rc;
  ::GetWindowRect(h, &rc);
  EXPECT_EQ(rc, R(300, 200, 400, 250));
  EXPECT_TRUE(::GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(g_popupsAlive, 1);
  CUIAutomation ui(owner.Manager());
  ASSERT_TRUE(ui.Click(L"b"));  // clicking the owner takes the focus from the pop-up
  EXPECT_FALSE(::IsWindow(h));
  EXPECT_EQ(g_popupsAlive, 0);
}
