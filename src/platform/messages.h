// Window handles and posted messages.
//
// A window handle names a message target owned by the thread that created it; messages posted
// to it from any thread land in that thread's queue, in posting order, and are handled when the
// owner pumps (GetMessageW / PeekMessageW + DispatchMessageW). Handles are never reused, so a
// handle kept after DestroyWindow is simply not a window any more: posting to it returns FALSE.
//
// Payloads that own memory travel with a release function (PostMessageOwned). The release runs
// exactly once: after the message has been dispatched, or when it is dropped undelivered
// (window destroyed, queue gone).
#pragma once

#include <functional>

#include "platform/sync.h"
#include "platform/wintypes.h"

struct HWND__;
using HWND = HWND__*;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
};

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
using PayloadRelease = void (*)(UINT message, WPARAM wParam, LPARAM lParam);

// Creates a window handle owned by the calling thread; proc handles its dispatched and sent
// messages (it may be empty and set later with SetWindowProc).
HWND CreateWindowHandle(WindowProc proc = {});
BOOL SetWindowProc(HWND hwnd, WindowProc proc);
// Forgets the handle; its undelivered messages are dropped (their payloads released).
// Sends nothing: the window library sends WM_DESTROY itself before calling this.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// Queues a message for the window's owner thread. FALSE (ERROR_INVALID_WINDOW_HANDLE) when the
// handle is not a window; then nothing is queued and, for PostMessageOwned, release has run.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageOwned(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, PayloadRelease release);
#define PostMessage PostMessageW

// Calls the window procedure and returns its result: directly on the owner thread; from another
// thread the call is queued ahead of posted messages and the caller waits until the owner handles
// it. Returns 0 when the handle is not a window.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
#define SendMessage SendMessageW

// The calling thread's queue. A filter window of nullptr takes messages of every window the thread
// owns; min = max = 0 takes every message. GetMessageW blocks and returns FALSE for WM_QUIT.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlag);
// Waits up to the timeout for a message to arrive in the calling thread's queue.
BOOL WaitMessageTimeout(DWORD milliseconds);
LRESULT DispatchMessageW(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);
void PostQuitMessage(int exitCode);
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define DispatchMessage DispatchMessageW

// Also handles the calling thread's sent messages while waiting, like a pumping wait.
// Returns WAIT_OBJECT_0 + i for object i, WAIT_OBJECT_0 + count when a posted message arrived
// (only when wakeOnMessage), or WAIT_TIMEOUT.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                BOOL wakeOnMessage);
