// The video player in its host window under Xvfb, where what the panel and the media window show
// must follow what the engine does: the end of a file and playing it again, the volume from the
// first picture and across files, the play button after a pause and next, the view-mode menu on
// the panel's edge, the seek thumb while the user drags it, a file that cannot be played, and the
// picture after the volume pop-up over it has gone. Screenshots in x11-shots/ (player_state_*.png).
#include <gtest/gtest.h>

#include <ctime>
#include <cwchar>
#include <fstream>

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

constexpr int kWait = 30000;

bool ClickOn(CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* c = pm.FindControl(name);
  if (!c || !c->IsVisible()) return false;
  const RECT r = ScreenRect(c);
  // From over the picture, so the control sees the pointer arrive.
  Xdo({"mousemove", "400", "200"});
  PumpIdle();
  return ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}
// The value nearest above value that a point of the slider stands for.
int ReachableValue(CPaintManagerUI& pm, const wchar_t* name, int value) {
  auto* slider = static_cast<CSliderUI*>(pm.FindControl(name));
  const RECT rc = slider->GetPos();
  for (int x = rc.left; x < rc.right; ++x) {
    const int v = slider->ValueAtPoint(POINT{x, (rc.top + rc.bottom) / 2});
    if (v >= value) return v;
  }
  return value;
}

std::wstring TimeText(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  wchar_t buf[64] = L"";
  std::wcsftime(buf, 64, L"%X", &tm);
  return buf;
}

// Mean absolute difference between the picture (RGBA rows of the media window) and the screen
// inside rc (screen coordinates), the picture's top-left at (x0, y0) on the screen.
double PictureDifference(const Shot& shot, const RECT& rc, int x0, int y0, const std::vector<std::uint8_t>& rgba, int w) {
  double sum = 0;
  int n = 0;
  for (int y = rc.top; y < rc.bottom; ++y)
    for (int x = rc.left; x < rc.right; ++x) {
      const std::uint32_t s = shot.At(x, y);
      const std::uint8_t* p = &rgba[(static_cast<size_t>(y - y0) * w + (x - x0)) * 4];
      sum += std::abs(int((s >> 16) & 0xFF) - p[0]) + std::abs(int((s >> 8) & 0xFF) - p[1]) + std::abs(int(s & 0xFF) - p[2]);
      ++n;
    }
  return n ? sum / (3.0 * n) : 255.0;
}

// The player in its host at (0, 0), 1280 x 720 (the size of its skin), on folders of generated recordings.
class PlayerState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
  }
  void SetUp() override {
    CPaintManagerUI::SetResourcePath((kctest::BinaryDir() / "app" / "gui" / "KavriCameraRes_en").wstring().append(L"/").c_str());
    ASSERT_TRUE(host.Open(0, 0, 1280, 720));
    engine = player.Media().GetPlayer();
    engine->SetLibVlcOptions({"--aout=dummy", "--no-video-title-show", "--quiet", "--no-drop-late-frames", "--no-skip-frames"});
    engine->SetDiscardAudio(true);
    PumpIdle();
  }
  void TearDown() override {
    host.Close();
    PumpUntil([&] { return !::IsWindow(host.GetHWND()); });
  }
  // A recording of the given number of frames (30 per second) in the test's folder.
  std::wstring Write(const std::string& name, int frames) {
    synthrec::RecordingOptions o;
    o.width = 512;
    o.height = 256;
    o.frames = frames;
    EXPECT_TRUE(synthrec::WriteRecording((dir.path() / name).string(), o));
    return Path(name);
  }
  std::wstring Path(const std::string& name) const { return Utf8ToWide((dir.path() / name).string()); }
  // Opens path as the player's entry operations do and waits until pictures show.
  void Open(const std::wstring& path) {
    player.OpenFolder(path);
    player.OpenFile(path.c_str());
    ASSERT_TRUE(PumpUntil([&] { return player.IsPlaying() && engine->GetStats().picturesDrawn > 2; }, kWait));
  }
  CControlUI* Panel(const wchar_t* name) { return player.Panel().GetPaintManager().FindControl(name); }
  std::wstring TimeLabel() { return Panel(L"labelPlayTime")->GetText().GetData(); }
  int SliderValue() { return static_cast<CSliderUI*>(Panel(L"sliderPlay"))->GetValue(); }
  CSliderUI* VolumeSlider() {
    return static_cast<CSliderUI*>(player.Panel().GetVolumeDlg().GetPaintManager().FindControl(L"sliderVol"));
  }
  bool ShowsPlaying() { return Panel(L"btnPlay")->IsVisible() && !Panel(L"btnPause")->IsVisible(); }
  bool ShowsPaused() { return !Panel(L"btnPlay")->IsVisible() && Panel(L"btnPause")->IsVisible(); }

  kctest::TempDir dir;
  CPlayerHost host;
  VideoPlayerWnd& player = host.player;
  CPanoVideoPlayer* engine = nullptr;
};

}  // namespace

