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

std::wstring HostTitle(CViewerHost& host) {
  CControlUI* label = host.viewer.TitleWindow().GetPaintManager().FindControl(L"ImageFullPath");
  return label ? std::wstring(label->GetText().GetData()) : L"<none>";
}

// Rests the pointer on the image window's left (previous) or right (next) hover zone, as a user
// does, until the viewer shows that edge's button; its screen rectangle then.
bool HoverEdgeButton(CViewerHost& host, bool previous, RECT* button) {
  RECT m{};
  ::GetWindowRect(host.viewer.ImageWindow().GetHWND(), &m);
  const int y = m.top + (m.bottom - m.top) / 2;
  const int x = previous ? m.left + 10 + 23 : m.right - 10 - 23;
  const HWND hb = previous ? host.viewer.PreButton().GetHWND() : host.viewer.NextButton().GetHWND();
  if (!::IsWindowVisible(hb)) {
    // Into the zone from the middle, so the window sees the pointer arrive and rest there.
    if (!Xdo({"mousemove", std::to_string((m.left + m.right) / 2), std::to_string(y)})) return false;
    PumpIdle();
    if (!Xdo({"mousemove", std::to_string(x), std::to_string(y)})) return false;
    if (!PumpUntil([&] { return ::IsWindowVisible(hb) != FALSE; }, 5000)) return false;
  }
  return ::GetWindowRect(hb, button) != FALSE;
}

// Hovers the edge and clicks its button.
bool ClickEdgeButton(CViewerHost& host, bool previous) {
  RECT b{};
  if (!HoverEdgeButton(host, previous, &b)) return false;
  return Xdo({"mousemove", std::to_string((b.left + b.right) / 2), std::to_string((b.top + b.bottom) / 2), "click", "1"});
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

TEST(ImageViewer, AfterAFailedNextPictureAndTitleAgreeInBothSizesAndGoingBackDrawsTheImageAgain) {
  // The folder: a.png (shown first) and b.jpg, empty, which does not load.
  kctest::TempDir dir;
  constexpr std::uint32_t kGood = 0x3CA0E0;
  ASSERT_TRUE(WriteSolidPng(dir.path() / "a.png", 256, 128, kGood));
  std::ofstream(dir.path() / "b.jpg", std::ios::binary);
  const std::wstring a = Utf8ToWide((dir.path() / "a.png").string()), b = Utf8ToWide((dir.path() / "b.jpg").string());
  CPaintManagerUI::SetResourcePath(BuiltSkins().c_str());
  CViewerHost host;
  ASSERT_TRUE(host.Open(40, 40, 960, 600));
  ASSERT_TRUE(host.OpenImage(a));
  ASSERT_TRUE(PumpUntil([&] { return host.foldersScanned == 1; }, 10000));
  CImageWnd& image = host.viewer.ImageWindow();
  ASSERT_EQ(image.ImageList(), (std::vector<std::wstring>{L"a.png", L"b.jpg"}));
  CPaintManagerUI& panel = host.viewer.PlayPanel().GetPaintManager();
  // The image window's screen rectangle, less a margin for the edge buttons.
  auto strip = [&] {
    RECT m{};
    ::GetWindowRect(image.GetHWND(), &m);
    return Inset(m, 60);
  };
  auto pictureShown = [&] {
    const RECT r = strip();
    return GrabScreen().Count(r, kGood) == (r.right - r.left) * (r.bottom - r.top);
  };
  auto noPicture = [&] { return GrabScreen().Count(strip(), kGood) == 0; };
  ASSERT_TRUE(PumpUntil(pictureShown, 10000));

  // Next, clicked on the edge button: b does not load, and says so under its own name.
  ASSERT_TRUE(ClickEdgeButton(host, false));
  ASSERT_TRUE(PumpUntil([&] { return HostTitle(host) == b; }));
  EXPECT_EQ(image.StatusText(), L"This image cannot be shown.");
  EXPECT_TRUE(PumpUntil(noPicture));

  // Full screen, then normal size: the redraw after each re-layout leaves a's picture away.
  const struct {
    const wchar_t* button;
    const char* shot;
  } sizes[] = {{L"btnImageScreenFull", "imageviewer_failed_next_fullscreen"}, {L"btnImageScreenNormal", "imageviewer_failed_next_normal"}};
  for (const auto& size : sizes) {
    const int resizes = image.ResizeCount();
    ASSERT_TRUE(ClickCentre(ScreenRect(panel.FindControl(size.button)))) << WideToUtf8(size.button);
    ASSERT_TRUE(PumpUntil([&] { return image.ResizeCount() > resizes; }, 10000)) << WideToUtf8(size.button);
    EXPECT_FALSE(image.Renderer().IsShown()) << WideToUtf8(size.button);
    EXPECT_EQ(HostTitle(host), b);
    EXPECT_EQ(image.StatusText(), L"This image cannot be shown.");
    EXPECT_TRUE(PumpUntil(noPicture)) << WideToUtf8(size.button);
    PumpIdle();
    EXPECT_TRUE(noPicture()) << WideToUtf8(size.button);
    SaveScreen(size.shot);
  }
  EXPECT_FALSE(host.IsFullScreen());

  // Previous: a again, drawn, under its own name.
  ASSERT_TRUE(ClickEdgeButton(host, true));
  ASSERT_TRUE(PumpUntil([&] { return HostTitle(host) == a; }));
  EXPECT_EQ(image.StatusText(), L"");
  EXPECT_TRUE(image.Renderer().IsShown());
  EXPECT_TRUE(PumpUntil(pictureShown, 10000));
  SaveScreen("imageviewer_back_after_failed");
  host.Close();
  PumpUntil([&] { return !::IsWindow(host.GetHWND()); });
}

TEST(ImageViewer, NextWalksTheFolderByNameWithLetterCaseIgnored) {
  // Made in an order of their own; the viewer goes by name from the opened file on.
  kctest::TempDir dir;
  const struct {
    const char* name;
    std::uint32_t colour;
  } files[] = {{"e.png", 0xE0A020}, {"A.png", 0x20A0E0}, {"c.png", 0x808080}, {"D.png", 0x40E040}, {"b.png", 0xE040A0}};
  for (const auto& file : files) ASSERT_TRUE(WriteSolidPng(dir.path() / file.name, 64, 32, file.colour));
  CPaintManagerUI::SetResourcePath(BuiltSkins().c_str());
  CViewerHost host;
  ASSERT_TRUE(host.Open(40, 40, 640, 400));
  ASSERT_TRUE(host.OpenImage(Utf8ToWide((dir.path() / "c.png").string())));
  ASSERT_TRUE(PumpUntil([&] { return host.foldersScanned == 1; }, 10000));
  RECT m{};
  ::GetWindowRect(host.viewer.ImageWindow().GetHWND(), &m);
  const RECT middle{(m.left + m.right) / 2 - 20, (m.top + m.bottom) / 2 - 20, (m.left + m.right) / 2 + 20, (m.top + m.bottom) / 2 + 20};
  for (int step : {1, 4, 3, 0}) {  // A, b, D, e
    const std::wstring path = Utf8ToWide((dir.path() / files[step].name).string());
    ASSERT_TRUE(ClickEdgeButton(host, false));
    ASSERT_TRUE(PumpUntil([&] { return HostTitle(host) == path; })) << files[step].name << " expected, "
                                                                                               << WideToUtf8(HostTitle(host)) << " shown";
    EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Count(middle, files[step].colour) == 40 * 40; })) << files[step].name;
  }
  SaveScreen("imageviewer_walk_by_name");
  host.Close();
  PumpUntil([&] { return !::IsWindow(host.GetHWND()); });
}

