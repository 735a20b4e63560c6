// An option that tells its window about a double click.
//
// Skins name it "OptionEx"; the main window's builder callback makes it, and the date-grouped
// file views make their tiles from it. A double click sends "dbclickoption" through the paint
// manager, synchronously, before the event goes on to the button handling underneath (so the
// option's clicks and selection behave as the library's option does). UI thread only.
#pragma once

#include "duilib/uicommon.h"

class COptionUIEx : public DuiLib::COptionUI {
 public:
  COptionUIEx();
  ~COptionUIEx() override;
  void DoEvent(DuiLib::TEventUI& event) override;
};
