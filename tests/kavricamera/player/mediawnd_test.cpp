// The media window and the volume pop-up on the library's headless backend: hot zones and the
// button requests they make, focus handling, the folder playlist, and the volume pop-up's value,
// tooltip, focus loss and Escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "kavricamera/player/mediawnd.h"
#include "kavricamera/player/volumedlg.h"
#include "testsupport.h"
#include "testwindow.h"

using namespace DuiLib;
using duitest::TestWindow;

namespace {

// Sets the skin folder for every window created after it, with a trailing slash appended to the
// path; as the first member of MediaFixture it is built before any of the windows there load their
// skins.
struct SkinScope {
  SkinScope() {
    CPaintManagerUI::SetResourcePath((kctest::SourceDir() / "gui" / "KavriCameraRes_en").wstring().append(L"/").c_str());
  }
};

// A parent window with a media window of the given size as a child, and two hidden stand-ins
// for the button windows.
struct MediaFixture {
  SkinScope skins;
  TestWindow parent{L"<Window><VerticalLayout/></Window>"};
  TestWindow pre{L"<Window><VerticalLayout/></Window>"};
  TestWindow next{L"<Window><VerticalLayout/></Window>"};
  TestWindow panel{L"<Window><VerticalLayout/></Window>"};
  CMediaWnd media;
  HWND hParent = nullptr, hMedia = nullptr;

  // The parent is 100 pixels larger each way than the media window; pre and next are 47 x 47
  // popups and the panel a child, all created without WS_VISIBLE, so they start hidden.
  // SetWindowPos pins the media window to exactly w x h, which the hot-zone rectangles depend on.
  MediaFixture(int w, int h) {
    hParent = duitest::Open(parent, w + 100, h + 100);
    pre.Create(hParent, L"pre", WS_POPUP, 0, 0, 0, 47, 47);
    next.Create(hParent, L"next", WS_POPUP, 0, 0, 0, 47, 47);
    panel.Create(hParent, L"panel", WS_CHILD, 0, 0, 0, w, 60);
    hMedia = media.Create(hParent, L"media", WS_CHILD | WS_VISIBLE, 0, 0, 0, w, h);
    ::SetWindowPos(hMedia, nullptr, 0, 0, w, h, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    media.SetSiblingWindows(panel.GetHWND(), nullptr, pre.GetHWND(), next.GetHWND());
    CUIAutomation::PumpUntilIdle();
  }
  // The children and popups are closed before their parent, and the pump then lets the close
  // messages run before the next fixture opens.
  ~MediaFixture() {
    media.Close();
    pre.Close();
    next.Close();
    panel.Close();
    parent.Close();
    CUIAutomation::PumpUntilIdle();
  }
};

// RECT has no operator==, so the four edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// Each expected zone is 47 by 47 and 10 pixels in from its side, with its top at (h - 47) / 2
// rounded down: for 300 x 200, (200 - 47) / 2 = 76.5 gives 76 to 123, and the right zone spans 300
// - 10 - 47 = 243 to 290. At 120 x 47 the zones fill the full height, and the gap between them
// shrinks to 57..63.
TEST(MediaWnd, HotZonesSitAtBothEdgesHalfwayDown) {
  struct Case {
    int w, h;
    RECT left, right;
  } cases[] = {
      {300, 200, {10, 76, 57, 123}, {243, 76, 290, 123}},
      {1280, 660, {10, 306, 57, 353}, {1223, 306, 1270, 353}},
      {120, 47, {10, 0, 57, 47}, {63, 0, 110, 47}},
  };
  for (const Case& c : cases) {
    MediaFixture f(c.w, c.h);
    EXPECT_TRUE(SameRect(f.media.GetLeftHotZone(), c.left)) << c.w << "x" << c.h;
    EXPECT_TRUE(SameRect(f.media.GetRightHotZone(), c.right)) << c.w << "x" << c.h;
  }
}

TEST(MediaWnd, HoverInAZoneAsksForItsButtonOnlyWhileTheButtonIsHidden) {
  MediaFixture f(300, 200);
  CMessageRecorder rec(f.hParent);
  // SendMessageW delivers the hover synchronously; the pump then lets any request posted to the
  // parent reach the recorder.
  auto hover = [&](int x, int y) {
    ::SendMessageW(f.hMedia, WM_MOUSEHOVER, 0, MAKELPARAM(x, y));
    CUIAutomation::PumpUntilIdle();
  };
  hover(30, 100);  // left zone
  EXPECT_EQ(rec.Messages(WM_PLAYER_SHOW_PRE_BUTTON).size(), 1u);
  EXPECT_EQ(rec.Messages(WM_PLAYER_SHOW_NEXT_BUTTON).size(), 0u);
  hover(150, 100);  // between the zones
  hover(30, 20);    // above the left zone
  // Neither hover outside the zones, between them or above the left one, adds a request.
  EXPECT_EQ(rec.Messages(WM_PLAYER_SHOW_PRE_BUTTON).size(), 1u);
  ::ShowWindow(f.pre.GetHWND(), SW_SHOWNOACTIVATE);
  hover(30, 100);
  // With the pre window now shown, the left zone asks for nothing more.
  EXPECT_EQ(rec.Messages(WM_PLAYER_SHOW_PRE_BUTTON).size(), 1u);
  hover(270, 100);  // right zone
  EXPECT_EQ(rec.Messages(WM_PLAYER_SHOW_NEXT_BUTTON).size(), 1u);
}

// WM_MOUSEMOVE is sent rather than WM_MOUSEHOVER, so focus must change on plain movement, and only
// once the point leaves the zones.
TEST(MediaWnd, LeavingTheZonesTakesTheFocusFromAButtonWindow) {
  MediaFixture f(300, 200);
  ::ShowWindow(f.pre.GetHWND(), SW_SHOW);
  ::SetFocus(f.pre.GetHWND());
  ASSERT_EQ(::GetFocus(), f.pre.GetHWND());
  ::SendMessageW(f.hMedia, WM_MOUSEMOVE, 0, MAKELPARAM(30, 100));  // still in the left zone
  EXPECT_EQ(::GetFocus(), f.pre.GetHWND());
  ::SendMessageW(f.hMedia, WM_MOUSEMOVE, 0, MAKELPARAM(150, 100));
  EXPECT_EQ(::GetFocus(), f.hMedia);
}

TEST(MediaWnd, FolderPlaylistStartsWithTheFileAndHoldsTheFolderVideos) {
  kctest::TempDir dir;
  // Five files, of which only the three .mp4 files should enter the playlist.
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "notes.txt", "d.jpg"}) std::ofstream(dir.path() / name) << "x";
  CMediaWnd media;
  const std::wstring folder = dir.wstr() + L"/";
  // Before any folder is opened there is no playlist, so stepping fails, the index is -1 and the
  // path is empty.
  EXPECT_FALSE(media.NextFile());  // no playlist yet
  EXPECT_EQ(media.GetPlaylistIndex(), -1);
  EXPECT_EQ(media.GetCurrentFilePath(), L"");