TEST_F(PlayerState, AtTheEndThePanelShowsTheEndAndPlayStartsTheFileAgain) {
  const std::wstring shortFile = Write("short.mp4", 75);  // 2.5 s: a slow build still draws its first pictures before the end
  Open(shortFile);
  const std::int64_t length = engine->GetLength();
  ASSERT_GT(length, 1000);
  // The volume pop-up is open over the picture as the file ends.
  ASSERT_TRUE(ClickOn(player.Panel().GetPaintManager(), L"btnVolume"));
  HWND vol = player.Panel().GetVolumeDlg().GetHWND();
  ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(vol); }));
  ASSERT_TRUE(PumpUntil([&] { return !engine->HasPlayer(); }, kWait));
  // The play button, the whole length and the thumb at the end.
  ASSERT_TRUE(PumpUntil([&] { return ShowsPaused(); }, 5000));
  EXPECT_EQ(TimeLabel(), TimeText(length) + L" / " + TimeText(length));
  EXPECT_EQ(SliderValue(), 1000);

  // The pop-up goes: the picture shows where it was, not a black hole.
  std::vector<std::uint8_t> picture;
  int w = 0, h = 0;
  ASSERT_TRUE(engine->ReadWindowPixels(picture, w, h, kWait));
  RECT rcVol{};
  ::GetWindowRect(vol, &rcVol);
  RECT rcMedia{};
  ::GetWindowRect(player.Media().GetHWND(), &rcMedia);
  ASSERT_EQ(w, rcMedia.right - rcMedia.left);
  const RECT uncovered{rcVol.left, rcVol.top, rcVol.right, std::min(rcVol.bottom, rcMedia.bottom)};
  ASSERT_LT(uncovered.top, uncovered.bottom);
  ::PostMessageW(player.Panel().GetHWND(), WM_PANEL_HIDE_VOLUME, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindowVisible(vol); }));
  double diff = 255;
  EXPECT_TRUE(PumpUntil([&] {
    diff = PictureDifference(GrabScreen(), uncovered, rcMedia.left, rcMedia.top, picture, w);
    return diff < 4.0;
  }, 5000)) << "mean difference where the pop-up was: " << diff;
  SaveScreen("player_state_end");

  // Play: the file again from its start, the pause button back.
  ASSERT_TRUE(ClickOn(player.Panel().GetPaintManager(), L"btnPause"));
  ASSERT_TRUE(PumpUntil([&] { return engine->HasPlayer() && engine->GetStats().picturesDrawn > 0 && player.IsPlaying(); }, kWait));
  EXPECT_TRUE(ShowsPlaying());
  EXPECT_LT(engine->GetTime(), length / 2);
  EXPECT_EQ(player.GetTitleText(), shortFile);
  SaveScreen("player_state_replay");
  // And to its end again.
  ASSERT_TRUE(PumpUntil([&] { return !engine->HasPlayer() && ShowsPaused(); }, kWait));

  // A seek after the end plays the file from there.
  ASSERT_TRUE(ClickSliderAt(player.Panel().GetPaintManager(), L"sliderPlay",
                            ReachableValue(player.Panel().GetPaintManager(), L"sliderPlay", 500)));
  ASSERT_TRUE(PumpUntil([&] { return engine->HasPlayer() && engine->GetPosition() >= 400; }, kWait))
      << engine->GetPosition();
}

