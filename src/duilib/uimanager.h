// The paint manager: one per window. It holds the window's control tree, lays it out, turns
// window messages into control events (hit-testing the mouse, tracking hover, focus and capture),
// delivers notifications, runs control timers, and keeps the window's fonts, default attribute
// lists and option groups.
//
// Notifications (SendNotify) go first to the sender's OnNotify handlers and then to every
// listener (INotifyUI) of the manager, in the order they were added; synchronous ones are
// delivered before SendNotify returns, asynchronous ones after the current message.
// A control's tool tip shows (through the backend) when the mouse rests on it for the hover
// time, and goes when the mouse moves to another control, leaves, presses, or the window loses
// the focus or closes.
// "windowinit" is sent once, after the first layout of the window (at its first paint, or soon
// after the skin is attached for a window that is created hidden).
//
// Everything here runs on the window's thread, except the static resource settings, which are
// made once at start-up.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "duilib/uicontrol.h"
#include "duilib/winmgr.h"

namespace DuiLib {

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Attaches the manager to its window.
  void Init(HWND hWnd, LPCTSTR name = nullptr);
  HWND GetPaintWindow() const;
  CDuiString GetName() const;

  // Resources: the folder of the skins (images, fonts and skin files resolve against it).
  static void SetInstance(void* instance);
  static void* GetInstance();
  static CDuiString GetInstancePath();
  static void SetResourcePath(LPCTSTR path);
  static const CDuiString& GetResourcePath();
  // The full path of a skin file or image named relative to the resource folder (an absolute
  // path stays as it is); backslashes become slashes.
  static CDuiString ResolveResourceFile(LPCTSTR name);

  // Window geometry.
  SIZE GetClientSize() const;
  SIZE GetInitSize() const;
  void SetInitSize(int cx, int cy);
  RECT GetCaptionRect() const;
  void SetCaptionRect(RECT rc);
  SIZE GetRoundCorner() const;
  void SetRoundCorner(int cx, int cy);
  SIZE GetMinInfo() const;
  void SetMinInfo(int cx, int cy);
  SIZE GetMaxInfo() const;
  void SetMaxInfo(int cx, int cy);

  // Fonts (by index as the skin numbers them) and default attribute lists (by element name).
  void AddFont(int id, const TFontInfo& font, bool isDefault = false);
  TFontInfo* GetFontInfo(int id);
  TFontInfo* GetDefaultFontInfo();
  void AddDefaultAttributeList(LPCTSTR controlName, LPCTSTR attrList);
  LPCTSTR GetDefaultAttributeList(LPCTSTR controlName) const;
  void SetDefaultDisabledColor(DWORD c) { m_dwDefaultDisabledColor = c; }
  DWORD GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
  DWORD GetDefaultFontColor() const { return m_dwDefaultFontColor; }
  void SetDefaultFontColor(DWORD c) { m_dwDefaultFontColor = c; }

  // The control tree.
  bool AttachDialog(CControlUI* control);
  bool InitControls(CControlUI* control, CControlUI* parent = nullptr);
  // Forgets every reference to the controls of a subtree that is leaving the window (focus,
  // hover, capture, timers, pending notifications).
  void ReapObjects(CControlUI* control);
  CControlUI* GetRoot() const;
  CControlUI* FindControl(POINT pt) const;
  CControlUI* FindControl(LPCTSTR name) const;
  CControlUI* FindSubControlByPoint(CControlUI* parent, POINT pt) const;
  CControlUI* FindSubControlByName(CControlUI* parent, LPCTSTR name) const;
  CControlUI* FindSubControlByClass(CControlUI* parent, LPCTSTR className, int index = 0);
  std::vector<CControlUI*> FindSubControlsByClass(CControlUI* parent, LPCTSTR className);

  // Option groups.
  bool AddOptionGroup(LPCTSTR groupName, CControlUI* control);
  std::vector<CControlUI*>* GetOptionGroup(LPCTSTR groupName);
  void RemoveOptionGroup(LPCTSTR groupName, CControlUI* control);
  void RemoveAllOptionGroups();

  // Focus, capture, hover.
  CControlUI* GetFocus() const;
  void SetFocus(CControlUI* control);
  void SetFocusNeeded(CControlUI* control);
  void SetCapture();
  void ReleaseCapture();
  bool IsCaptured() const;
  CControlUI* GetHoverControl() const { return m_pEventHover; }
  UINT GetHoverTime() const;
  void SetHoverTime(UINT ms);

  // Control timers: UIEVENT_TIMER to the control with wParam = id, every elapse ms.
  bool SetTimer(CControlUI* control, UINT id, UINT elapse);
  bool KillTimer(CControlUI* control, UINT id);
  void KillTimer(CControlUI* control);
  void RemoveAllTimers();

