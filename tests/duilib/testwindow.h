// A window built from skin text for the tests, recording what it is told.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "duilib/duilib.h"
#include "platform/text.h"

namespace duitest {

using namespace DuiLib;

// Lets a test supply the skin text and folder, and hook clicks, control creation and raw messages
// through the public std::function members. Each hook is checked before it is called, so an unset
// hook leaves the WindowImplBase behaviour in place.
class TestWindow : public WindowImplBase {
 public:
  explicit TestWindow(std::wstring skin, std::wstring folder = L"") : m_skin(std::move(skin)), m_folder(std::move(folder)) {}

  // "type:name" of every notification, in order; clicks also record the option state as the
  // click arrives ("click:name:selected=0").
  std::vector<std::wstring> notes;
  // Two separate counters: windowInitCount counts the "windowinit" notification routed through the
  // message map below, and initWindowCount counts InitWindow calls, so a test can check each path
  // on its own.
  int windowInitCount = 0;
  int initWindowCount = 0;
  std::function<void(TNotifyUI&)> onClick;
  std::function<CControlUI*(LPCTSTR)> createControl;
  std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)> onMessage;

  void OnWindowInit(TNotifyUI&) { ++windowInitCount; }
  void OnClick(TNotifyUI& msg) override {
    std::wstring note = L"click:" + msg.pSender->GetName();
    // GetInterface(L"Option") returns non-null only for option controls, so buttons get the bare
    // "click:name" note.
    if (auto* o = static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option")))
      note += o->IsSelected() ? L":selected=1" : L":selected=0";
    notes.push_back(note);
    if (onClick) onClick(msg);
    // The base handler runs after the note and the onClick hook, so onClick can change msg, such
    // as its sender, before the base sees it.
    WindowImplBase::OnClick(msg);
  }
  void Notify(TNotifyUI& msg) override {
    // Clicks are skipped here because OnClick records them. A notification with no sender still
    // gets a note, ending in an empty name, as with "windowinit:".
    if (msg.sType != DUI_MSGTYPE_CLICK) notes.push_back(msg.sType + L":" + (msg.pSender ? msg.pSender->GetName() : CDuiString()));
    WindowImplBase::Notify(msg);
  }
  void InitWindow() override { ++initWindowCount; }
  CPaintManagerUI& Manager() { return m_PaintManager; }

  DUI_DECLARE_MESSAGE_MAP()

 protected:
  LPCTSTR GetWindowClassName() const override { return L"TestWindow"; }
  CDuiString GetSkinFolder() override { return m_folder; }
  CDuiString GetSkinFile() override { return m_skin; }
  // Returning nullptr when no hook is set leaves unknown tags to the builder's own handling.
  CControlUI* CreateControl(LPCTSTR name) override { return createControl ? createControl(name) : nullptr; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    LRESULT r = 0;
    // A hook that returns true consumes the message with r as its result. One that returns false
    // passes the message on to the base, even if it wrote r.
    if (onMessage && onMessage(uMsg, wParam, lParam, r)) return r;
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }

 private:
  std::wstring m_skin;
  std::wstring m_folder;
};

// The map chains to WindowImplBase's map and adds one entry, which routes "windowinit"
// notifications to OnWindowInit. It is built once as a function-local static and returned by
// reference.
inline const DUI_MSGMAP* TestWindow::GetMessageMap() const { return &GetThisMessageMap(); }
inline const DUI_MSGMAP& TestWindow::GetThisMessageMap() {
  using ThisClass = TestWindow;
  static const DUI_MSGMAP map{&WindowImplBase::GetThisMessageMap(), {DUI_ON_MSGTYPE(DUI_MSGTYPE_WINDOWINIT, OnWindowInit)}};
  return map;
}

// Creates the window at (0, 0) with the given size and shows it; pumps until idle.
inline HWND Open(TestWindow& w, int cx, int cy, HWND parent = nullptr, DWORD style = WS_POPUP | WS_VISIBLE) {
  // On failure the null handle is returned without resizing or pumping.
  HWND h = w.Create(parent, L"test", style, 0, 0, 0, cx, cy);
  if (h) {
    ::SetWindowPos(h, nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    CUIAutomation::PumpUntilIdle();
  }
  return h;
}

inline RECT R(int l, int t, int r, int b) { return RECT{l, t, r, b}; }

}  // namespace duitest

// Lets gtest print RECT values when an EXPECT_EQ on rectangles fails. It sits in the global
// namespace with RECT, so argument-dependent lookup finds it.
inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