TEST_F(PlayerState, TheSoundPlaysAtTheSlidersVolumeFromTheFirstPictureAndAcrossFiles) {
  const std::wstring first = Write("first.mp4", 300);
  const std::wstring second = Write("second.mp4", 300);
  Open(first);
  // The library volume is the slider's value times 1.3.
  const int start = VolumeSlider()->GetValue();
  EXPECT_TRUE(PumpUntil([&] { return engine->GetStats().outputVolume == start * 13 / 10; }, 5000))
      << "slider " << start << ", library volume " << engine->GetStats().outputVolume;

  ASSERT_TRUE(ClickOn(player.Panel().GetPaintManager(), L"btnVolume"));
  ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(player.Panel().GetVolumeDlg().GetHWND()); }));
  ASSERT_TRUE(ClickSliderAt(player.Panel().GetVolumeDlg().GetPaintManager(), L"sliderVol", 40));
  ASSERT_TRUE(PumpUntil([&] { return engine->GetStats().outputVolume == 52; }, 5000));
  ::PostMessageW(player.Panel().GetHWND(), WM_PANEL_HIDE_VOLUME, 0, 0);

  // Next and previous: each file plays at the slider's 40.
  for (const std::wstring& path : {second, first}) {
    ::PostMessageW(player.GetHWND(), path == second ? WM_PLAYER_NEXT_FILE : WM_PLAYER_PREVIOUS_FILE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return player.GetTitleText() == path; }));
    ASSERT_TRUE(PumpUntil([&] { return player.IsPlaying() && engine->GetStats().outputVolume >= 0; }, kWait));
    EXPECT_TRUE(PumpUntil([&] { return engine->GetStats().outputVolume == 52; }, 5000))
        << "library volume " << engine->GetStats().outputVolume;
    EXPECT_EQ(VolumeSlider()->GetValue(), 40);
  }
  ASSERT_TRUE(ClickOn(player.Panel().GetPaintManager(), L"btnVolume"));
  ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(player.Panel().GetVolumeDlg().GetHWND()); }));
  PumpUntil([] { return false; }, 200);
  SaveScreen("player_state_volume_next_file");
}

TEST_F(PlayerState, ThePlayButtonFollowsTheEngineWhenNextPlaysAfterAPause) {
  const std::wstring first = Write("first.mp4", 300);
  const std::wstring second = Write("second.mp4", 300);
  Open(first);
  ASSERT_TRUE(ShowsPlaying());
  ASSERT_TRUE(ClickOn(player.Panel().GetPaintManager(), L"btnPlay"));
  ASSERT_TRUE(PumpUntil([&] { return !player.IsPlaying() && ShowsPaused(); }, kWait));
  ::PostMessageW(player.GetHWND(), WM_PLAYER_NEXT_FILE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return player.GetTitleText() == second && player.IsPlaying(); }, kWait));
  EXPECT_TRUE(PumpUntil([&] { return ShowsPlaying(); }, 5000));
  // The button works on the new file: a click pauses it.
  ASSERT_TRUE(ClickOn(player.Panel().GetPaintManager(), L"btnPlay"));
  EXPECT_TRUE(PumpUntil([&] { return !player.IsPlaying() && ShowsPaused(); }, kWait));
}

TEST_F(PlayerState, TheTimeTextIsTheTimeThenTheLength) {
  const std::wstring file = Write("ten.mp4", 300);  // 10 s
  Open(file);
  ASSERT_TRUE(PumpUntil([&] { return engine->GetTime() >= 1000 && !TimeLabel().empty(); }, kWait));
  player.PlayPause(false);
  // The text holds the time played (between 0 and 10 s) and then the length.
  ASSERT_TRUE(PumpUntil([&] { return TimeLabel().size() > 3 && TimeLabel() != TimeText(0) + L" / " + TimeText(10000); }, 5000));
  const std::wstring text = TimeLabel();
  const size_t slash = text.find(L" / ");
  ASSERT_NE(slash, std::wstring::npos) << WideToUtf8(text);
  EXPECT_EQ(text.substr(slash + 3), TimeText(engine->GetLength()));
  EXPECT_NE(text.substr(0, slash), TimeText(engine->GetLength()));
}

