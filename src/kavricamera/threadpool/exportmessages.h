// Messages that the export pipeline posts to the main window from its worker threads.
#pragma once

#include <string>

#include "platform/messages.h"

// wParam: the job index; lParam: progress in ten-thousandths (10000 = done).
constexpr UINT WM_EXPORT_PROGRESS = WM_USER + 7;

// A video export did not finish. lParam: a heap wide string (wchar_t*, made with new[]) with the
// text to show, "<source file name>TransCoding Failed"; it is released by the platform once the
// message has been handled or dropped (PostExportFailedNotice posts it that way). The main
// window's thread shows the message box, so the worker never blocks on it.
constexpr UINT WM_EXPORT_FAILED_NOTICE = WM_USER + 160;

// Posts WM_EXPORT_FAILED_NOTICE with a copy of text; false when the window is gone.
bool PostExportFailedNotice(HWND owner, int jobIndex, const std::wstring& text);
