// What the library asks of a drawing backend: images resolved against the skin folder and
// placed by their description, texts in the skin's fonts, widths measured by the backend.
#include <gtest/gtest.h>

#include "testwindow.h"

using namespace DuiLib;
using duitest::R;
using duitest::TestWindow;

namespace {

// One recorded draw call, in paint order.
struct Drawn {
  std::wstring what;  // "image:<path>" or "text:<text>"
  RECT rc;
  RECT source;
  // Stays 0 for images, which carry no font.
  int fontSize = 0;
};

// Appends each image and text draw to the caller's vector and drops fills, borders and clips, so a
// paint leaves only images and texts to compare.
class RecordingTarget : public IRenderTarget {
 public:
  // The vector belongs to the backend and must outlive this target.
  explicit RecordingTarget(std::vector<Drawn>* out) : m_out(out) {}
  void FillRect(const RECT&, DWORD) override {}
  void DrawBorder(const RECT&, DWORD, int, SIZE) override {}
  void DrawImage(const std::wstring& path, const RECT& dest, const RECT& source, BYTE) override {
    m_out->push_back(Drawn{L"image:" + path, dest, source, 0});
  }
  void DrawText(const std::wstring& text, const RECT& rc, const TFontInfo& font, DWORD, UINT) override {
    m_out->push_back(Drawn{L"text:" + text, rc, RECT{}, font.iSize});
  }
  void PushClip(const RECT&) override {}
  void PopClip() override {}

 private:
  std::vector<Drawn>* m_out;
};

// The headless backend with a recording paint.
class RecordingBackend : public IUIBackend {
 public:
  std::vector<Drawn> drawn;
  const char* Name() const override { return "recording"; }
  RECT GetScreenRect() const override { return m_base->GetScreenRect(); }
  RECT GetWorkArea() const override { return m_base->GetWorkArea(); }
  void OnWindowCreated(HWND) override {}
  void OnWindowChanged(HWND) override {}
  void OnWindowDestroyed(HWND) override {}
  // Clearing here leaves drawn holding the most recent paint only.
  std::unique_ptr<IRenderTarget> BeginPaint(HWND) override {
    drawn.clear();
    return std::make_unique<RecordingTarget>(&drawn);
  }
  void EndPaint(HWND, std::unique_ptr<IRenderTarget>) override {}
  // Measures through the headless backend, so widths are the same as without recording.
  SIZE MeasureText(const std::wstring& t, const TFontInfo& f, UINT s, int w) const override {
    return m_base->MeasureText(t, f, s, w);
  }
  void PumpInput() override {}
  DWORD InputPollInterval() const override { return INFINITE; }
  bool Screenshot(HWND, UIImage&) override { return false; }

 private:
  // Supplies the screen, the work area and text measuring.
  std::shared_ptr<IUIBackend> m_base = CreateHeadlessBackend();
};

}  // namespace

TEST(Backend, PaintsImagesFromTheSkinFolderAndTextsInTheSkinFonts) {
  auto backend = std::make_shared<RecordingBackend>();
  SetUIBackend(backend);
  CPaintManagerUI::SetResourcePath(L"/skins/KavriCameraRes_en/");
  // Font 0 is the 12-pixel default and font 1 is 20 pixels. The icon label is 50 wide, the plain
  // label 40, and the name label takes what is left.
  TestWindow w(
      L"<Window size=\"200,100\"><Font id=\"0\" name=\"Sans\" size=\"12\" default=\"true\"/><Font id=\"1\" size=\"20\"/>"
      L"<HorizontalLayout><Label name=\"icon\" width=\"50\" "
      L"bkimage=\"file='FilePage\\VideoType.png' source='0,0,29,29' dest='0,0,25,25'\"/>"
      L"<Label name=\"name\" font=\"1\" text=\"a.mp4\"/><Label name=\"plain\" width=\"40\" text=\"x\"/>"
      L"</HorizontalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 200, 100));
  ::UpdateWindow(w.GetHWND());
  // Three draws in order: the icon image, then the name text, then the plain text.
  ASSERT_EQ(backend->drawn.size(), 3u);
  // The backslash in the skin path becomes a slash, and the path is joined onto the resource path.
  EXPECT_EQ(backend->drawn[0].what, L"image:/skins/KavriCameraRes_en/FilePage/VideoType.png");
  EXPECT_EQ(backend->drawn[0].rc, R(0, 0, 25, 25));
  EXPECT_EQ(backend->drawn[0].source, R(0, 0, 29, 29));
  EXPECT_EQ(backend->drawn[1].what, L"text:a.mp4");
  // The name label runs from 50 to 200 - 40 = 160 and takes the full height of 100.
  EXPECT_EQ(backend->drawn[1].rc, R(50, 0, 160, 100));
  EXPECT_EQ(backend->drawn[1].fontSize, 20);
  EXPECT_EQ(backend->drawn[2].fontSize, 12);  // the default font
  // Widths come from the backend's measure: 5 characters of a 20-pixel font.
  EXPECT_EQ(w.Manager().MeasureText(L"a.mp4", 1).cx, 50);
  EXPECT_EQ(w.Manager().MeasureText(L"", 1).cx, 0);
  // Resets the process-wide resource path and backend, so later tests do not inherit them.
  CPaintManagerUI::SetResourcePath(L"");
  SetUIBackend(nullptr);
}
