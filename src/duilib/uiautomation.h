// Automation for tests: drive a window as its user would and read its state.
//
// Clicks, hovers and typing go in as window messages to the window that shows the control (mouse
// at the control's centre), so they pass hit-testing, capture and the controls' own handling;
// an action on a control that is missing, hidden or disabled, or whose centre lies outside its
// window or outside a container that holds it (scrolled away), fails and sends nothing.
// PumpUntilIdle handles every message queued for the calling thread (and the timers that are due
// on the real clock) until none is left; it never blocks. Use on the UI thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "duilib/uiwindow.h"

namespace DuiLib {

struct ControlState {
  bool exists = false;
  bool visible = false;  // the control and all its containers
  bool enabled = false;
  bool selected = false;  // option or list row
  int value = 0;          // progress or slider
  CDuiString text;
  CDuiString toolTip;
  CDuiString userData;
  CDuiString className;
  RECT pos;
};

class CUIAutomation {
 public:
  explicit CUIAutomation(CPaintManagerUI& manager);
  explicit CUIAutomation(HWND window);

  CControlUI* Find(LPCTSTR name) const;
  ControlState Read(LPCTSTR name) const;
  static ControlState ReadControl(CControlUI* control);

  bool Click(LPCTSTR name);
  bool Click(CControlUI* control);
  bool DoubleClick(LPCTSTR name);
  bool DoubleClick(CControlUI* control);
  bool Hover(LPCTSTR name);
  bool Hover(CControlUI* control);
  bool MoveMouse(POINT clientPoint);
  // Focuses the control (by clicking it) and types each character as WM_CHAR.
  bool Type(LPCTSTR name, LPCTSTR text);
  // Presses and releases a key in the window that has the focus (else this window).
  bool PressKey(WPARAM virtualKey);
  // Selects row index of the list by clicking it.
  bool SelectRow(LPCTSTR listName, int index);
  // Drags a slider to the position of value (press, move, release).
  bool SetSliderValue(LPCTSTR name, int value);
  // Asks the window to close as the window system would (SC_CLOSE).
  void RequestSystemClose();

  // Handles queued messages of this thread until none is left; returns how many.
  static int PumpUntilIdle();

  HWND Window() const;

 private:
  CPaintManagerUI* ManagerForControls() const;
  bool Usable(CControlUI* control, POINT& centre) const;
  CPaintManagerUI* m_pManager = nullptr;
};

// Records the messages a window receives (before its procedure handles them), from the moment of
// construction to destruction.
class CMessageRecorder {
 public:
  explicit CMessageRecorder(HWND window);
  ~CMessageRecorder();
  CMessageRecorder(const CMessageRecorder&) = delete;
  CMessageRecorder& operator=(const CMessageRecorder&) = delete;
  std::vector<MSG> Messages() const;
  std::vector<MSG> Messages(UINT message) const;
  int Count(UINT message) const;
  void Clear();

 private:
  int m_hook = 0;
  mutable std::mutex m_lock;
  std::vector<MSG> m_messages;
};

}  // namespace DuiLib
