// The image window on a real window: the folder's image list and its scan thread, previous and
// next, the hover zones and the view-mode message.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "kavricamera/player/imagewnd.h"
#include "platform/text.h"
#include "testwindow.h"
#include "xsupport.h"

using namespace DuiLib;
using namespace xtest;

namespace {

// The image window, recording the playback-event messages that reach it.
struct RecordingImageWnd : CImageWnd {
  std::vector<std::pair<UINT, WPARAM>> events;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_MEDIA_PLAYING || uMsg == WM_MEDIA_POSITION_CHANGED || uMsg == WM_MEDIA_END_REACHED) events.emplace_back(uMsg, wParam);
    return CImageWnd::HandleMessage(uMsg, wParam, lParam);
  }
};

// The viewer's stand-in: a top-level window holding the image window, recording what it gets.
struct ImageWndFixture {
  duitest::TestWindow parent{L"<Window><VerticalLayout bkcolor=\"#FF202020\"/></Window>"};
  duitest::TestWindow preButton{L"<Window><VerticalLayout bkcolor=\"#FF2F7DE1\"/></Window>"};
  duitest::TestWindow nextButton{L"<Window><VerticalLayout bkcolor=\"#FF2F7DE1\"/></Window>"};
  RecordingImageWnd image;
  HWND hParent = nullptr, hImage = nullptr;
  std::vector<UINT> posted;

  ImageWndFixture() {
    CPaintManagerUI::SetResourcePath((kctest::SourceDir() / "gui" / "KavriCameraRes_en").wstring().append(L"/").c_str());
    parent.onMessage = [this](UINT m, WPARAM, LPARAM, LRESULT&) {
      if (m == WM_PLAYER_SHOW_PRE_BUTTON || m == WM_PLAYER_SHOW_NEXT_BUTTON || m == WM_MEDIA_END_REACHED) posted.push_back(m);
      return false;
    };
    hParent = parent.Create(nullptr, L"viewer", WS_POPUP | WS_VISIBLE, 0, 40, 40, 400, 260);
    hImage = image.Create(hParent, L"ImageWnd", WS_CHILD | WS_VISIBLE, 0, 0, 30, 400, 200);
    preButton.Create(nullptr, L"pre", WS_POPUP, 0, 0, 0, 47, 47);
    nextButton.Create(nullptr, L"next", WS_POPUP, 0, 0, 0, 47, 47);
    image.SetButtonWindows(preButton.GetHWND(), nextButton.GetHWND());
    PumpIdle();
  }
  ~ImageWndFixture() {
    preButton.Close();
    nextButton.Close();
    parent.Close();
    PumpUntil([&] { return !::IsWindow(hParent); });
  }
  bool WaitForScans(int n) {
    return PumpUntil([&] { return image.ScansMerged() >= n; }, 10000);
  }
};

std::vector<std::wstring> Sorted(std::vector<std::wstring> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class ImageWndTest : public ::testing::Test {
 protected:
  kctest::TempDir dir;
  std::wstring W(const std::filesystem::path& p) { return Utf8ToWide(p.string()); }
  void Touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }
};

}  // namespace

