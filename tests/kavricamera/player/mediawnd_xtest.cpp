// The media window with its engine on a real window (SDL backend under Xvfb): playing a folder's
// recordings through the playlist, the paused state across a resize, the panel's messages
// carried out, and the end of the file.
#include <gtest/gtest.h>

#include "kavricamera/player/mediawnd.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "synthrec.h"
#include "testwindow.h"
#include "xsupport.h"

using namespace DuiLib;
using namespace xtest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

struct Folder {
  kctest::TempDir dir;
  std::wstring Path(const char* name) const { return Utf8ToWide((dir.path() / name).string()); }
  bool Write(const char* name, int frames) {
    synthrec::RecordingOptions o;
    o.width = 256;
    o.height = 128;
    o.frames = frames;
    return synthrec::WriteRecording((dir.path() / name).string(), o);
  }
};

struct MediaOnScreen {
  duitest::TestWindow parent{L"<Window><VerticalLayout bkcolor=\"#FF202020\"/></Window>"};
  duitest::TestWindow panel{L"<Window><VerticalLayout/></Window>"};
  CMediaWnd media;
  HWND hParent = nullptr, hMedia = nullptr;
  MediaOnScreen() {
    CPaintManagerUI::SetResourcePath((kctest::SourceDir() / "gui" / "KavriCameraRes_en").wstring().append(L"/").c_str());
    hParent = parent.Create(nullptr, L"host", WS_POPUP | WS_VISIBLE, 0, 50, 50, 400, 260);
    panel.Create(hParent, L"panel", WS_CHILD, 0, 0, 200, 320, 60);
    hMedia = media.Create(hParent, L"media", WS_CHILD | WS_VISIBLE, 0, 0, 0, 320, 180);
    media.GetPlayer()->SetLibVlcOptions({"--aout=dummy", "--no-video-title-show", "--quiet", "--no-drop-late-frames", "--no-skip-frames"});
    media.GetPlayer()->SetDiscardAudio(true);
    media.SetSiblingWindows(panel.GetHWND(), nullptr, nullptr, nullptr);
  }
  ~MediaOnScreen() {
    media.Close();
    panel.Close();
    parent.Close();
    PumpUntil([&] { return !::IsWindow(hParent); });
  }
};

}  // namespace

TEST(MediaWndOnScreen, PlaylistPauseAcrossResizeVolumeViewModeAndEnd) {
  ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
  Folder f;
  ASSERT_TRUE(f.Write("a.mp4", 20));
  ASSERT_TRUE(f.Write("b.mp4", 240));
  ASSERT_TRUE(f.Write("c.mp4", 20));
  MediaOnScreen s;
  ASSERT_TRUE(s.hMedia);
  CPanoVideoPlayer* engine = s.media.GetPlayer();

  s.media.OpenFolderPlaylist(f.Path("b.mp4"));
  ASSERT_TRUE(s.media.OpenFile(f.Path("b.mp4").c_str()));
  ASSERT_TRUE(PumpUntil([&] { return s.media.IsPlaying() && engine->GetStats().picturesDrawn > 2; }, 30000));

  // Paused by the user, the video stays paused across a resize; playing, it plays on.
  ::PostMessageW(s.hMedia, WM_MEDIA_PAUSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !s.media.IsPlaying(); }, 20000));
  ::SetWindowPos(s.hMedia, nullptr, 0, 0, 240, 136, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  s.media.ResizeVideo(false);
  std::vector<std::uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(engine->ReadWindowPixels(rgba, w, h, 20000));
  EXPECT_EQ(w, 240);
  EXPECT_EQ(h, 136);
  const auto t0 = engine->GetTime();
  EXPECT_FALSE(PumpUntil([&] { return s.media.IsPlaying() || engine->GetTime() != t0; }, 1500));
  ::PostMessageW(s.hMedia, WM_MEDIA_PLAY, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return s.media.IsPlaying(); }, 20000));
  s.media.ResizeVideo(false);
  EXPECT_TRUE(PumpUntil([&] { return s.media.IsPlaying(); }, 20000));

  // The panel's messages reach the engine.
  ::PostMessageW(s.hMedia, WM_MEDIA_SET_VOLUME, 40, 0);
  ::PostMessageW(s.hMedia, WM_MEDIA_SET_VIEW_MODE, PanoViewPlanetoid, 0);
  EXPECT_TRUE(PumpUntil([&] { return engine->GetStats().outputVolume == 52 && engine->GetViewMode() == PanoViewPlanetoid; }, 10000));
  ::PostMessageW(s.hMedia, WM_MEDIA_SET_VIEW_MODE, 7, 0);  // not a view mode: ignored
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(engine->GetViewMode(), PanoViewPlanetoid);

  // Next and previous walk the folder's playlist from b.mp4 and open each entry.
  const auto& list = s.media.GetPlaylist();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(s.media.NextFile());
  EXPECT_EQ(s.media.GetCurrentFilePath(), f.Path(WideToUtf8(list[1]).c_str()));
  EXPECT_TRUE(PumpUntil([&] { return s.media.IsPlaying(); }, 20000));
  EXPECT_TRUE(s.media.NextFile());
  EXPECT_FALSE(s.media.NextFile());
  EXPECT_TRUE(s.media.PreviousFile());
  EXPECT_TRUE(s.media.PreviousFile());
  EXPECT_EQ(s.media.GetCurrentFilePath(), f.Path("b.mp4"));
  EXPECT_FALSE(s.media.PreviousFile());

  // A short recording plays to its end: the engine stops and lets its player go.
  ASSERT_TRUE(s.media.OpenFile(f.Path("a.mp4").c_str()));
  EXPECT_TRUE(PumpUntil([&] { return !engine->HasPlayer(); }, 30000));
}

TEST(MediaWndOnScreen, OpeningASecondFileStopsTheFirstAndItsEventsEnd) {
  ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
  Folder f;
  ASSERT_TRUE(f.Write("long.mp4", 300));  // 10 s
  synthrec::RecordingOptions o;
  o.width = 192;  // another picture size, to tell the files' pictures apart
  o.height = 96;
  o.frames = 20;
  ASSERT_TRUE(synthrec::WriteRecording((f.dir.path() / "short.mp4").string(), o));
  MediaOnScreen s;
  CPanoVideoPlayer* engine = s.media.GetPlayer();
  CMessageRecorder toPanel(s.panel.GetHWND());

  ASSERT_TRUE(s.media.OpenFile(f.Path("long.mp4").c_str()));
  ASSERT_TRUE(PumpUntil([&] { return s.media.IsPlaying() && toPanel.Count(WM_MEDIA_POSITION_CHANGED) > 2; }, 30000));
  ASSERT_TRUE(s.media.OpenFile(f.Path("short.mp4").c_str()));
  // The short file plays to its end and the engine lets it go.
  ASSERT_TRUE(PumpUntil([&] { return !engine->HasPlayer(); }, 30000));
  EXPECT_EQ(engine->GetStats().frameWidth, 192);
  // From then on nothing of the first file comes: no picture, no event (a second of its playing).
  const auto decoded = engine->GetStats().picturesDecoded;
  toPanel.Clear();
  PumpUntil([&] { return toPanel.Count(WM_MEDIA_POSITION_CHANGED) > 0; }, 1000);
  EXPECT_EQ(toPanel.Count(WM_MEDIA_POSITION_CHANGED), 0);
  EXPECT_EQ(toPanel.Count(WM_MEDIA_PLAYING), 0);
  EXPECT_EQ(engine->GetStats().picturesDecoded, decoded);
}
