// The window library: include this for everything.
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