TEST_F(ImageWndTest, TheFolderListStartsWithTheOpenedFileAndNextAndPreviousWalkIt) {
  const auto folder = dir.path() / "p";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(WriteSolidPng(folder / "a.jpg", 32, 16, 0xC02020));  // a PNG under a .jpg name loads all the same
  ASSERT_TRUE(WriteSolidPng(folder / "b.jpg", 32, 16, 0x20C020));
  ASSERT_TRUE(WriteSolidPng(folder / "c.png", 32, 16, 0x2020C0));
  Touch(folder / "d.mp4");
  ImageWndFixture f;
  EXPECT_EQ(f.image.GetCurrentFilePath(), L"");
  EXPECT_FALSE(f.image.NextImage());
  EXPECT_FALSE(f.image.PreviousImage());

  f.image.OpenImagePath(W(folder / "b.jpg"));
  EXPECT_EQ(f.image.Folder(), W(folder) + L"/");
  EXPECT_EQ(f.image.ImageIndex(), 0);
  EXPECT_EQ(f.image.ImageList().front(), L"b.jpg");
  ASSERT_TRUE(f.WaitForScans(1));
  EXPECT_EQ(Sorted(f.image.ImageList()), (std::vector<std::wstring>{L"a.jpg", L"b.jpg", L"c.png"}));
  EXPECT_EQ(f.image.ImageList(), (std::vector<std::wstring>{L"b.jpg", L"a.jpg", L"c.png"}));  // the others by name
  ASSERT_TRUE(f.image.LoadImage(f.image.GetCurrentFilePath().c_str()));
  EXPECT_FALSE(f.image.PreviousImage());
  ASSERT_TRUE(f.image.NextImage());
  EXPECT_EQ(f.image.GetCurrentFilePath(), W(folder) + L"/" + f.image.ImageList()[1]);
  EXPECT_EQ(f.image.Renderer().GetCurrentPath(), f.image.GetCurrentFilePath());
  ASSERT_TRUE(f.image.NextImage());
  EXPECT_FALSE(f.image.NextImage());
  ASSERT_TRUE(f.image.PreviousImage());
  ASSERT_TRUE(f.image.PreviousImage());
  EXPECT_EQ(f.image.GetCurrentFilePath(), W(folder / "b.jpg"));
  EXPECT_EQ(f.image.Renderer().GetCurrentPath(), W(folder / "b.jpg"));

  // The same path again, in any letter case, changes nothing; another file rebuilds the list.
  f.image.OpenImagePath(W(folder / "B.JPG"));
  EXPECT_EQ(f.image.ImageList().size(), 3u);
  f.image.OpenImagePath(W(folder / "c.png"));
  EXPECT_EQ(f.image.ImageList().front(), L"c.png");
  EXPECT_EQ(f.image.ImageIndex(), 0);
  ASSERT_TRUE(f.WaitForScans(2));
  EXPECT_EQ(Sorted(f.image.ImageList()), (std::vector<std::wstring>{L"a.jpg", L"b.jpg", L"c.png"}));
}

TEST_F(ImageWndTest, AnOvertakenScanIsDroppedAndAVanishedFolderLeavesTheOpenedFile) {
  const auto one = dir.path() / "one", two = dir.path() / "two", gone = dir.path() / "gone";
  for (const auto& d : {one, two, gone}) std::filesystem::create_directories(d);
  for (const char* n : {"x.jpg", "y.jpg", "z.jpg"}) Touch(one / n);
  for (const char* n : {"m.png", "n.png"}) Touch(two / n);
  Touch(gone / "only.jpg");
  ImageWndFixture f;
  f.image.OpenImagePath(W(one / "x.jpg"));
  f.image.OpenImagePath(W(two / "m.png"));  // before the first scan's result is taken
  ASSERT_TRUE(f.WaitForScans(1));
  PumpIdle();
  EXPECT_EQ(f.image.ScansMerged(), 1);
  EXPECT_EQ(f.image.ImageList(), (std::vector<std::wstring>{L"m.png", L"n.png"}));

  // A folder that is gone by the time it is listed: the list is the opened file alone, and
  // moving to an image that vanished meanwhile fails quietly.
  std::filesystem::remove_all(gone);
  f.image.OpenImagePath(W(gone / "only.jpg"));
  ASSERT_TRUE(f.WaitForScans(2));
  EXPECT_EQ(f.image.ImageList(), (std::vector<std::wstring>{L"only.jpg"}));
  EXPECT_FALSE(f.image.NextImage());
  EXPECT_FALSE(f.image.LoadImage(nullptr));
  EXPECT_FALSE(f.image.LoadImage(W(gone / "only.jpg").c_str()));
}

