// Lists: a vertical list of rows (list items), with single and multiple selection.
//
// A row is a container (CListContainerElementUI) whose controls repeat the names of the other
// rows; find them with CPaintManagerUI::FindSubControlByName (row, name). Clicking a row selects
// it alone ("itemselect"); Select (true, true, true) adds a row to the selection; a double click
// activates it ("itemactivate").
#pragma once

#include "duilib/uicommon.h"
#include "duilib/uicontainer.h"

namespace DuiLib {

struct TListInfoUI {
  int nFont = -1;
  UINT uTextStyle = DT_VCENTER | DT_SINGLELINE;
  RECT rcTextPadding;
  DWORD dwTextColor = 0xFF000000;
  DWORD dwBkColor = 0;
  DWORD dwSelectedTextColor = 0xFF000000;
  DWORD dwSelectedBkColor = 0;
  DWORD dwHotTextColor = 0xFF000000;
  DWORD dwHotBkColor = 0;
  DWORD dwDisabledTextColor = 0xFFCCCCCC;
  DWORD dwDisabledBkColor = 0;
  bool bShowHtml = false;
  bool bMultiSelect = false;
};

class IListItemUI;

class IListOwnerUI {
 public:
  virtual ~IListOwnerUI() = default;
  virtual TListInfoUI* GetListInfo() = 0;
  virtual int GetCurSel() const = 0;
  virtual bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) = 0;
  // Adds (select) or removes a row from the selection without touching the others.
  virtual bool SelectMultiItem(int index, bool select, bool triggerEvent = true) = 0;
  virtual void DoEvent(TEventUI& event) = 0;
};

class IListItemUI {
 public:
  virtual ~IListItemUI() = default;
  virtual int GetIndex() const = 0;
  virtual void SetIndex(int index) = 0;
  virtual IListOwnerUI* GetOwner() = 0;
  virtual void SetOwner(CControlUI* owner) = 0;
  virtual bool IsSelected() const = 0;
  // select; triggerEvent sends "itemselect"; addToSelection keeps the other selected rows.
  virtual bool Select(bool select = true, bool triggerEvent = true, bool addToSelection = false) = 0;
  virtual bool IsExpanded() const = 0;
  virtual bool Expand(bool expand = true) = 0;
  virtual void DrawItemText(IRenderTarget& target, const RECT& item) = 0;
};

class CListHeaderUI : public CHorizontalLayoutUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
};

class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
 public:
  CListUI();
  ~CListUI() override;
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  UINT GetControlFlags() const override;

  CListHeaderUI* GetHeader() const;
  TListInfoUI* GetListInfo() override;
  int GetCurSel() const override;
  bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) override;
  bool SelectMultiItem(int index, bool select, bool triggerEvent = true) override;
  void SetMultiSelect(bool multi);
  bool IsMultiSelect() const;
  std::vector<int> GetSelectedItems() const;
  void UnSelectAllItems();

  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control, bool doNotDestroy = false) override;
  bool RemoveAt(int index, bool doNotDestroy = false) override;
  void RemoveAll() override;
  bool SetItemIndex(CControlUI* control, int index) override;

  void SetPos(RECT rc, bool needInvalidate = true) override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;

  void SetItemFont(int index) { m_ListInfo.nFont = index; }
  void SetItemTextColor(DWORD c) { m_ListInfo.dwTextColor = c; }
  void SetItemTextPadding(RECT rc) { m_ListInfo.rcTextPadding = rc; }

 protected:
  void Reindex(int from = 0);  // from that row on
  CListHeaderUI* m_pHeader = nullptr;
  TListInfoUI m_ListInfo;
  int m_iCurSel = -1;
};

class CListContainerElementUI : public CContainerUI, public IListItemUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  UINT GetControlFlags() const override;

  int GetIndex() const override;
  void SetIndex(int index) override;
  IListOwnerUI* GetOwner() override;
  void SetOwner(CControlUI* owner) override;
  void SetVisible(bool visible = true) override;
  void SetEnabled(bool enable = true) override;
  bool IsSelected() const override;
  bool Select(bool select = true, bool triggerEvent = true, bool addToSelection = false) override;
  bool IsExpanded() const override;
  bool Expand(bool expand = true) override;
  bool IsHot() const { return (m_uButtonState & UISTATE_HOT) != 0; }
  UINT GetButtonState() const { return m_uButtonState; }
  void SetButtonState(UINT state) { m_uButtonState = state; }

  bool Activate() override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void DoPaint(IRenderTarget& target, const RECT& paint) override;
  void DrawItemText(IRenderTarget& target, const RECT& item) override;
  virtual void DrawItemBk(IRenderTarget& target, const RECT& item);

  // Used by the owner list to mark the selection without notifying.
  void SetSelectedState(bool selected) { m_bSelected = selected; }

 protected:
  int m_iIndex = -1;
  bool m_bSelected = false;
  UINT m_uButtonState = 0;
  IListOwnerUI* m_pOwner = nullptr;
  CControlUI* m_pOwnerControl = nullptr;
};

}  // namespace DuiLib