  media.OpenFolderPlaylist(folder + L"b.mp4");
  EXPECT_EQ(media.GetFolder(), folder);
  ASSERT_EQ(media.GetPlaylist().size(), 3u);
  EXPECT_EQ(media.GetPlaylist()[0], L"b.mp4");
  // Only the first entry has a fixed place, so the rest are sorted before they are compared.
  std::vector<std::wstring> rest(media.GetPlaylist().begin() + 1, media.GetPlaylist().end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::wstring>{L"a.mp4", L"c.mp4"}));
  EXPECT_EQ(media.GetPlaylistIndex(), 0);
  EXPECT_EQ(media.GetCurrentFilePath(), folder + L"b.mp4");
  EXPECT_FALSE(media.PreviousFile());  // at the first entry

  // The same path again (in other letter case) changes nothing; another file rebuilds the list.
  media.OpenFolderPlaylist(folder + L"B.MP4");
  // Had the upper-case path rebuilt the list, its first entry would be "B.MP4".
  EXPECT_EQ(media.GetPlaylist()[0], L"b.mp4");
  media.OpenFolderPlaylist(folder + L"c.mp4");
  ASSERT_EQ(media.GetPlaylist().size(), 3u);
  EXPECT_EQ(media.GetPlaylist()[0], L"c.mp4");
  EXPECT_EQ(media.GetPlaylistIndex(), 0);
}