TEST_F(ImageWndTest, HotZonesSitAtTheEdgesAndAHoverThereAsksForItsButtonOnce) {
  ImageWndFixture f;
  const RECT l = f.image.LeftHotZone(), r = f.image.RightHotZone();
  EXPECT_EQ((std::vector<LONG>{l.left, l.top, l.right, l.bottom}), (std::vector<LONG>{10, 76, 57, 123}));
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{343, 76, 390, 123}));

  // Screen position of the image window's client (0, 0): parent at (40, 40), image at (0, 30).
  ASSERT_TRUE(Xdo({"mousemove", "200", "170"}));
  PumpUntil([] { return false; }, 150);
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(40 + 30), std::to_string(70 + 100)}));
  ASSERT_TRUE(PumpUntil([&] { return !f.posted.empty(); }, 5000));
  EXPECT_EQ(f.posted, (std::vector<UINT>{WM_PLAYER_SHOW_PRE_BUTTON}));

  // With the button shown, a hover there asks for nothing.
  f.posted.clear();
  ::ShowWindow(f.preButton.GetHWND(), SW_SHOWNOACTIVATE);
  ASSERT_TRUE(Xdo({"mousemove", "200", "170"}));
  PumpUntil([] { return false; }, 150);
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(40 + 32), std::to_string(70 + 98)}));
  PumpUntil([] { return false; }, 400);
  EXPECT_TRUE(f.posted.empty());

  // The right zone asks for the next button.
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(40 + 366), std::to_string(70 + 100)}));
  ASSERT_TRUE(PumpUntil([&] { return !f.posted.empty(); }, 5000));
  EXPECT_EQ(f.posted, (std::vector<UINT>{WM_PLAYER_SHOW_NEXT_BUTTON}));
}

TEST_F(ImageWndTest, TheViewModeMessageRedrawsTheImageInThatMode) {
  ASSERT_TRUE(WriteSolidPng(dir.path() / "s.png", 64, 32, 0x808020));
  ImageWndFixture f;
  f.image.OpenImagePath(W(dir.path() / "s.png"));
  ASSERT_TRUE(f.image.LoadImage(W(dir.path() / "s.png").c_str()));
  const int draws = f.image.Renderer().DrawCount();
  ::PostMessageW(f.hImage, WM_IMAGE_SET_VIEW_MODE, PanoViewSphere, 0);
  ASSERT_TRUE(PumpUntil([&] { return f.image.Renderer().DrawCount() > draws; }));
  EXPECT_EQ(f.image.Renderer().GetViewMode(), PanoViewSphere);
}

TEST_F(ImageWndTest, AnImageThatDoesNotLoadLeavesAClearStateAndTheNextGoodOneShowsAgain) {
  ASSERT_TRUE(WriteSolidPng(dir.path() / "a.png", 64, 32, 0xE0E040));
  std::ofstream(dir.path() / "b.jpg", std::ios::binary);  // zero bytes
  ASSERT_TRUE(WriteSolidPng(dir.path() / "c.png", 64, 32, 0x40E0E0));
  ImageWndFixture f;
  ASSERT_TRUE(f.image.LoadImage(W(dir.path() / "a.png").c_str()));
  // The image window's centre on the screen: parent at (40, 40), image at (0, 30), 400 x 200.
  const int cx = 40 + 200, cy = 70 + 100;
  ASSERT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{cx - 5, cy - 5, cx + 5, cy + 5}, 0xE0E040) == 100; }));
  EXPECT_FALSE(f.image.LoadImage(W(dir.path() / "b.jpg").c_str()));
  EXPECT_EQ(f.image.StatusText(), L"This image cannot be shown.");
  EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{cx - 150, cy - 60, cx + 150, cy + 60}, 0xE0E040) == 0; }));
  SaveScreen("imagewnd_cannot_show");
  ASSERT_TRUE(f.image.LoadImage(W(dir.path() / "c.png").c_str()));
  EXPECT_EQ(f.image.StatusText(), L"");
  EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{cx - 5, cy - 5, cx + 5, cy + 5}, 0x40E0E0) == 100; }));
}

