/*
 * Sends "mouseenter" and "mouseleave" notifications when the pointer crosses the button, and
 * traces hovering. Base button handling runs afterwards for every event.
 */
#include "kavricamera/uiex/buttonex.h"

#include "duilib/uimanager.h"

using namespace DuiLib;

CButtonEx::CButtonEx() = default;
CButtonEx::~CButtonEx() = default;

void CButtonEx::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_MOUSEENTER) {
    DUI__Trace(L"★★★ UIEVENT_MOUSEENTER.......................");
    // Skipped while the button has no paint manager, so events before attachment notify nobody.
    if (m_pManager) m_pManager->SendNotify(this, L"mouseenter", 0, 0, false, true);
  } else if (event.Type == UIEVENT_MOUSEHOVER) {
    DUI__Trace(L"★★★ UIEVENT_MOUSEHOVER.......................");
  } else if (event.Type == UIEVENT_MOUSELEAVE) {
    DUI__Trace(L"★★★ UIEVENT_MOUSELEAVE.......................");
    if (m_pManager) m_pManager->SendNotify(this, L"mouseleave", 0, 0, false, true);
  }
  CButtonUI::DoEvent(event);
}
