// The window messages of the image viewer family.
#pragma once

#include "kavricamera/player/playermessages.h"
#include "platform/wintypes.h"

constexpr UINT WM_IMAGE_OPEN_MINI = WM_USER + 61;
constexpr UINT WM_IMAGE_FULL_SCREEN = WM_USER + 62;
constexpr UINT WM_IMAGE_NORMAL_SCREEN = WM_USER + 63;
constexpr UINT WM_IMAGE_PLAY_PAUSE = WM_USER + 65;
constexpr UINT WM_IMAGE_PREVIOUS = WM_USER + 66;
constexpr UINT WM_IMAGE_NEXT = WM_USER + 67;
constexpr UINT WM_IMAGE_SET_VIEW_MODE = WM_USER + 68;   // wParam: PanoViewMode
constexpr UINT WM_IMAGE_FOLDER_SCANNED = WM_USER + 69;
// The image window's own: a folder scan finished (wParam: the scan's number).
constexpr UINT WM_IMAGE_SCAN_DONE = WM_USER + 70;
// WM_PLAYER_SHOW_PRE_BUTTON and WM_PLAYER_SHOW_NEXT_BUTTON are the video player's, with the same meaning.
