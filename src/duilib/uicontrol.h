// Controls: the base class of every element of a skin.
//
// A control belongs to at most one paint manager (its window) and one parent container; it is
// laid out by its parent (SetPos) and receives input as TEventUI from the paint manager. Controls
// live on the UI thread only. The parent container owns its children (see CContainerUI).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "duilib/uibackend.h"
#include "duilib/uitypes.h"

namespace DuiLib {

class CControlUI;
class CPaintManagerUI;

// Events of the library delivered to CControlUI::DoEvent (numbering fixed).
enum EVENTTYPE_UI {
  // The double-underscore entries surround the key and mouse groups, so a range test such as
  // UIEVENT__KEYBEGIN < t < UIEVENT__KEYEND picks out the key events.
  UIEVENT__FIRST = 1,
  UIEVENT__KEYBEGIN,
  UIEVENT_KEYDOWN,
  UIEVENT_KEYUP,
  UIEVENT_CHAR,
  UIEVENT_SYSKEY,
  UIEVENT__KEYEND,
  UIEVENT__MOUSEBEGIN,
  UIEVENT_MOUSEMOVE,
  UIEVENT_MOUSELEAVE,   // 10
  UIEVENT_MOUSEENTER,   // 11
  UIEVENT_MOUSEHOVER,   // 12
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_RBUTTONDOWN,
  UIEVENT_DBLCLICK,     // 16
  UIEVENT_CONTEXTMENU,
  UIEVENT_SCROLLWHEEL,
  UIEVENT__MOUSEEND,
  UIEVENT_KILLFOCUS,
  UIEVENT_SETFOCUS,
  UIEVENT_WINDOWSIZE,
  UIEVENT_SETCURSOR,
  UIEVENT_TIMER,
  UIEVENT_NOTIFY,
  UIEVENT_COMMAND,
  UIEVENT__LAST,
};

// DoEvent reads Type, and for a timer it forwards wParam and lParam into the notification it
// sends.
struct TEventUI {
  int Type = 0;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse;
  TCHAR chKey = 0;
  WORD wKeyState = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Notification types.
#define DUI_MSGTYPE_WINDOWINIT (_T("windowinit"))
#define DUI_MSGTYPE_CLICK (_T("click"))
#define DUI_MSGTYPE_SELECTCHANGED (_T("selectchanged"))
#define DUI_MSGTYPE_ITEMSELECT (_T("itemselect"))
#define DUI_MSGTYPE_ITEMCLICK (_T("itemclick"))
#define DUI_MSGTYPE_ITEMACTIVATE (_T("itemactivate"))
#define DUI_MSGTYPE_TEXTCHANGED (_T("textchanged"))
#define DUI_MSGTYPE_RETURN (_T("return"))
#define DUI_MSGTYPE_VALUECHANGED (_T("valuechanged"))
#define DUI_MSGTYPE_TABSELECT (_T("tabselect"))
#define DUI_MSGTYPE_SETFOCUS (_T("setfocus"))
#define DUI_MSGTYPE_KILLFOCUS (_T("killfocus"))
#define DUI_MSGTYPE_TIMER (_T("timer"))
#define DUI_MSGTYPE_MENU (_T("menu"))
#define DUI_MSGTYPE_DBCLICK (_T("dbclick"))

// A notification: what happened (sType) to which control (pSender).
struct TNotifyUI {
  // Holds one of the DUI_MSGTYPE_ strings, such as the DUI_MSGTYPE_TIMER passed by
  // CControlUI::DoEvent.
  CDuiString sType;
  CDuiString sVirtualWnd;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Handlers of a control's OnNotify / OnEvent: called with a TNotifyUI* (OnNotify) or a
// TEventUI* (OnEvent); a false result from an OnEvent handler stops the event.
using CDelegate = std::function<bool(void*)>;
// An ordered list of handlers run by operator(). Testing it as a bool tells whether any handler is
// registered. The class offers no way to remove a handler.
class CEventSource {
 public:
  // Appends to the list, so a handler added twice runs twice.
  CEventSource& operator+=(CDelegate d) {
    m_delegates.push_back(std::move(d));
    return *this;
  }
  explicit operator bool() const { return !m_delegates.empty(); }
  bool operator()(void* param);

