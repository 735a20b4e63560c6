#include "kavricamera/uiex/optionuiex.h"

#include "duilib/uimanager.h"

using namespace DuiLib;

COptionUIEx::COptionUIEx() = default;
COptionUIEx::~COptionUIEx() = default;

void COptionUIEx::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_DBLCLICK && m_pManager)
    m_pManager->SendNotify(this, L"dbclickoption", 0, 0, false, true);
  // The option adds nothing of its own to the events: the button's handling follows.
  CButtonUI::DoEvent(event);
}