// The folder and the file share the name v, so the file name must be cut from the end of the path,
// not at the first match of the folder name.
TEST(MediaWnd, AFolderNameRepeatedInsideThePathStaysInTheFileName) {
  kctest::TempDir dir;
  std::filesystem::create_directories(dir.path() / "v");
  std::ofstream(dir.path() / "v" / "v.mp4") << "x";
  CMediaWnd media;
  media.OpenFolderPlaylist(dir.wstr() + L"/v/v.mp4");
  ASSERT_EQ(media.GetPlaylist().size(), 1u);
  EXPECT_EQ(media.GetPlaylist()[0], L"v.mp4");
  EXPECT_EQ(media.GetCurrentFilePath(), dir.wstr() + L"/v/v.mp4");
}

// One engine is attached to no windows and the other call passes null; the test expects both calls
// to leave nothing for the pump to dispatch.
TEST(MediaWnd, EngineEventsAreDroppedWithoutTheWindows) {
  CPanoVideoPlayer engine;  // no media window, no panel
  CMediaWnd::PostPlayerEvent(&engine, WM_MEDIA_END_REACHED);
  CMediaWnd::PostPlayerEvent(nullptr, WM_MEDIA_PLAYING);
  EXPECT_EQ(CUIAutomation::PumpUntilIdle(), 0);
}

TEST(MediaWnd, EngineEventsGoToThePanelAndTheEndToTheMediaWindow) {
  MediaFixture f(300, 200);
  CMessageRecorder panelRec(f.panel.GetHWND());
  CMessageRecorder mediaRec(f.hMedia);
  CMediaWnd::OnPositionChanged(f.media.GetPlayer());
  CMediaWnd::OnEndReached(f.media.GetPlayer());
  CUIAutomation::PumpUntilIdle();
  ASSERT_EQ(panelRec.Messages(WM_MEDIA_POSITION_CHANGED).size(), 1u);
  // The position message carries the engine pointer in wParam, so the panel can tell which player
  // sent it.
  EXPECT_EQ(panelRec.Messages(WM_MEDIA_POSITION_CHANGED)[0].wParam, reinterpret_cast<WPARAM>(f.media.GetPlayer()));
  EXPECT_EQ(mediaRec.Messages(WM_MEDIA_END_REACHED).size(), 1u);
}

TEST(VolumeDlg, SliderPostsItsValueAndShowsItAsTooltip) {
  SkinScope skins;
  TestWindow owner(L"<Window><VerticalLayout/></Window>");
  HWND hOwner = duitest::Open(owner, 200, 200);
  CVolumeDlg dlg;
  // The dialog is created without a parent, and its owner is set only afterwards, through
  // SetOwnerPanel.
  HWND h = dlg.Create(nullptr, L"CVolumeDlg", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, 10, 10, 40, 130);
  ASSERT_TRUE(h);
  ::SetWindowPos(h, nullptr, 10, 10, 40, 130, SWP_NOZORDER | SWP_NOACTIVATE);
  dlg.SetOwnerPanel(hOwner);
  CUIAutomation::PumpUntilIdle();
  ASSERT_NE(dlg.GetSlider(), nullptr);
  CMessageRecorder rec(hOwner);
  CUIAutomation ui(h);
  // Both ends and then a middle value; the recorder keeps every message, so back() is the one the
  // last move posted, and its tooltip reads, say, "40%".
  for (int value : {0, 100, 40}) {
    ASSERT_TRUE(ui.SetSliderValue(L"sliderVol", value)) << value;
    CUIAutomation::PumpUntilIdle();
    auto posted = rec.Messages(WM_MEDIA_SET_VOLUME);
    ASSERT_FALSE(posted.empty()) << value;
    EXPECT_EQ(static_cast<int>(posted.back().wParam), value);
    EXPECT_EQ(dlg.GetSlider()->GetToolTip(), std::to_wstring(value) + L"%");
  }

  // Escape hides the window, which the panel can show again.
  ::SetFocus(h);
  ui.PressKey(VK_ESCAPE);
  CUIAutomation::PumpUntilIdle();
  // Escape hides the dialog but keeps the window alive, so it can be shown again.
  EXPECT_TRUE(::IsWindow(h));
  EXPECT_FALSE(::IsWindowVisible(h));
  ::ShowWindow(h, SW_SHOW);
  ::SetFocus(h);
  EXPECT_TRUE(::IsWindowVisible(h));
  // Losing the focus hides it.
  ::SetFocus(hOwner);
  CUIAutomation::PumpUntilIdle();
  EXPECT_FALSE(::IsWindowVisible(h));
  dlg.Close();
  owner.Close();
  CUIAutomation::PumpUntilIdle();
}