 private:
  std::vector<CDelegate> m_delegates;
};
// Captures the object by raw pointer, so the object must outlive every copy of the delegate.
template <class O, class T>
CDelegate MakeDelegate(O* object, bool (T::*fn)(void*)) {
  return [object, fn](void* p) { return (object->*fn)(p); };
}
inline CDelegate MakeDelegate(bool (*fn)(void*)) { return fn; }

// Control flags for FindControl.
constexpr UINT UIFIND_ALL = 0x00000000;
// These are bit flags and can be combined: UIFIND_VISIBLE | UIFIND_HITTEST gives 0x5, and
// UIFIND_ALL, being zero, applies no filter.
constexpr UINT UIFIND_VISIBLE = 0x00000001;
constexpr UINT UIFIND_ENABLED = 0x00000002;
constexpr UINT UIFIND_HITTEST = 0x00000004;
// CControlUI::FindControl reads neither UIFIND_TOP_FIRST nor UIFIND_ME_FIRST.
constexpr UINT UIFIND_TOP_FIRST = 0x00000008;
constexpr UINT UIFIND_ME_FIRST = 0x80000000;
// The UIFLAG_ values are a separate set returned by GetControlFlags, which gives 0 in the base
// control; their bit values overlap the UIFIND_ ones.
constexpr UINT UIFLAG_TABSTOP = 0x00000001;
constexpr UINT UIFLAG_SETCURSOR = 0x00000002;
constexpr UINT UIFLAG_WANTRETURN = 0x00000004;

using FINDCONTROLPROC = CControlUI* (*)(CControlUI*, LPVOID);

// Keeps its own geometry, state and appearance, and leaves placement to its parent. Setters mark
// either a repaint or a relayout, and the parent later places the control through SetPos. Copying
// is deleted.
class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual CDuiString GetName() const;
  virtual void SetName(LPCTSTR name);
  virtual LPCTSTR GetClass() const;
  virtual LPVOID GetInterface(LPCTSTR name);
  virtual UINT GetControlFlags() const;

  virtual bool Activate();
  virtual CPaintManagerUI* GetManager() const;
  // Init runs only when init is true and a parent is also given.
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
  virtual CControlUI* GetParent() const;

  // Text, tool tip, user data.
  virtual CDuiString GetText() const;
  virtual void SetText(LPCTSTR text);
  virtual CDuiString GetToolTip() const;
  virtual void SetToolTip(LPCTSTR text);
  virtual CDuiString GetUserData();
  virtual void SetUserData(LPCTSTR text);
  virtual UINT_PTR GetTag() const;
  virtual void SetTag(UINT_PTR tag);

  // Colours (ARGB) and images (an image description: a file name relative to the skin folder, or
  // "file='...' source='l,t,r,b' dest='l,t,r,b' fade='n'").
  DWORD GetBkColor() const { return m_dwBackColor; }
  void SetBkColor(DWORD color);
  DWORD GetBorderColor() const { return m_dwBorderColor; }
  void SetBorderColor(DWORD color);
  int GetBorderSize() const { return m_nBorderSize; }
  void SetBorderSize(int size);
  SIZE GetBorderRound() const { return m_cxyBorderRound; }
  void SetBorderRound(SIZE cxy);
  LPCTSTR GetBkImage() const { return m_sBkImage.c_str(); }
  void SetBkImage(LPCTSTR image);
  LPCTSTR GetForeImage() const { return m_sForeImage.c_str(); }
  virtual void SetForeImage(LPCTSTR image);

  // Position and size.
  virtual const RECT& GetPos() const;
  // Passing needInvalidate as false stores the position without asking for a repaint.
  virtual void SetPos(RECT rc, bool needInvalidate = true);
  virtual int GetWidth() const;
  virtual int GetHeight() const;
  virtual int GetX() const;
  virtual int GetY() const;
  virtual RECT GetPadding() const;
  virtual void SetPadding(RECT rc);
  virtual SIZE GetFixedXY() const;
  virtual void SetFixedXY(SIZE xy);
  virtual int GetFixedWidth() const;
  virtual void SetFixedWidth(int cx);
  virtual int GetFixedHeight() const;
  virtual void SetFixedHeight(int cy);
  virtual int GetMinWidth() const;
  virtual void SetMinWidth(int cx);
  virtual int GetMaxWidth() const;
  virtual void SetMaxWidth(int cx);
  virtual int GetMinHeight() const;
  virtual void SetMinHeight(int cy);
  virtual int GetMaxHeight() const;
  virtual void SetMaxHeight(int cy);
  virtual bool IsFloat() const;
  virtual void SetFloat(bool floating = true);

