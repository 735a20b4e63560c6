// Messages that the export pipeline posts to the main window from its worker threads.
#pragma once

#include <string>

#include "platform/messages.h"

// wParam: the export record's id (recordId); lParam: progress in ten-thousandths. The transcoder
// posts values below 10000; the export job posts 10000 once the output is complete under its
// final name.
constexpr UINT WM_EXPORT_PROGRESS = WM_USER + 7;

// A video export did not finish. lParam: a heap wide string (wchar_t*, made with new[]) with the
// text to show, "<source file name>TransCoding Failed"; it is released by the platform once the
// message has been handled or dropped (PostExportFailedNotice posts it that way). The main
// window's thread shows the message box, so the worker never blocks on it.
constexpr UINT WM_EXPORT_FAILED_NOTICE = WM_USER + 160;

// Posts WM_EXPORT_FAILED_NOTICE with a copy of text; false when the window is gone.
bool PostExportFailedNotice(HWND owner, int jobIndex, const std::wstring& text);

// An export job ended without output (a failed or stopped export, or a job that never ran).
// wParam: the record's id; lParam: a heap wide string (made with new[]) with the reason, released
// by the platform once the message has been handled or dropped. Exactly one of this and the
// closing 10000 progress reaches the window for every job.
constexpr UINT WM_EXPORT_JOB_FAILED = WM_USER + 161;

// The output went in under another name than the record's exportName (that name was taken).
// wParam: the record's id; lParam: a heap wide string with the name (no folder), released as
// above. Posted just before the closing 10000.
constexpr UINT WM_EXPORT_OUTPUT_NAME = WM_USER + 162;

// Posts message with a copy of text as its lParam; false when the window is gone.
bool PostExportText(HWND owner, UINT message, int recordId, const std::wstring& text);
