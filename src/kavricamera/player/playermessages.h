// Window messages of the video player's windows, all posted with PostMessageW.
#pragma once

#include "platform/wintypes.h"

constexpr UINT WM_MEDIA_PLAYING = WM_USER + 11;           // engine -> panel, wParam engine
constexpr UINT WM_MEDIA_POSITION_CHANGED = WM_USER + 12;  // engine -> panel, wParam engine
constexpr UINT WM_MEDIA_END_REACHED = WM_USER + 13;       // engine -> media window, wParam engine
// media window -> panel: the file stopped at its end; wParam its length in ms, lParam 1 when it
// could not be played (no picture).
constexpr UINT WM_MEDIA_STOPPED = WM_USER + 14;
constexpr UINT WM_MEDIA_SET_POSITION = WM_USER + 20;      // panel -> media window, wParam permille
constexpr UINT WM_MEDIA_PAUSE = WM_USER + 21;             // panel -> media window
constexpr UINT WM_MEDIA_PLAY = WM_USER + 22;              // panel -> media window
constexpr UINT WM_PLAYER_OPEN_MINI = WM_USER + 23;        // panel -> the player's parent
constexpr UINT WM_PLAYER_FULL_SCREEN = WM_USER + 24;      // panel -> the player's parent
constexpr UINT WM_PLAYER_NORMAL_SCREEN = WM_USER + 26;    // panel -> the player's parent
constexpr UINT WM_PANEL_HIDE_VOLUME = WM_USER + 30;       // -> panel: hide the volume pop-up
constexpr UINT WM_MEDIA_SET_VOLUME = WM_USER + 31;        // volume pop-up -> panel -> media window
constexpr UINT WM_MEDIA_SET_VIEW_MODE = WM_USER + 32;     // panel -> media window, wParam PanoViewMode
constexpr UINT WM_PLAYER_SHOW_PRE_BUTTON = WM_USER + 33;  // media window -> player window
constexpr UINT WM_PLAYER_SHOW_NEXT_BUTTON = WM_USER + 34; // media window -> player window
constexpr UINT WM_PLAYER_PREVIOUS_FILE = WM_USER + 36;    // previous button -> player window
constexpr UINT WM_PLAYER_NEXT_FILE = WM_USER + 37;        // next button -> player window