TEST(ImageViewer, TheEdgeButtonsHideWhenThePointerLeavesTheirZone) {
  kctest::TempDir dir;
  constexpr std::uint32_t kImage = 0x50C050, kButton = 0x262A30, kButtonHot = 0x2F7DE1;  // the button's grounds
  ASSERT_TRUE(WriteSolidPng(dir.path() / "p.png", 64, 32, kImage));
  CPaintManagerUI::SetResourcePath(BuiltSkins().c_str());
  CViewerHost host;
  ASSERT_TRUE(host.Open(40, 40, 640, 400));
  ASSERT_TRUE(host.OpenImage(Utf8ToWide((dir.path() / "p.png").string())));
  RECT m{};
  ::GetWindowRect(host.viewer.ImageWindow().GetHWND(), &m);
  for (bool previous : {true, false}) {
    const HWND hb = previous ? host.viewer.PreButton().GetHWND() : host.viewer.NextButton().GetHWND();
    RECT b{};
    ASSERT_TRUE(HoverEdgeButton(host, previous, &b)) << (previous ? "previous" : "next");
    EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Count(b, kImage) == 0; }));  // the button over the picture
    // Out of the zone, over the picture: the image window takes the focus and the button goes.
    ASSERT_TRUE(Xdo({"mousemove", std::to_string((m.left + m.right) / 2), std::to_string((m.top + m.bottom) / 2)}));
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindowVisible(hb); })) << (previous ? "previous" : "next");
    EXPECT_TRUE(PumpUntil([&] {
      const Shot shot = GrabScreen();
      return shot.Count(b, kButton) + shot.Count(b, kButtonHot) == 0;
    })) << (previous ? "previous" : "next");
    // The picture is whole again where the button (and its tool tip) had been.
    EXPECT_TRUE(PumpUntil([&] { return GrabScreen().Count(Inset(m, 1), kImage) == (m.right - m.left - 2) * (m.bottom - m.top - 2); }))
        << (previous ? "previous" : "next");
    SaveScreen(previous ? "imageviewer_edge_button_gone_previous" : "imageviewer_edge_button_gone_next");
  }
  host.Close();
  PumpUntil([&] { return !::IsWindow(host.GetHWND()); });
}
