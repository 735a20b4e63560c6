// The whole video player in its host window under Xvfb, driven through xdotool at the places the
// controls show on the screen: play, pause, seek, volume, every view mode through the menu,
// previous/next through the folder's playlist, mini, full screen and back, the end of a file. Screenshots in x11-shots/ (player_window*.png).
#include <gtest/gtest.h>

#include "../../../tools/player/playerhost.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "synthrec.h"
#include "xsupport.h"

using namespace DuiLib;
using namespace xtest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

// Clicks the middle of a control where it shows on the screen, through the X server.
bool ClickOn(CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* c = pm.FindControl(name);
  if (!c || !c->IsVisible()) return false;
  const RECT r = ScreenRect(c);
  return ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

}  // namespace

TEST(PlayerWindow, ControlsPlaylistFullScreenAndEndOfFile) {
  ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
  CPaintManagerUI::SetResourcePath((kctest::BinaryDir() / "app" / "gui" / "KavriCameraRes_en").wstring().append(L"/").c_str());
  kctest::TempDir dir;
  for (auto [name, frames] : {std::pair{"a.mp4", 15}, std::pair{"b.mp4", 300}, std::pair{"c.mp4", 300}}) {
    synthrec::RecordingOptions o;
    o.width = 512;
    o.height = 256;
    o.frames = frames;
    ASSERT_TRUE(synthrec::WriteRecording((dir.path() / name).string(), o));
  }
  const std::wstring b = Utf8ToWide((dir.path() / "b.mp4").string());

  CPlayerHost host;
  ASSERT_TRUE(host.Open(0, 0, 1280, 720));
  VideoPlayerWnd& player = host.player;
  CPanoVideoPlayer* engine = player.Media().GetPlayer();
  engine->SetLibVlcOptions({"--aout=dummy", "--no-video-title-show", "--quiet", "--no-drop-late-frames", "--no-skip-frames"});
  engine->SetDiscardAudio(true);
  EXPECT_EQ(player.MediaStrip().bottom, 660);
  player.OpenFolder(b);
  player.OpenFile(b.c_str());
  ASSERT_TRUE(::IsWindowVisible(player.Media().GetHWND()));
  EXPECT_EQ(player.GetTitleText(), b);
  ASSERT_TRUE(PumpUntil([&] { return player.IsPlaying() && engine->GetStats().picturesDrawn > 3; }, 30000));
  CPaintManagerUI& panel = player.Panel().GetPaintManager();
  // The time text follows the engine.
  EXPECT_TRUE(PumpUntil([&] { return panel.FindControl(L"labelPlayTime")->GetText().GetLength() > 0; }, 20000));
  EXPECT_EQ(panel.FindControl(L"labelPlayTime")->GetText().Find(L" / "), 8);
  // The picture shows in the media strip (not black), the panel below it.
  EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{0, 30, 1280, 660}, 0x000000) < 1280 * 630 / 2; }, 10000));
  SaveScreen("player_window");

  // Pause and play: the pointer comes from over the picture (the GL child) to the panel's button.
  ASSERT_TRUE(Xdo({"mousemove", "640", "300"}));
  ASSERT_TRUE(ClickOn(panel, L"btnPlay"));
  EXPECT_TRUE(PumpUntil([&] { return !player.IsPlaying() && panel.FindControl(L"btnPause")->IsVisible(); }, 20000));
  ASSERT_TRUE(Xdo({"mousemove", "640", "300"}));
  ASSERT_TRUE(ClickOn(panel, L"btnPause"));
  EXPECT_TRUE(PumpUntil([&] { return player.IsPlaying() && panel.FindControl(L"btnPlay")->IsVisible(); }, 20000));

  // Seek by a click three quarters along the slider, then back near the start (the file plays
  // on through the steps below).
  ASSERT_TRUE(Xdo({"mousemove", "640", "300"}));
  ASSERT_TRUE(ClickSliderAt(panel, L"sliderPlay", 750));
  EXPECT_TRUE(PumpUntil([&] { return engine->GetPosition() >= 700; }, 20000)) << engine->GetPosition();
  ASSERT_TRUE(ClickSliderAt(panel, L"sliderPlay", 100));
  EXPECT_TRUE(PumpUntil([&] { return engine->GetPosition() >= 100 && engine->GetPosition() < 400; }, 20000))
      << engine->GetPosition();

  // Volume through the pop-up, which opens just above its button.
  ASSERT_TRUE(Xdo({"mousemove", "640", "300"}));
  ASSERT_TRUE(ClickOn(panel, L"btnVolume"));
  HWND vol = player.Panel().GetVolumeDlg().GetHWND();
  ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(vol); }));
  RECT rcVol{};
  ::GetWindowRect(vol, &rcVol);
  const RECT rcButton = ScreenRect(panel.FindControl(L"btnVolume"));
  EXPECT_LE(rcVol.bottom, rcButton.top + 1);
  EXPECT_GE(rcVol.bottom, rcButton.top - 4);
  EXPECT_EQ(rcVol.left + rcVol.right, rcButton.left + rcButton.right);
  PumpIdle();
  SaveScreen("player_window_volume");
  {
    CPaintManagerUI& pmVol = player.Panel().GetVolumeDlg().GetPaintManager();
    ASSERT_TRUE(ClickSliderAt(pmVol, L"sliderVol", 40));
    EXPECT_TRUE(PumpUntil([&] { return engine->GetStats().outputVolume == 52; }, 10000)) << engine->GetStats().outputVolume;
  }
  ::PostMessageW(player.Panel().GetHWND(), WM_PANEL_HIDE_VOLUME, 0, 0);
  PumpUntil([&] { return !::IsWindowVisible(vol); });

  // Every view mode through the menu (list order Parallel, Sphere, Overall, Planetoid).
  const PanoViewMode modes[] = {PanoViewParallel, PanoViewSphere, PanoViewOverAllView, PanoViewPlanetoid};
  for (int pos : {1, 2, 3, 0}) {
    ASSERT_TRUE(ClickOn(panel, L"btnVideoViewOption"));
    HWND menu = nullptr;
    ASSERT_TRUE(PumpUntil([&] { menu = player.Panel().GetLastMenuWindow(); return ::IsWindow(menu) && ::IsWindowVisible(menu); }));
    RECT rc{};
    ::GetWindowRect(menu, &rc);
    if (pos == 1) SaveScreen("player_window_menu");
    ASSERT_TRUE(ClickAt(rc.left + 40, rc.top + 15 + 30 * pos));
    EXPECT_TRUE(PumpUntil([&] { return engine->GetViewMode() == modes[pos]; }, 10000)) << pos;
    PumpUntil([&] { return !::IsWindow(menu); });
  }

  // Hover at the left edge: the previous button; a click plays the previous file of the folder.
  const auto& list = player.Media().GetPlaylist();
  ASSERT_EQ(list.size(), 3u);
  for (int index : {1, 2, 2}) {  // the last entry stays
    ::PostMessageW(player.GetHWND(), WM_PLAYER_NEXT_FILE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return player.Media().GetPlaylistIndex() == index; }));
  }
  EXPECT_EQ(player.GetTitleText(), player.Media().GetCurrentFilePath());
  ASSERT_TRUE(Xdo({"mousemove", "40", "340"}));
  Xdo({"mousemove", "33", "345"});
  HWND pre = player.PreButton().GetHWND();
  ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(pre); }, 10000));
  RECT rcPre{};
  ::GetWindowRect(pre, &rcPre);
  EXPECT_EQ(rcPre.left, 10);
  EXPECT_EQ(rcPre.top, 30 + (630 - 47) / 2);
  SaveScreen("player_window_prebutton");
  ASSERT_TRUE(ClickAt(rcPre.left + 23, rcPre.top + 23));
  ASSERT_TRUE(PumpUntil([&] { return player.Media().GetPlaylistIndex() == 1; }, 10000));
  EXPECT_EQ(player.GetTitleText(), player.Media().GetCurrentFilePath());

  // Mini, full screen and back; the host recorded the messages.
  ASSERT_TRUE(ClickOn(panel, L"btnOpenMini"));
  ASSERT_TRUE(PumpUntil([&] { return !host.received.empty(); }));
  ASSERT_TRUE(ClickOn(panel, L"btnScreenFull"));
  ASSERT_TRUE(PumpUntil([&] { RECT r{}; ::GetWindowRect(host.GetHWND(), &r); return r.right == 1280 && r.bottom == 1024; }));
  RECT rcMedia{};
  ::GetWindowRect(player.Media().GetHWND(), &rcMedia);
  EXPECT_EQ(rcMedia.bottom, 1024 - 60);
  ASSERT_TRUE(PumpUntil([&] { return engine->GetStats().drawHeight == 1024 - 90; }, 20000));
  SaveScreen("player_window_fullscreen");
  ASSERT_TRUE(ClickOn(panel, L"btnScreenNormal"));
  ASSERT_TRUE(PumpUntil([&] { RECT r{}; ::GetWindowRect(host.GetHWND(), &r); return r.right == 1280 && r.bottom == 720; }));
  ::GetWindowRect(player.Media().GetHWND(), &rcMedia);
  EXPECT_EQ(rcMedia.bottom, 660);
  EXPECT_EQ(host.received, (std::vector<UINT>{WM_PLAYER_OPEN_MINI, WM_PLAYER_FULL_SCREEN, WM_PLAYER_NORMAL_SCREEN}));

  // A short file plays to its end: the engine stops.
  player.OpenFile(Utf8ToWide((dir.path() / "a.mp4").string()).c_str());
  EXPECT_TRUE(PumpUntil([&] { return !engine->HasPlayer(); }, 30000));

  host.Close();
  PumpUntil([&] { return !::IsWindow(host.GetHWND()); });
}