TEST_F(ImageWndTest, GoingBackToTheImageBeforeAFailedOneDrawsItAgain) {
  // a (good), b (empty: does not load): after b, a is shown again, by name and on the screen.
  ASSERT_TRUE(WriteSolidPng(dir.path() / "a.png", 64, 32, 0xE07030));
  std::ofstream(dir.path() / "b.jpg", std::ios::binary);
  ImageWndFixture f;
  const int cx = 40 + 200, cy = 70 + 100;  // the image window's centre on the screen
  const RECT middle{cx - 150, cy - 60, cx + 150, cy + 60};
  ASSERT_TRUE(f.image.LoadImage(W(dir.path() / "a.png").c_str()));
  ASSERT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{cx - 5, cy - 5, cx + 5, cy + 5}, 0xE07030) == 100; }));
  // Already shown and nothing failed since: nothing to do.
  const int draws = f.image.Renderer().DrawCount();
  EXPECT_FALSE(f.image.LoadImage(W(dir.path() / "a.png").c_str()));
  EXPECT_EQ(f.image.Renderer().DrawCount(), draws);

  EXPECT_FALSE(f.image.LoadImage(W(dir.path() / "b.jpg").c_str()));
  EXPECT_EQ(f.image.StatusText(), L"This image cannot be shown.");
  // A re-layout while the failure shows keeps the image before it hidden.
  f.image.ResizeImage(false);
  EXPECT_FALSE(f.image.Renderer().IsShown());
  EXPECT_EQ(f.image.Renderer().DrawCount(), draws);
  EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Count(middle, 0xE07030) == 0; }));

  EXPECT_TRUE(f.image.LoadImage(W(dir.path() / "a.png").c_str()));
  EXPECT_EQ(f.image.StatusText(), L"");
  EXPECT_TRUE(f.image.Renderer().IsShown());
  EXPECT_GT(f.image.Renderer().DrawCount(), draws);
  EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Count(RECT{cx - 5, cy - 5, cx + 5, cy + 5}, 0xE07030) == 100; }));

  // The file went away meanwhile: back to the failure's line, no picture.
  EXPECT_FALSE(f.image.LoadImage(W(dir.path() / "b.jpg").c_str()));
  std::filesystem::remove(dir.path() / "a.png");
  EXPECT_FALSE(f.image.LoadImage(W(dir.path() / "a.png").c_str()));
  EXPECT_EQ(f.image.StatusText(), L"This image cannot be shown.");
  EXPECT_FALSE(f.image.Renderer().IsShown());
}

TEST_F(ImageWndTest, TheNextHandlerMovesOnAndAnswersOne) {
  ASSERT_TRUE(WriteSolidPng(dir.path() / "a.png", 32, 16, 0x3070E0));
  ASSERT_TRUE(WriteSolidPng(dir.path() / "b.png", 32, 16, 0xE03070));
  ImageWndFixture f;
  EXPECT_EQ(f.image.OnNextImage(0, 0, 0), 1);  // no list: nothing moves
  EXPECT_EQ(f.image.ImageIndex(), -1);
  f.image.OpenImagePath(W(dir.path() / "a.png"));
  ASSERT_TRUE(f.WaitForScans(1));
  ASSERT_TRUE(f.image.LoadImage(f.image.GetCurrentFilePath().c_str()));
  EXPECT_EQ(f.image.OnNextImage(WM_IMAGE_NEXT, 0, 0), 1);
  EXPECT_EQ(f.image.GetCurrentFilePath(), W(dir.path() / "b.png"));
  EXPECT_EQ(f.image.Renderer().GetCurrentPath(), W(dir.path() / "b.png"));
  EXPECT_EQ(f.image.OnNextImage(0, 0, 0), 1);  // at the end: stays
  EXPECT_EQ(f.image.ImageIndex(), 1);
}

TEST_F(ImageWndTest, OnlyTheEndOfPlaybackIsRelayedToTheRenderersHostWithinItsParent) {
  ImageWndFixture f;
  CPanoImageRenderer& renderer = f.image.Renderer();
  ASSERT_EQ(renderer.GetHostWindow(), f.hImage);
  CImageWnd::OnPlaying(&renderer);
  CImageWnd::OnPositionChanged(&renderer);
  CImageWnd::OnEndReached(&renderer);
  CImageWnd::OnEndReached(nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !f.image.events.empty(); }));
  PumpIdle();  // anything posted before the end-reached message has arrived by now
  EXPECT_EQ(f.image.events, (std::vector<std::pair<UINT, WPARAM>>{{WM_MEDIA_END_REACHED, reinterpret_cast<WPARAM>(&renderer)}}));
  EXPECT_TRUE(f.posted.empty());

  // A host without a parent window, and no host at all: nothing is posted.
  CPanoImageRenderer topLevel, unhosted;
  topLevel.SetHostWindow(f.hParent);
  CImageWnd::OnEndReached(&topLevel);
  CImageWnd::OnEndReached(&unhosted);
  PumpIdle();
  EXPECT_TRUE(f.posted.empty());
  EXPECT_EQ(f.image.events.size(), 1u);
}
