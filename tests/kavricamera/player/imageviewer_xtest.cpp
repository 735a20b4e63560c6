// The image viewer's windows on a real window, inside a parent as kc_viewer gives them one.
#include <gtest/gtest.h>

#include <fstream>

#include "../../../tools/viewer/viewerhost.h"
#include "kavricamera/player/imageviewerwnd.h"
#include "platform/text.h"
#include "synthcam/synthcam.h"
#include "testwindow.h"
#include "xsupport.h"

using namespace DuiLib;
using namespace xtest;

namespace {

// The skins with their images made from the drawings (the build's copy).
std::wstring BuiltSkins() { return (kctest::BinaryDir() / "app" / "gui" / "KavriCameraRes_en").wstring().append(L"/"); }

struct ViewerFixture {
  duitest::TestWindow parent{L"<Window><VerticalLayout bkcolor=\"#FF101418\"/></Window>"};
  CImageViewerWnd viewer;
  HWND hParent = nullptr, hViewer = nullptr;
  // parent: its screen rectangle; viewer: its place inside the parent.
  ViewerFixture(RECT parentRc, RECT viewerRc) {
    CPaintManagerUI::SetResourcePath(BuiltSkins().c_str());
    hParent = parent.Create(nullptr, L"host", WS_POPUP | WS_VISIBLE, 0, parentRc.left, parentRc.top, parentRc.right - parentRc.left,
                            parentRc.bottom - parentRc.top);
    hViewer = viewer.Create(hParent, L"CImageViewerWnd", WS_CHILD | WS_VISIBLE, 0, viewerRc.left, viewerRc.top,
                            viewerRc.right - viewerRc.left, viewerRc.bottom - viewerRc.top);
    PumpIdle();
  }
  ~ViewerFixture() {
    parent.Close();
    PumpUntil([&] { return !::IsWindow(hParent); });
  }
  std::wstring Title() {
    CControlUI* label = viewer.TitleWindow().GetPaintManager().FindControl(L"ImageFullPath");
    return label ? std::wstring(label->GetText().GetData()) : L"<none>";
  }
};

bool WriteScenePng(const std::filesystem::path& file, int w, int h, double degrees) {
  const synthcam::Image img = synthcam::RenderScene(w, h, synthcam::RotationAboutAxis({0, 1, 0}, degrees * 3.14159265358979 / 180));
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(img.rgb.data()), w, h, 24, w * 3, SDL_PIXELFORMAT_RGB24);
  const bool ok = s && IMG_SavePNG(s, file.string().c_str()) == 0;
  if (s) SDL_FreeSurface(s);
  return ok;
}

bool Near(std::uint32_t a, std::uint32_t b, int tol) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tol) return false;
  return true;
}

std::uint32_t CentreColour(const synthcam::Image& img) {
  const std::uint8_t* c = img.pixel(img.width / 2, img.height / 2);
  return (std::uint32_t(c[0]) << 16) | (std::uint32_t(c[1]) << 8) | c[2];
}

// Moves the pointer to the centre of rc, lets the window see it there, then clicks.
bool ClickCentre(const RECT& rc) {
  if (!Xdo({"mousemove", std::to_string((rc.left + rc.right) / 2), std::to_string((rc.top + rc.bottom) / 2)})) return false;
  PumpIdle();
  return Xdo({"mousedown", "1"}) && (PumpIdle(), Xdo({"mouseup", "1"}));
}

// Sees the requests to iconify a window that clients send to the root window (what a window
// manager acts on; Xvfb runs none).
class IconifyRequests {
 public:
  IconifyRequests() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
    changeState_ = XInternAtom(dpy_, "WM_CHANGE_STATE", False);
  }
  ~IconifyRequests() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  // True once window xid asked to be iconified.
  bool Asked(unsigned long xid) {
    while (dpy_ && XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == changeState_ && e.xclient.data.l[0] == IconicState)
        asked_.push_back(e.xclient.window);
    }
    return std::find(asked_.begin(), asked_.end(), xid) != asked_.end();
  }

 private:
  Display* dpy_;
  Atom changeState_ = None;
  std::vector<unsigned long> asked_;
};