  // Notifications.
  bool AddNotifier(INotifyUI* notifier);
  bool RemoveNotifier(INotifyUI* notifier);
  void SendNotify(TNotifyUI& msg, bool async = false);
  void SendNotify(CControlUI* control, LPCTSTR type, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool async = false, bool enableRepeat = true);

  // Message filters: pre-filters run for queued messages before dispatch (TranslateMessage),
  // filters inside MessageHandler before the manager's own handling.
  bool AddPreMessageFilter(IMessageFilterUI* filter);
  bool RemovePreMessageFilter(IMessageFilterUI* filter);
  bool AddMessageFilter(IMessageFilterUI* filter);
  bool RemoveMessageFilter(IMessageFilterUI* filter);

  // Layout and painting.
  void NeedUpdate();
  void Invalidate();
  void Invalidate(const RECT& rc);
  // Lays the tree out now when something changed (the window's client rectangle).
  void UpdateLayout();
  bool IsLayoutPending() const { return m_bUpdateNeeded; }
  // Measures a text in one of the window's fonts.
  SIZE MeasureText(LPCTSTR text, int font, UINT style = DT_SINGLELINE, int width = 0);

  // Delayed destruction of removed controls (after the current message).
  void AddDelayedCleanup(CControlUI* control);
  void FlushDelayedCleanup();

  // The manager's handling of a window message; true when handled (lRes is the result).
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

  // The pre-filters of msg's window and of the windows that hold it; true: do not dispatch.
  static bool TranslateMessage(const MSG* msg);
  // Runs the calling thread's message loop until WM_QUIT.
  static void MessageLoop();
  // The manager attached to a window, or nullptr.
  static CPaintManagerUI* FromWindow(HWND hwnd);

 private:
  struct TimerInfo {
    CControlUI* control;
    UINT localId;
    UINT_PTR winId;
  };
  void SendEvent(CControlUI* control, TEventUI& event);
  void SetHot(CControlUI* control, POINT pt);
  void HideToolTip();
  void ArmHoverTimer();
  void DeliverAsyncNotifies();
  bool IsInTree(CControlUI* control) const;
  void FirstLayout();
  void Paint();

  HWND m_hWndPaint = nullptr;
  CDuiString m_sName;
  CControlUI* m_pRoot = nullptr;
  CControlUI* m_pFocus = nullptr;
  CControlUI* m_pEventHover = nullptr;
  CControlUI* m_pEventClick = nullptr;
  CControlUI* m_pEventKey = nullptr;
  CControlUI* m_pToolTipFor = nullptr;
  POINT m_ptLastMousePos{-1, -1};
  bool m_bMouseTracking = false;
  bool m_bMouseCapture = false;
  bool m_bUpdateNeeded = false;
  bool m_bFirstLayout = true;
  bool m_bPaintPending = false;
  int m_nHandlerDepth = 0;
  UINT m_uHoverTime = 400;
  bool m_bHoverArmed = false;
  SIZE m_szInitWindowSize;
  SIZE m_szMinWindow;
  SIZE m_szMaxWindow;
  SIZE m_szRoundCorner;
  RECT m_rcCaption;
  DWORD m_dwDefaultDisabledColor = 0xFFA7A6AA;
  DWORD m_dwDefaultFontColor = 0xFF000000;
  std::vector<INotifyUI*> m_aNotifiers;
  std::vector<IMessageFilterUI*> m_aPreMessageFilters;
  std::vector<IMessageFilterUI*> m_aMessageFilters;
  std::vector<TimerInfo> m_aTimers;
  UINT_PTR m_nextTimerId = 0x1000;
  std::vector<TNotifyUI> m_aAsyncNotify;
  std::vector<CControlUI*> m_aDelayedCleanup;
  std::map<CDuiString, std::vector<CControlUI*>> m_mOptionGroups;
  std::map<int, TFontInfo> m_mFonts;
  int m_iDefaultFont = -1;
  std::map<CDuiString, CDuiString> m_mDefaultAttrs;
};

// Drawing helpers over the backend's render target.
class CRenderEngine {
 public:
  // Parses an image description ("name" or "file='..' source='..' dest='..' fade='..'") and draws
  // it into rcItem; false when there is no file in it.
  static bool DrawImageString(IRenderTarget& target, CPaintManagerUI* manager, const RECT& rcItem,
                              const CDuiString& image);
  // The file part of an image description.
  static CDuiString ImageFileOf(const CDuiString& image);
};

// printf-style trace to the debugger output (platform trace); %s takes a wide string.
void DUI__Trace(LPCTSTR format, ...);

}  // namespace DuiLib
