// Pop-up menus for the window library: a menu window built from a skin whose items are list
// items, cascading sub-menus, check states kept in the caller's map, WM_MENU_ITEM_CLICK to the
// caller when a leaf item is clicked, and one process-wide observer through which the open menus
// close each other.
//
// Who owns what: a CMenuWnd deletes itself when its window is gone (OnFinalMessage); nothing else
// deletes one. A caller that keeps a CMenuWnd pointer must not use it once the menu has closed:
// it learns of that through the observer (CMenuClosedWatch below, or its own receiver that
// answers kMenuCodeClosed), never by touching the menu. The check map belongs to the caller and
// must outlive every menu opened with it. Everything runs on the UI thread.
//
// WM_MENU_ITEM_CLICK (WM_USER + 121): posted to the paint window of the observer's main paint
// manager when a leaf item is clicked. wParam points to a CDuiString with the item's name; the
// library frees it after the message has been handled (or when it cannot be delivered), so the
// receiver reads it and never deletes it. lParam is the item's check state after the click (0/1).
#pragma once

#include <functional>
#include <map>

#include "duilib/duilib.h"
#include "kavricamera/uiex/observerimpl.h"

namespace DuiLib {

constexpr UINT WM_MENU_ITEM_CLICK = WM_USER + 121;

// Broadcast codes.
constexpr int kMenuCodeCloseAll = 1;        // close every open menu
constexpr int kMenuCodeCloseChildren = 2;   // close the menus that have the window among their ancestors
constexpr int kMenuCodeClosed = 3;          // a menu window is gone (window = its handle); sent by the menu

struct ContextMenuParam {
  int code = 0;
  HWND window = nullptr;
};

// Item names compare without regard to case.
struct CMenuCheckNameLess {
  bool operator()(const CDuiString& a, const CDuiString& b) const;
};
using CMenuCheckMap = std::map<CDuiString, bool, CMenuCheckNameLess>;
using MenuReceiver = ReceiverImpl<int, ContextMenuParam>;

// The observer of the open menus, with the main paint manager (where clicks are posted) and the
// check map that the last root menu was given.
// Clicks are posted to the main paint manager's window by its handle, kept when the manager is set,
// so a click after that window has gone is dropped instead of reaching a destroyed manager.
class CMenuObserver : public ObserverImpl<int, ContextMenuParam> {
 public:
  void SetMainPaintManager(CPaintManagerUI* manager);
  // An owner that goes away (a play panel's destructor) clears the pointers it had set.
  void Forget(CPaintManagerUI* manager, CMenuCheckMap* checkMap);

  CPaintManagerUI* m_pMainPaintManager = nullptr;
  HWND m_hMainPaintWindow = nullptr;
  CMenuCheckMap* m_pCheckMap = nullptr;
};

// The one observer of the process.
CMenuObserver& GetMenuObserver();

class CMenuElementUI;
class CMenuUI;

class CMenuWnd : public CWindowWnd, public MenuReceiver {
 public:
  explicit CMenuWnd(HWND hParent = nullptr);

  // Creates and shows the menu. owner is the item whose sub-menu this is (null for a root menu,
  // which builds itself from skin). A non-null main paint manager or check map replaces the
  // observer's. flags is not used.
  void Init(CMenuElementUI* pOwner, STRINGorID xml, LPCTSTR pSkinType, int x, int y,
            CPaintManagerUI* pMainPaintManager = nullptr, CMenuCheckMap* pCheckMap = nullptr, DWORD flags = 0);

  int Receive(ContextMenuParam param) override;
  CPaintManagerUI& GetPaintManager() { return m_pm; }
  CMenuElementUI* GetOwnerElement() const { return m_pOwner; }

 protected:
  LPCTSTR GetWindowClassName() const override { return L"MenuWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override;

 private:
  class BuilderCallback;
  void PlaceSubMenu();
  bool IsMenuWindow(HWND hwnd) const;
  // Keyboard. A menu with a sub-menu open hands every key on to that sub-menu, so the keys act
  // in the innermost open menu, whichever menu window has the focus. There Up and Down move the
  // selection over the enabled items (round the ends), Right or Return on an item with sub-items
  // opens its sub-menu with the first item selected, Return on a leaf clicks it, and Left or
  // Escape in a sub-menu closes that sub-menu alone and gives the keyboard back to its parent
  // menu (Escape in a root menu closes it with its sub-menus).
  bool OnKey(UINT uMsg, WPARAM key, LPARAM lParam);
  // The list of this menu's items: a sub-menu's layout, a root menu's list from the skin.
  CMenuUI* ItemList();
  // The sub-menu open from one of this menu's items, or null.
  CMenuWnd* OpenSubMenu() const;
  void SelectNext(int direction);
  void GiveKeysToParent();

  HWND m_hParent = nullptr;
  POINT m_BasedPoint;
  STRINGorID m_xml;
  CDuiString m_sType;
  CPaintManagerUI m_pm;
  CMenuElementUI* m_pOwner = nullptr;
  CMenuUI* m_pLayout = nullptr;
};

class CMenuUI : public CListUI {
 public:
  CMenuUI();
  ~CMenuUI() override;
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  SIZE EstimateSize(SIZE available) override;

  int GetItemIndex(CControlUI* control) const override;
  bool SetItemIndex(CControlUI* control, int index) override;
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control, bool doNotDestroy = false) override;
};

class CMenuElementUI : public CListContainerElementUI {
  friend class CMenuWnd;

 public:
  CMenuElementUI();
  ~CMenuElementUI() override;
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  bool Activate() override;
  void DoEvent(TEventUI& event) override;
  SIZE EstimateSize(SIZE available) override;
  void DoPaint(IRenderTarget& target, const RECT& paint) override;
  void DrawItemText(IRenderTarget& target, const RECT& item) override;
  // The sub-items are laid out and hit in the sub-menu window, never in this item's menu.
  void SetPos(RECT rc, bool needInvalidate = true) override;
  CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) override;

  void CreateMenuWnd();
  bool GetChecked() const;
  void SetChecked(bool checked = true);
  bool IsCheckItem() const { return m_bCheckItem; }
  void SetCheckItem(bool checkItem = true) { m_bCheckItem = checkItem; }
  CMenuWnd* GetMenuWnd() const { return m_pWindow; }

 private:
  // Shows the child menu elements (they are the items of this item's sub-menu).
  bool ShowSubItems();
  void Click();

  CMenuWnd* m_pWindow = nullptr;
  bool m_bCheckItem = false;
};

class CMenuBuilderCallback : public IDialogBuilderCallback {
 public:
  CControlUI* CreateControl(LPCTSTR pstrClass) override;
};

// Calls back once for every menu window that closes while it is alive; its owner compares the
// handle with the one of the menu it opened and forgets that menu. Registers with the menu
// observer on construction and leaves it on destruction.
class CMenuClosedWatch : public MenuReceiver {
 public:
  explicit CMenuClosedWatch(std::function<void(HWND)> onClosed);
  ~CMenuClosedWatch() override;
  int Receive(ContextMenuParam param) override;

 private:
  std::function<void(HWND)> m_onClosed;
};

}  // namespace DuiLib
