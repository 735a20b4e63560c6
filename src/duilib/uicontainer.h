// Containers and layouts.
//
// A container owns its items: removing an item destroys it (unless auto-destroy is off or the
// caller asks not to); when the container has a paint manager the destruction is delayed until
// the current message has been handled, so a handler may remove the very control that sent its
// notification.
//
// Layout rules (all in pixels, the container's inset taken off first):
// - vertical: items top to bottom; an item's height is its fixed height, else its estimated
//   height, else it stretches: the height left after the fixed items, their padding and the child
//   padding between items is shared equally by the stretching items (the last one takes the
//   remainder). Its width is its fixed width, else the available width less its left and right
//   padding; it sits at the left edge plus its left padding. Each item's top padding comes before
//   it and its bottom padding after it. Minimum and maximum sizes clamp both.
// - horizontal: the same with the axes swapped.
// - tab: every item fills the whole area (less its padding); only the selected item is visible.
// - tile: items in cells of the item size, left to right in the given number of columns (or as
//   many columns as fit when it is 0), child padding between columns and the vertical child
//   padding between rows; an item with a fixed size keeps it inside its cell.
// - floating items are placed by their "pos" relative to the container's top-left corner.
#pragma once

#include <vector>

#include "duilib/uicontrol.h"

namespace DuiLib {

class IContainerUI {
 public:
  virtual ~IContainerUI() = default;
  virtual CControlUI* GetItemAt(int index) const = 0;
  virtual int GetItemIndex(CControlUI* control) const = 0;
  virtual bool SetItemIndex(CControlUI* control, int index) = 0;
  virtual int GetCount() const = 0;
  virtual bool Add(CControlUI* control) = 0;
  virtual bool AddAt(CControlUI* control, int index) = 0;
  virtual bool Remove(CControlUI* control, bool doNotDestroy = false) = 0;
  virtual bool RemoveAt(int index, bool doNotDestroy = false) = 0;
  virtual void RemoveAll() = 0;
};

class CContainerUI : public CControlUI, public IContainerUI {
 public:
  CContainerUI();
  ~CContainerUI() override;

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;

  CControlUI* GetItemAt(int index) const override;
  int GetItemIndex(CControlUI* control) const override;
  bool SetItemIndex(CControlUI* control, int index) override;
  int GetCount() const override;
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control, bool doNotDestroy = false) override;
  bool RemoveAt(int index, bool doNotDestroy = false) override;
  void RemoveAll() override;

  void DoEvent(TEventUI& event) override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void SetMouseEnabled(bool enable = true) override;

  virtual RECT GetInset() const;
  virtual void SetInset(RECT rc);
  virtual int GetChildPadding() const;
  virtual void SetChildPadding(int padding);
  virtual int GetChildVPadding() const;
  virtual void SetChildVPadding(int padding);
  virtual bool IsAutoDestroy() const;
  virtual void SetAutoDestroy(bool autoDestroy);
  virtual bool IsDelayedDestroy() const;
  virtual void SetDelayedDestroy(bool delayed);
  virtual bool IsMouseChildEnabled() const;
  virtual void SetMouseChildEnabled(bool enable = true);
  virtual void EnableScrollBar(bool enableVertical = true, bool enableHorizontal = false);
  // Vertical scrolling (with "vscrollbar"): the items lie at their places moved up by the scroll
  // position; the range is how far the content reaches below the container. The wheel over any
  // item scrolls the nearest container that can move; the bar at the right edge (shown while
  // there is a range) is dragged or clicked above/below its thumb for a page.
  virtual SIZE GetScrollPos() const;
  virtual SIZE GetScrollRange() const;
  virtual void SetScrollPos(SIZE pos);
  void LineUp();
  void LineDown();
  void PageUp();
  void PageDown();
  void HomeUp();
  void EndDown();
  bool IsVerticalScrollBarShown() const { return m_bVBarShown; }
  static constexpr int kScrollBarWidth = 8;

  // The first control named name inside this container (depth first, this excluded).
  CControlUI* FindSubControl(LPCTSTR name);

  void SetPos(RECT rc, bool needInvalidate = true) override;
  void DoPaint(IRenderTarget& target, const RECT& paint) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) override;

 protected:
  // Lays the floating item out in the container's rectangle.
  void SetFloatPos(int index);
  RECT InsetRect() const;
  void DestroyItem(CControlUI* control);
  // After the items were laid out at their unscrolled places: works out the scroll range and
  // moves the items by the scroll position. True when the bar appeared or went (the caller lays
  // the items out once more, with the bar's width taken or given back).
  bool FinishScrollLayout();
  RECT ScrollBarRect() const;
  RECT ScrollThumbRect() const;

  std::vector<CControlUI*> m_items;
  RECT m_rcInset;
  int m_iChildPadding = 0;
  int m_iChildVPadding = 0;
  bool m_bAutoDestroy = true;
  bool m_bDelayedDestroy = true;
  bool m_bMouseChildEnabled = true;
  bool m_bVScroll = false;
  bool m_bHScroll = false;
  bool m_bVBarShown = false;
  int m_nScrollY = 0;
  int m_nScrollRange = 0;
  bool m_bThumbDrag = false;
  bool m_bThumbHot = false;
  int m_nDragFromY = 0;
  int m_nDragFromScroll = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

class CTabLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control, bool doNotDestroy = false) override;
  void RemoveAll() override;
  int GetCurSel() const;
  // Shows item index and hides the others; "tabselect" (wParam new, lParam old) when triggered.
  virtual bool SelectItem(int index, bool triggerEvent = true);
  virtual bool SelectItem(CControlUI* control, bool triggerEvent = true);
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;

 protected:
  int m_iCurSel = -1;
};

class CTileLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  SIZE GetItemSize() const;
  void SetItemSize(SIZE size);
  int GetColumns() const;
  void SetColumns(int columns);
  int GetFixedColumns() const { return GetColumns(); }
  void SetFixedColumns(int columns) { SetColumns(columns); }
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;

 protected:
  void LayoutTiles();
  SIZE m_szItem;
  int m_nColumns = 0;
};

}  // namespace DuiLib