  // State.
  virtual bool IsVisible() const;
  virtual void SetVisible(bool visible = true);
  virtual void SetInternVisible(bool visible = true);
  virtual bool IsEnabled() const;
  virtual void SetEnabled(bool enable = true);
  virtual bool IsMouseEnabled() const;
  virtual void SetMouseEnabled(bool enable = true);
  virtual bool IsFocused() const;
  virtual void SetFocus();

  virtual CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags);

  // Invalidate repaints in place, NeedUpdate marks this control for relayout, and NeedParentUpdate
  // marks the parent, because a change of size can move siblings.
  void Invalidate();
  bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
  void NeedUpdate();
  void NeedParentUpdate();

  virtual void Init();
  virtual void DoInit();
  // Event is the entry point and runs the OnEvent handlers first. DoEvent is the override point,
  // and it is also what a parent receives when a child passes an event up.
  virtual void Event(TEventUI& event);
  virtual void DoEvent(TEventUI& event);

  virtual void SetAttribute(LPCTSTR name, LPCTSTR value);
  // Each name="value" pair is applied in turn through SetAttribute.
  CControlUI* ApplyAttributeList(LPCTSTR list);

  virtual SIZE EstimateSize(SIZE available);
  virtual void DoPaint(IRenderTarget& target, const RECT& paint);
  virtual void PaintBkColor(IRenderTarget& target);
  virtual void PaintBkImage(IRenderTarget& target);
  virtual void PaintStatusImage(IRenderTarget& target);
  virtual void PaintText(IRenderTarget& target);
  virtual void PaintBorder(IRenderTarget& target);
  bool DrawImage(IRenderTarget& target, const CDuiString& image);

  // OnInit runs after DoInit, OnDestroy from the destructor, and OnEvent before DoEvent with the
  // power to stop it. CControlUI itself never calls OnNotify.
  CEventSource OnInit;
  CEventSource OnDestroy;
  CEventSource OnEvent;
  CEventSource OnNotify;

 protected:
  CPaintManagerUI* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  CDuiString m_sName;
  CDuiString m_sText;
  CDuiString m_sToolTip;
  CDuiString m_sUserData;
  UINT_PTR m_pTag = 0;
  // Stays true until the first SetPos, so a new control starts out needing layout.
  bool m_bUpdateNeeded = true;
  bool m_bVisible = true;
  // IsVisible is true only when both this flag and m_bVisible are true.
  bool m_bInternVisible = true;
  bool m_bEnabled = true;
  bool m_bMouseEnabled = true;
  bool m_bFocused = false;
  bool m_bFloat = false;
  // Holds the position last given to SetPos, which clamps it so that right >= left and bottom >=
  // top.
  RECT m_rcItem;
  RECT m_rcPadding;
  // The offset set by the pos attribute or by SetFixedXY.
  SIZE m_cXY;
  // A 0 component means that dimension is not fixed. SetText asks for relayout in that case.
  SIZE m_cxyFixed;
  SIZE m_cxyMin;
  SIZE m_cxyMax{9999, 9999};
  // 0 means no background fill is painted.
  DWORD m_dwBackColor = 0;
  DWORD m_dwBorderColor = 0;
  // A border is painted only when this is positive and the border colour is non-zero.
  int m_nBorderSize = 0;
  SIZE m_cxyBorderRound;
  CDuiString m_sBkImage;
  CDuiString m_sForeImage;
};

// Attribute value parsers shared by the controls and the builder.
DWORD ParseColor(LPCTSTR value);
RECT ParseRect(LPCTSTR value);
SIZE ParseSize(LPCTSTR value);
bool ParseBool(LPCTSTR value);
int ParseInt(LPCTSTR value);

}  // namespace DuiLib