TEST_F(PlayerState, TheViewModeMenuSitsOnThePanelsEdgeAsTheVolumePopUpDoes) {
  Open(Write("menu.mp4", 300));
  CPaintManagerUI& panel = player.Panel().GetPaintManager();
  for (bool fullScreen : {false, true}) {
    SCOPED_TRACE(fullScreen ? "full screen" : "normal size");
    if (fullScreen) {
      ASSERT_TRUE(ClickOn(panel, L"btnScreenFull"));
      ASSERT_TRUE(PumpUntil([&] { RECT r{}; ::GetWindowRect(host.GetHWND(), &r); return r.bottom == 1024; }));
      PumpUntil([] { return false; }, 200);
    }
    ASSERT_TRUE(ClickOn(panel, L"btnVolume"));
    HWND vol = player.Panel().GetVolumeDlg().GetHWND();
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(vol); }));
    RECT rcVol{};
    ::GetWindowRect(vol, &rcVol);
    ::PostMessageW(player.Panel().GetHWND(), WM_PANEL_HIDE_VOLUME, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindowVisible(vol); }));

    ASSERT_TRUE(ClickOn(panel, L"btnVideoViewOption"));
    HWND menu = nullptr;
    ASSERT_TRUE(PumpUntil([&] { menu = player.Panel().GetLastMenuWindow(); return ::IsWindow(menu) && ::IsWindowVisible(menu); }));
    PumpUntil([] { return false; }, 200);
    RECT rcMenu{};
    ::GetWindowRect(menu, &rcMenu);
    const RECT button = ScreenRect(panel.FindControl(L"btnVideoViewOption"));
    EXPECT_EQ(rcMenu.bottom, rcVol.bottom);
    EXPECT_LE(rcMenu.bottom, button.top + 1);
    EXPECT_GE(rcMenu.bottom, button.top - 4);
    EXPECT_LE(rcMenu.left, button.right);
    EXPECT_GE(rcMenu.right, button.left);
    SaveScreen(fullScreen ? "player_state_menu_fullscreen" : "player_state_menu");
    Xdo({"key", "Escape"});
    PumpUntil([&] { return !::IsWindow(menu); });
  }
}

TEST_F(PlayerState, TheSeekThumbStaysWithTheDragUntilTheButtonIsReleased) {
  Open(Write("drag.mp4", 300));  // 10 s
  CPaintManagerUI& panel = player.Panel().GetPaintManager();
  ASSERT_TRUE(PumpUntil([&] { return SliderValue() > 0; }, kWait));
  // Pressed on the thumb's middle (the value the thumb shows need not be one a pixel stands for).
  auto* slider = static_cast<CSliderUI*>(panel.FindControl(L"sliderPlay"));
  ASSERT_NE(nullptr, slider);
  const RECT thumb = slider->GetThumbRect();
  POINT from{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2}, to{};
  ::ClientToScreen(panel.GetPaintWindow(), &from);
  ASSERT_TRUE(SliderPoint(panel, L"sliderPlay", 800, &to));
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(from.x), std::to_string(from.y)}));
  PumpIdle();
  ASSERT_TRUE(Xdo({"mousedown", "1"}));
  PumpIdle();
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(to.x), std::to_string(to.y)}));
  ASSERT_TRUE(PumpUntil([&] { return SliderValue() == 800; }, 5000)) << SliderValue();
  // Held for a second of playing, through the position events that come meanwhile.
  const auto t0 = engine->GetTime();
  bool stayed = true;
  PumpUntil([&] {
    stayed = stayed && SliderValue() == 800;
    return engine->GetTime() >= t0 + 1000;
  }, kWait);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(SliderValue(), 800);
  EXPECT_LT(engine->GetPosition(), 600);  // no seek yet
  ASSERT_TRUE(Xdo({"mouseup", "1"}));
  EXPECT_TRUE(PumpUntil([&] { return engine->GetPosition() >= 750; }, kWait)) << engine->GetPosition();
}