std::vector<LONG> Rect(HWND h) {
  RECT r{};
  ::GetWindowRect(h, &r);
  return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

TEST(ImageViewer, OpensAStillAndMovesThroughItsFolderWithTheTitleFollowing) {
  kctest::TempDir dir;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteScenePng(dir.path() / ("pano" + std::to_string(i) + ".png"), 512, 256, 60.0 * i));
  ViewerFixture f(RECT{0, 0, 800, 520}, RECT{0, 0, 800, 520});
  ASSERT_TRUE(f.hViewer);
  const std::wstring first = Utf8ToWide((dir.path() / "pano1.png").string());
  f.viewer.OpenFolder(first);
  f.viewer.OpenFile(first.c_str());
  EXPECT_EQ(f.Title(), first);
  ASSERT_TRUE(PumpUntil([&] { return f.viewer.ImageWindow().ScansMerged() == 1; }, 10000));
  ASSERT_EQ(f.viewer.ImageWindow().ImageList().size(), 3u);

  // The panorama and the panel on the screen.
  SaveScreen("imageviewer");
  const Shot shot = GrabScreen();
  const RECT panel = {0, 520 - 60, 800, 520};
  EXPECT_GT(shot.Count(panel, 0x1B1E23), 800 * 60 / 2);
  int coloured = 0;
  for (int y = 60; y < 440; y += 10)
    for (int x = 10; x < 790; x += 10) {
      const std::uint32_t p = shot.At(x, y);
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (std::max({r, g, b}) - std::min({r, g, b}) > 40) ++coloured;
    }
  EXPECT_GT(coloured, 500);

  // Next (sent by the next button) and previous (posted by the previous button).
  ::SendMessageW(f.hViewer, WM_IMAGE_NEXT, 0, 0);
  const std::wstring second = f.viewer.ImageWindow().GetCurrentFilePath();
  EXPECT_NE(second, first);
  EXPECT_EQ(f.Title(), second);
  EXPECT_EQ(f.viewer.ImageWindow().Renderer().GetCurrentPath(), second);
  ::PostMessageW(f.hViewer, WM_IMAGE_PREVIOUS, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return f.Title() == first; }));
  EXPECT_EQ(f.viewer.ImageWindow().Renderer().GetCurrentPath(), first);
}

TEST(ImageViewer, TheMenuOpensAboveTheViewOptionButtonOfTheParent) {
  ViewerFixture f(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1080});
  ASSERT_TRUE(f.hViewer);
  POINT p = f.viewer.PlayPanel().MenuPosition();
  EXPECT_EQ(p.x, 1802);
  EXPECT_EQ(p.y, 833);
  f.viewer.PlayPanel().SetFullScreen(true);
  p = f.viewer.PlayPanel().MenuPosition();
  EXPECT_EQ(p.x, 1802);
  EXPECT_EQ(p.y, 873);
}

TEST(ImageViewer, ButtonWindowsGoToTheImageWindowsEdgesAndTheRedrawTimerWaitsForAPaint) {
  // Viewer at (100, 100), 1280 wide; the image strip (30 below its top, the panel's 60 above its
  // bottom) lies at (100, 130)-(1380, 790).
  ViewerFixture f(RECT{0, 0, 1480, 900}, RECT{100, 100, 1380, 100 + 30 + 660 + 60});
  ASSERT_TRUE(f.hViewer);
  RECT m{};
  ::GetWindowRect(f.viewer.ImageWindow().GetHWND(), &m);
  EXPECT_EQ((std::vector<LONG>{m.left, m.top, m.right, m.bottom}), (std::vector<LONG>{100, 130, 1380, 790}));
  ::SendMessageW(f.hViewer, WM_PLAYER_SHOW_PRE_BUTTON, 0, 0);
  ::SendMessageW(f.hViewer, WM_PLAYER_SHOW_NEXT_BUTTON, 0, 0);
  RECT pre{}, next{};
  ::GetWindowRect(f.viewer.PreButton().GetHWND(), &pre);
  ::GetWindowRect(f.viewer.NextButton().GetHWND(), &next);
  EXPECT_EQ(pre.left, 110);
  EXPECT_EQ(pre.top, 436);
  EXPECT_EQ(next.left, 1323);
  EXPECT_EQ(next.top, 436);
  EXPECT_EQ(pre.right - pre.left, 47);

  EXPECT_EQ(f.viewer.RedrawTimerStarts(), 0);
  f.viewer.LayoutForScreenMode(false);
  EXPECT_EQ(f.viewer.RedrawTimerStarts(), 0);  // not before the paint
  ASSERT_TRUE(PumpUntil([&] { return f.viewer.RedrawTimerStarts() == 1; }));
  PumpIdle();
  EXPECT_EQ(f.viewer.RedrawTimerStarts(), 1);
}

