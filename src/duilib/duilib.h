// The window library: include this for everything.
//
//   winmgr.h       window handles' geometry, visibility, parents, focus, timers and the clock
//   uicontrol.h    CControlUI, events (TEventUI) and notifications (TNotifyUI)
//   uicommon.h     label, button, option, check box, edit, progress bar, slider
//   uicontainer.h  containers and the vertical, horizontal, tab and tile layouts
//   uilist.h       CListUI and its rows (CListContainerElementUI)
//   uimanager.h    CPaintManagerUI: one per window; layout, input, notifications, timers
//   uibuilder.h    CDialogBuilder: skins (XML) into control trees
//   uiwindow.h     CWindowWnd, WindowImplBase, notification maps
//   uidialogs.h    message boxes and file and folder choosers (one replaceable service)
//   uibackend.h    drawing and input backend (headless by default; SetUIBackend installs another)
//   uiautomation.h driving windows from tests
//
// Everything runs on the thread that created the window, except posting messages (any thread)
// and the queries of winmgr.h.
#pragma once

#include "duilib/uiautomation.h"
#include "duilib/uibackend.h"
#include "duilib/uibuilder.h"
#include "duilib/uicommon.h"
#include "duilib/uicontainer.h"
#include "duilib/uicontrol.h"
#include "duilib/uidialogs.h"
#include "duilib/uilist.h"
#include "duilib/uimanager.h"
#include "duilib/uitypes.h"
#include "duilib/uiwindow.h"
#include "duilib/winmgr.h"
