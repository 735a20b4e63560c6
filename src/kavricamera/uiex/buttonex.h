// A button that tells its window when the mouse enters and leaves it.
//
// Skins name it "ButtonEx"; a window's builder callback makes it. On top of the button's own
// behaviour it sends, through its paint manager and synchronously (the window has seen the
// notification before the button's own handling of the event goes on):
//   mouse enters -> "mouseenter"      mouse leaves -> "mouseleave"
// Hovering only writes a trace line. UI thread only, like every control.
#pragma once

#include "duilib/uicommon.h"

class CButtonEx : public DuiLib::CButtonUI {
 public:
  CButtonEx();
  ~CButtonEx() override;
  void DoEvent(DuiLib::TEventUI& event) override;
};
