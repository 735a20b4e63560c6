// The playback engine on a real window (SDL backend under Xvfb): the picture the GL thread draws
// shows in the media window on the X server, and follows the window's size.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "kavricamera/player/panovideoplayer.h"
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

std::mutex g_lock;
std::condition_variable g_cond;
int g_playing = 0;
void OnPlaying(CPanoVideoPlayer*) {
  {
    std::lock_guard<std::mutex> l(g_lock);
    ++g_playing;
  }
  g_cond.notify_all();
}

// Mean absolute difference between the picture (RGBA rows) and the screen at (x, y).
double ScreenDifference(const Shot& shot, int x, int y, const std::vector<std::uint8_t>& rgba, int w, int h) {
  double sum = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const std::uint32_t s = shot.At(x + i, y + j);
      const std::uint8_t* p = &rgba[(static_cast<size_t>(j) * w + i) * 4];
      sum += std::abs(int((s >> 16) & 0xFF) - p[0]) + std::abs(int((s >> 8) & 0xFF) - p[1]) + std::abs(int(s & 0xFF) - p[2]);
    }
  return sum / (3.0 * w * h);
}

}  // namespace

TEST(PlayerOnScreen, ThePictureShowsInTheMediaWindowAndFollowsItsSize) {
  ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
  kctest::TempDir dir;
  synthrec::RecordingOptions o;
  o.width = 768;
  o.height = 384;
  // 5 s: a slow (sanitizer) build on a loaded machine draws its first pictures long before the
  // end, after which nothing more is drawn.
  o.frames = 150;
  o.degreesPerFrame = 0.0;
  const std::string recording = (dir.path() / "cam.mp4").string();
  ASSERT_TRUE(synthrec::WriteRecording(recording, o));

  duitest::TestWindow host(L"<Window><VerticalLayout bkcolor=\"#FF202020\"/></Window>");
  HWND h = host.Create(nullptr, L"media", WS_POPUP | WS_VISIBLE, 0, 100, 80, 320, 180);
  ASSERT_TRUE(h);
  ASSERT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{110, 90, 410, 250}, 0x202020) > 1000; }));

  auto player = std::make_unique<CPanoVideoPlayer>();
  player->SetLibVlcOptions({"--aout=dummy", "--no-video-title-show", "--quiet", "--no-drop-late-frames", "--no-skip-frames"});
  player->SetDiscardAudio(true);
  player->SetMediaWindow(h);
  player->SetPlayingCallback(&OnPlaying);
  ASSERT_TRUE(player->OpenFile(Utf8ToWide(recording)));
  {
    std::unique_lock<std::mutex> l(g_lock);
    ASSERT_TRUE(g_cond.wait_for(l, std::chrono::seconds(20), [] { return g_playing > 0; }));
  }
  ASSERT_TRUE(player->WaitForPicturesDrawn(3, 20000));
  player->Pause();
  std::vector<std::uint8_t> picture;
  int w = 0, hgt = 0;
  ASSERT_TRUE(player->ReadWindowPixels(picture, w, hgt, 20000));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(hgt, 180);
  // The server shows the same picture where the media window is.
  double diff = 255;
  EXPECT_TRUE(PumpUntil([&] {
    diff = ScreenDifference(GrabScreen(), 100, 80, picture, w, hgt);
    return diff < 2.0;
  }, 10000)) << "mean difference " << diff;
  SaveScreen("player_mode0");

  // Another view mode and a smaller window: the picture follows.
  player->SetViewMode(PanoViewPlanetoid);
  ::SetWindowPos(h, nullptr, 0, 0, 240, 136, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  player->Resize(240, 136);
  ASSERT_TRUE(player->ReadWindowPixels(picture, w, hgt, 20000));
  EXPECT_EQ(w, 240);
  EXPECT_EQ(hgt, 136);
  EXPECT_TRUE(PumpUntil([&] {
    diff = ScreenDifference(GrabScreen(), 100, 80, picture, w, hgt);
    return diff < 2.0;
  }, 10000)) << "mean difference " << diff;
  SaveScreen("player_mode3_resized");

  player->Shutdown();
  EXPECT_EQ(player->GetStats().glObjectsAlive, 0);
  player.reset();
  host.Close();
  PumpUntil([&] { return !::IsWindow(h); });
}