TEST(ImageViewer, ClicksOnTheViewMenuAndTheNextButtonReachTheImage) {
  kctest::TempDir dir;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(WriteScenePng(dir.path() / ("p" + std::to_string(i) + ".png"), 256, 128, 90.0 * i));
  ViewerFixture f(RECT{0, 0, 800, 520}, RECT{0, 0, 800, 520});
  ASSERT_TRUE(f.hViewer);
  const std::wstring first = Utf8ToWide((dir.path() / "p0.png").string());
  f.viewer.OpenFolder(first);
  f.viewer.OpenFile(first.c_str());
  ASSERT_TRUE(PumpUntil([&] { return f.viewer.ImageWindow().ScansMerged() == 1; }, 10000));

  // "View mode" opens the menu; its second item is the sphere view.
  CControlUI* option = f.viewer.PlayPanel().GetPaintManager().FindControl(L"btnImageViewOption");
  ASSERT_TRUE(option);
  const RECT rc = ScreenRect(option);
  ASSERT_TRUE(Xdo({"mousemove", std::to_string((rc.left + rc.right) / 2), std::to_string((rc.top + rc.bottom) / 2), "click", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return ::IsWindow(f.viewer.PlayPanel().MenuWindow()) && ::IsWindowVisible(f.viewer.PlayPanel().MenuWindow()); }));
  RECT menu{};
  ::GetWindowRect(f.viewer.PlayPanel().MenuWindow(), &menu);
  // Asked for at 800 - 118; wider than 118 px, the menu is moved in to end at the window's edge.
  EXPECT_EQ(menu.right, std::min<LONG>(800, 800 - 118 + (menu.right - menu.left)));
  EXPECT_EQ(menu.top, f.viewer.PlayPanel().MenuPosition().y);
  SaveScreen("imageviewer_menu");
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(menu.left + 40), std::to_string(menu.top + 1 + 30 + 15), "click", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return f.viewer.ImageWindow().Renderer().GetViewMode() == PanoViewSphere; }));
  EXPECT_EQ(f.viewer.PlayPanel().MenuPositionIndex(), 1);

  // The next button, shown over the right edge, moves to the other image and retitles.
  ::SendMessageW(f.hViewer, WM_PLAYER_SHOW_NEXT_BUTTON, 0, 0);
  RECT next{};
  ::GetWindowRect(f.viewer.NextButton().GetHWND(), &next);
  ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(f.viewer.NextButton().GetHWND()); }));
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(next.left + 23), std::to_string(next.top + 23), "click", "1"}));
  ASSERT_TRUE(PumpUntil([&] { return f.Title() != first; }));
  EXPECT_EQ(f.Title(), f.viewer.ImageWindow().GetCurrentFilePath());
}

