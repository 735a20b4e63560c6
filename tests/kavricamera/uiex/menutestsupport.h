// Shared by the menu tests.
#pragma once

#include <vector>

#include "kavricamera/uiex/uimenu.h"

namespace menutest {

// The menu windows open now, in the order they registered with the menu observer.
inline std::vector<DuiLib::CMenuWnd*> OpenMenus() {
  std::vector<DuiLib::CMenuWnd*> out;
  for (auto* r : DuiLib::GetMenuObserver().Receivers())
    if (auto* m = dynamic_cast<DuiLib::CMenuWnd*>(r)) out.push_back(m);
  return out;
}

}  // namespace menutest
