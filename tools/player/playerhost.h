// The window that holds the video player (see CScreenModeHost). Used by kc_player and by the
// player's window tests.
#pragma once

#include "../host/screenmodehost.h"
#include "kavricamera/player/videoplayerwnd.h"

class CPlayerHost : public CScreenModeHost<VideoPlayerWnd> {
 public:
  VideoPlayerWnd& player = hosted;

  CPlayerHost()
      : CScreenModeHost(L"KcPlayerHost", L"KavriCamera Player", L"CVideoPlayerWnd",
                        {WM_PLAYER_FULL_SCREEN, WM_PLAYER_NORMAL_SCREEN, WM_PLAYER_OPEN_MINI}) {}
};