TEST(ImageViewer, APanelTallerThanTheWindowIsKeptInsideIt) {
  // A skin whose panel strip asks for more than the window has: the strips stay inside the window.
  kctest::TempDir dir;
  const auto skins = dir.path() / "skins";
  std::filesystem::copy(kctest::BinaryDir() / "app" / "gui" / "KavriCameraRes_en", skins, std::filesystem::copy_options::recursive);
  std::string xml;
  {
    std::ifstream in(skins / "ImageViewer.xml");
    xml.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  const size_t at = xml.find("name=\"Imageplaypanel\" height=\"60\"");
  ASSERT_NE(at, std::string::npos);
  xml.replace(at, std::string("name=\"Imageplaypanel\" height=\"60\"").size(), "name=\"Imageplaypanel\" height=\"5000\"");
  std::ofstream(skins / "ImageViewer.xml") << xml;
  duitest::TestWindow parent{L"<Window><VerticalLayout bkcolor=\"#FF101418\"/></Window>"};
  HWND hParent = parent.Create(nullptr, L"host", WS_POPUP | WS_VISIBLE, 0, 0, 0, 400, 300);
  CPaintManagerUI::SetResourcePath(Utf8ToWide(skins.string() + "/").c_str());
  {
    CImageViewerWnd viewer;
    ASSERT_TRUE(viewer.Create(hParent, L"CImageViewerWnd", WS_CHILD | WS_VISIBLE, 0, 0, 0, 400, 300));
    PumpIdle();
    RECT image{}, panel{};
    ::GetWindowRect(viewer.ImageWindow().GetHWND(), &image);
    ::GetWindowRect(viewer.PlayPanel().GetHWND(), &panel);
    EXPECT_GE(image.bottom, image.top);
    EXPECT_GE(panel.top, 30);
    EXPECT_LE(panel.bottom, 300);
    ::DestroyWindow(viewer.GetHWND());
    PumpUntil([&] { return !::IsWindow(viewer.GetHWND()); });
  }
  CPaintManagerUI::SetResourcePath(BuiltSkins().c_str());
  parent.Close();
  PumpUntil([&] { return !::IsWindow(hParent); });
}

TEST(ImageViewer, TheHostAnswersFullScreenNormalAndMiniClickedOnThePanel) {
  kctest::TempDir dir;
  ASSERT_TRUE(WriteScenePng(dir.path() / "pano.png", 512, 256, 0));
  const std::uint32_t front = CentreColour(synthcam::RenderScene(512, 256));
  CPaintManagerUI::SetResourcePath(BuiltSkins().c_str());
  CViewerHost host;
  ASSERT_TRUE(host.Open(40, 40, 960, 600));
  ASSERT_TRUE(host.OpenImage(Utf8ToWide((dir.path() / "pano.png").string())));
  CPaintManagerUI& panel = host.viewer.PlayPanel().GetPaintManager();
  // The picture (the scene's front at the image strip's centre) and the panel's icons.
  ASSERT_TRUE(PumpUntil([&] { return Near(GrabScreen().At(40 + 480, 70 + 255), front, 40); }, 10000))
      << std::hex << GrabScreen().At(520, 325) << " vs " << front;
  SaveScreen("imageviewer_host");
  {
    const Shot shot = GrabScreen();
    for (const wchar_t* name : {L"btnImagePlay", L"btnOpenImageMini", L"btnImageScreenFull", L"btnImageViewOption"}) {
      const RECT rc = ScreenRect(panel.FindControl(name));
      EXPECT_EQ(rc.right - rc.left, 36) << WideToUtf8(name);
      EXPECT_GT(shot.Count(rc, 0xE8EAED, 40), 10) << WideToUtf8(name) << ": no icon drawn";
    }
  }

  // "Mini" iconifies the host.
  IconifyRequests iconify;
  ASSERT_TRUE(ClickCentre(ScreenRect(panel.FindControl(L"btnOpenImageMini"))));
  ASSERT_TRUE(PumpUntil([&] { return host.received.size() == 1; }));
  EXPECT_EQ(host.received[0], WM_IMAGE_OPEN_MINI);
  EXPECT_TRUE(PumpUntil([&] { return iconify.Asked(NativeWindowOf(host.GetHWND())); }));

  // Normal size while not full screen changes nothing.
  ::SendMessageW(host.GetHWND(), WM_IMAGE_NORMAL_SCREEN, 0, 0);
  EXPECT_EQ(Rect(host.GetHWND()), (std::vector<LONG>{40, 40, 1000, 640}));
  host.received.clear();

  ASSERT_TRUE(ClickCentre(ScreenRect(panel.FindControl(L"btnImageScreenFull"))));
  ASSERT_TRUE(PumpUntil([&] { return host.IsFullScreen(); }));
  // A second full-screen message keeps the size to come back to.
  ::SendMessageW(host.GetHWND(), WM_IMAGE_FULL_SCREEN, 0, 0);
  host.received.pop_back();
  EXPECT_EQ(Rect(host.GetHWND()), (std::vector<LONG>{0, 0, 1280, 1024}));
  EXPECT_EQ(Rect(host.viewer.ImageWindow().GetHWND()), (std::vector<LONG>{0, 30, 1280, 964}));
  EXPECT_EQ(Rect(host.viewer.PlayPanel().GetHWND()), (std::vector<LONG>{0, 964, 1280, 1024}));
  EXPECT_TRUE(panel.FindControl(L"btnImageScreenNormal")->IsVisible());
  EXPECT_FALSE(panel.FindControl(L"btnImageScreenFull")->IsVisible());
  // Redrawn at the new size: the front at the centre of the screen's image strip.
  EXPECT_TRUE(PumpUntil([&] { return Near(GrabScreen().At(640, 30 + 467), front, 40); }, 10000));
  SaveScreen("imageviewer_host_fullscreen");
  // The menu over the full-screen panel stays on the screen.
  ASSERT_TRUE(ClickCentre(ScreenRect(panel.FindControl(L"btnImageViewOption"))));
  ASSERT_TRUE(PumpUntil([&] { return ::IsWindow(host.viewer.PlayPanel().MenuWindow()); }));
  const std::vector<LONG> menu = Rect(host.viewer.PlayPanel().MenuWindow());
  EXPECT_LE(menu[2], 1280);
  EXPECT_EQ(menu[1], 1024 - 207);
  SaveScreen("imageviewer_host_fullscreen_menu");
  ::SendMessageW(host.viewer.PlayPanel().MenuWindow(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(host.viewer.PlayPanel().MenuWindow()); }));

  ASSERT_TRUE(ClickCentre(ScreenRect(panel.FindControl(L"btnImageScreenNormal"))));
  ASSERT_TRUE(PumpUntil([&] { return !host.IsFullScreen(); }));
  EXPECT_EQ(Rect(host.GetHWND()), (std::vector<LONG>{40, 40, 1000, 640}));
  EXPECT_EQ(Rect(host.viewer.ImageWindow().GetHWND()), (std::vector<LONG>{40, 70, 1000, 580}));
  EXPECT_TRUE(panel.FindControl(L"btnImageScreenFull")->IsVisible());
  EXPECT_TRUE(PumpUntil([&] { return Near(GrabScreen().At(40 + 480, 70 + 255), front, 40); }, 10000));
  EXPECT_EQ(host.received, (std::vector<UINT>{WM_IMAGE_FULL_SCREEN, WM_IMAGE_NORMAL_SCREEN}));
  host.Close();
  PumpUntil([&] { return !::IsWindow(host.GetHWND()); });
}