TEST_F(PlayerState, AFileThatCannotBePlayedSaysSoInPlaceOfTheOldPicture) {
  const std::wstring good = Write("a_good.mp4", 300);
  // Cut short, empty, not a video; each in a folder with the good file.
  const auto bytes = kctest::ReadFileBytes(WideToUtf8(good));
  struct Bad {
    const char* name;
    std::vector<std::uint8_t> content;
  } const bads[] = {
      {"cut.mp4", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2)},
      {"empty.mp4", {}},
      {"notes.mp4", std::vector<std::uint8_t>{'n', 'o', 't', 'e', 's', '\n'}},
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.name);
    kctest::TempDir folder;
    const std::wstring goodHere = Utf8ToWide((folder.path() / "good.mp4").string());
    const std::wstring badHere = Utf8ToWide((folder.path() / bad.name).string());
    ASSERT_TRUE(kctest::WriteFileBytes(WideToUtf8(goodHere), bytes));
    ASSERT_TRUE(kctest::WriteFileBytes(WideToUtf8(badHere), bad.content));
    Open(goodHere);
    ASSERT_TRUE(PumpUntil([&] { return !TimeLabel().empty(); }, kWait));
    ::PostMessageW(player.GetHWND(), WM_PLAYER_NEXT_FILE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return player.GetTitleText() == badHere; }));
    // The line in place of the picture, no time, the play button.
    CControlUI* line = player.Media().GetPaintManager().FindControl(L"labelMediaMessage");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return player.Media().CannotPlay() && !engine->HasPlayer(); }, kWait));
    EXPECT_EQ(std::wstring(line->GetText().GetData()), L"This video cannot be played.");
    EXPECT_TRUE(PumpUntil([&] { return TimeLabel().empty() && ShowsPaused(); }, 5000));
    RECT rcMedia{};
    ::GetWindowRect(player.Media().GetHWND(), &rcMedia);
    const RECT rcLine = ScreenRect(line);
    // On the screen: the media window's black with the light line in its middle.
    EXPECT_TRUE(PumpUntil([&] {
      const Shot shot = GrabScreen();
      const int area = (rcMedia.right - rcMedia.left) * (rcMedia.bottom - rcMedia.top);
      return shot.Count(rcMedia, 0x000000, 4) > area * 9 / 10 && shot.Count(rcLine, 0xB8BEC6, 40) > 20;
    }, 5000));
    if (bad.content.empty()) SaveScreen("player_state_cannot_play");
    // Play does not bring the old picture back; previous plays the good file again.
    ASSERT_TRUE(ClickOn(player.Panel().GetPaintManager(), L"btnPause"));
    PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(engine->HasPlayer());
    ::PostMessageW(player.GetHWND(), WM_PLAYER_PREVIOUS_FILE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return player.GetTitleText() == goodHere && player.IsPlaying(); }, kWait));
    EXPECT_FALSE(player.Media().CannotPlay());
    EXPECT_EQ(std::wstring(line->GetText().GetData()), L"");
    EXPECT_TRUE(PumpUntil([&] { return !TimeLabel().empty() && ShowsPlaying(); }, kWait));
    player.Media().StopPlayback();
  }
  // Opened directly over a playing file: the title names the file that cannot be played.
  Open(good);
  const std::wstring notes = Path("notes.mp4");
  std::ofstream(WideToUtf8(notes)) << "notes\n";
  player.OpenFile(notes.c_str());
  EXPECT_EQ(player.GetTitleText(), notes);
  EXPECT_TRUE(player.Media().CannotPlay());
  EXPECT_FALSE(engine->HasPlayer());
}
