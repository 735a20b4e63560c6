// Windows: CWindowWnd wraps one window handle and its procedure; WindowImplBase is a window
// built from a skin with its own paint manager, notification map and default handling.
//
// Life: Create makes the handle and sends WM_CREATE (a window whose WM_CREATE returns -1, such
// as one whose skin fails, is destroyed and Create returns nullptr). Close (code) posts WM_CLOSE;
// unless the window's HandleMessage keeps it open, the default handling destroys the window:
// owned windows first, then WM_DESTROY, WM_NCDESTROY and OnFinalMessage. The window object is not
// deleted by the library: a class that wants that deletes itself in OnFinalMessage.
// ShowModal shows the window, disables its owner, runs a message loop on the calling thread until
// the window is gone and returns the code that its Close was given (0 when it went otherwise).
// All of it runs on the thread that created the window.
#pragma once

#include <functional>
#include <vector>

#include "duilib/uibuilder.h"
#include "duilib/uimanager.h"

namespace DuiLib {

class CWindowWnd {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const;
  operator HWND() const;

  HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc,
              void* hMenu = nullptr);
  HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x = CW_USEDEFAULT,
              int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, void* hMenu = nullptr);
  HWND CreateDuiWindow(HWND hwndParent, LPCTSTR pstrWindowName, DWORD dwStyle = 0, DWORD dwExStyle = 0);

  void ShowWindow(bool bShow = true, bool bTakeFocus = true);
  UINT ShowModal();
  void Close(UINT nRet = IDOK);
  void CenterWindow();
  void ResizeClient(int cx = -1, int cy = -1);
  LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

  // Destroys the window now (no WM_CLOSE): owned windows, WM_DESTROY, WM_NCDESTROY,
  // OnFinalMessage.
  static void DestroyUIWindow(HWND hwnd);

 protected:
  virtual LPCTSTR GetWindowClassName() const = 0;
  virtual LPCTSTR GetSuperClassName() const;
  virtual UINT GetClassStyle() const;
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual void OnFinalMessage(HWND hWnd);

  HWND m_hWnd = nullptr;
  UINT m_nCloseCode = 0;

 private:
  LRESULT WindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  friend struct WindowAccess;
};

// ---- notification maps ----
class CNotifyPump;
struct DUI_MSGMAP_ENTRY {
  CDuiString sMsgType;
  CDuiString sCtrlName;
  void (*pfn)(CNotifyPump*, TNotifyUI&);
};
struct DUI_MSGMAP {
  const DUI_MSGMAP* pBaseMap;
  std::vector<DUI_MSGMAP_ENTRY> entries;
};

// Runs a notification through the map of the most derived class first, then the maps of its
// bases; the first entry whose type matches (and whose control name matches, when it has one)
// handles it. Returns whether one did.
class CNotifyPump {
 public:
  virtual ~CNotifyPump() = default;
  bool AddVirtualWnd(CDuiString strName, CNotifyPump* object);
  bool RemoveVirtualWnd(CDuiString strName);
  bool NotifyPump(TNotifyUI& msg);
  static const DUI_MSGMAP& GetThisMessageMap();

 protected:
  virtual const DUI_MSGMAP* GetMessageMap() const;

 private:
  std::map<CDuiString, CNotifyPump*> m_VirtualWndMap;
};

#define DUI_DECLARE_MESSAGE_MAP()                                \
 public:                                                         \
  static const ::DuiLib::DUI_MSGMAP& GetThisMessageMap();        \
                                                                 \
 protected:                                                      \
  const ::DuiLib::DUI_MSGMAP* GetMessageMap() const override;

#define DUI_BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const ::DuiLib::DUI_MSGMAP* theClass::GetMessageMap() const { return &GetThisMessageMap(); } \
  const ::DuiLib::DUI_MSGMAP& theClass::GetThisMessageMap() {                           \
    using ThisClass = theClass;                                                         \
    static const ::DuiLib::DUI_MSGMAP map{&baseClass::GetThisMessageMap(), {

#define DUI_ON_MSGTYPE(msgtype, memberFxn)                                                       \
  ::DuiLib::DUI_MSGMAP_ENTRY{msgtype, L"", [](::DuiLib::CNotifyPump* p, ::DuiLib::TNotifyUI& m) { \
                               static_cast<ThisClass*>(p)->memberFxn(m);                         \
                             }},

#define DUI_ON_MSGTYPE_CTRNAME(msgtype, ctrname, memberFxn)                                           \
  ::DuiLib::DUI_MSGMAP_ENTRY{msgtype, ctrname, [](::DuiLib::CNotifyPump* p, ::DuiLib::TNotifyUI& m) { \
                               static_cast<ThisClass*>(p)->memberFxn(m);                              \
                             }},

#define DUI_ON_CLICK_CTRNAME(ctrname, memberFxn) DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_CLICK, ctrname, memberFxn)
#define DUI_ON_SELECTCHANGED_CTRNAME(ctrname, memberFxn) \
  DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_SELECTCHANGED, ctrname, memberFxn)

#define DUI_END_MESSAGE_MAP() \
  }                           \
  }                           \
  ;                           \
  return map;                 \
  }

enum UILIB_RESOURCETYPE {
  UILIB_FILE = 1,
  UILIB_ZIP,
  UILIB_RESOURCE,
  UILIB_ZIPRESOURCE,
};

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override;

  virtual void InitWindow() {}
  void OnFinalMessage(HWND hWnd) override;
  void Notify(TNotifyUI& msg) override;
  CPaintManagerUI& GetPaintManager() { return m_PaintManager; }
  // The message of the last skin that could not be built (empty when it was built).
  CDuiString GetSkinError() const { return m_sSkinError; }

  DUI_DECLARE_MESSAGE_MAP()
  virtual void OnClick(TNotifyUI& msg);

 protected:
  virtual CDuiString GetSkinFolder() = 0;
  virtual CDuiString GetSkinFile() = 0;
  LPCTSTR GetWindowClassName() const override = 0;
  virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);
  virtual UILIB_RESOURCETYPE GetResourceType() const;
  virtual LPCTSTR GetResourceID() const;
  virtual CDuiString GetZIPFileName() const;

  CControlUI* CreateControl(LPCTSTR pstrClass) override;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnMouseHover(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  // Return does nothing; Escape asks a top-level window to close (RequestClose); child windows
  // ignore both. Called by HandleMessage for WM_KEYDOWN after OnKeyDown and
  // HandleCustomMessage left the key alone; a TRUE result ends the key there.
  // Asks the window to close the way its user would: a "click" from its visible, enabled
  // "closebtn" when the skin has one (so the window's own click handling, with any question it
  // asks, decides), else Close (IDCANCEL). Escape and a close from the window system come here.
  virtual void RequestClose();

  CPaintManagerUI m_PaintManager;
  CDuiString m_sSkinError;
};

}  // namespace DuiLib
