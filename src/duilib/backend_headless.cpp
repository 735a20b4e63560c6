// The headless backend: no screen, no pixels; fixed metrics so layouts are reproducible.
#include <algorithm>

#include "duilib/uibackend.h"

namespace DuiLib {
namespace {

// Every drawing call discards its arguments, so control painting code runs without producing
// pixels.
class HeadlessTarget : public IRenderTarget {
 public:
  void FillRect(const RECT&, DWORD) override {}
  void DrawBorder(const RECT&, DWORD, int, SIZE) override {}
  void DrawImage(const std::wstring&, const RECT&, const RECT&, BYTE) override {}
  void DrawText(const std::wstring&, const RECT&, const TFontInfo&, DWORD, UINT) override {}
  void PushClip(const RECT&) override {}
  void PopClip() override {}
};

class HeadlessBackend : public IUIBackend {
 public:
  const char* Name() const override { return "headless"; }
  // A fixed 1920x1080 screen whose work area leaves 40 px off the bottom.
  RECT GetScreenRect() const override { return RECT{0, 0, 1920, 1080}; }
  RECT GetWorkArea() const override { return RECT{0, 0, 1920, 1040}; }
  void OnWindowCreated(HWND) override {}
  void OnWindowChanged(HWND) override {}
  void OnWindowDestroyed(HWND) override {}
  // A new target is made for each paint; EndPaint simply drops it.
  std::unique_ptr<IRenderTarget> BeginPaint(HWND) override { return std::make_unique<HeadlessTarget>(); }
  void EndPaint(HWND, std::unique_ptr<IRenderTarget>) override {}
  // Each character is half the font size wide (at least 1), and each line is size+4 high; a size
  // of 0 or less counts as 12. For example, size 13 gives 6 and 17. Ten characters with
  // DT_WORDBREAK at width 25 fit 4 per line, giving 3 lines and a size of 24 by 51.
  SIZE MeasureText(const std::wstring& text, const TFontInfo& font, UINT style, int width) const override {
    const int size = font.iSize > 0 ? font.iSize : 12;
    const int charWidth = std::max(1, size / 2);
    const int lineHeight = size + 4;
    if (text.empty()) return SIZE{0, lineHeight};
    // Lines split at '\n'; with word breaking each line wraps at the given width.
    int widest = 0, lines = 0;
    size_t start = 0;
    // Because of <=, a trailing '\n' adds an empty last line. With DT_SINGLELINE the whole text,
    // newlines included, is measured as one line. A line's trailing '\r' is not counted.
    while (start <= text.size()) {
      size_t end = text.find(L'\n', start);
      if (end == std::wstring::npos || (style & DT_SINGLELINE)) end = text.size();
      std::wstring line = text.substr(start, end - start);
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      int w = static_cast<int>(line.size()) * charWidth;
      if ((style & DT_WORDBREAK) && width > 0 && w > width) {
        const int perLine = std::max(1, width / charWidth);
        lines += (static_cast<int>(line.size()) + perLine - 1) / perLine;
        w = perLine * charWidth;
      } else {
        ++lines;
      }
      widest = std::max(widest, w);
      if (end >= text.size()) break;
      start = end + 1;
    }
    return SIZE{widest, lines * lineHeight};
  }
  void PumpInput() override {}
  // INFINITE tells callers there is no input to poll for. Screenshot always fails because nothing
  // is drawn.
  DWORD InputPollInterval() const override { return INFINITE; }
  bool Screenshot(HWND, UIImage&) override { return false; }
};

}  // namespace

std::shared_ptr<IUIBackend> CreateHeadlessBackend() { return std::make_shared<HeadlessBackend>(); }

}  // namespace DuiLib
