// Drawing with cairo and pango for the SDL backend (internal to this library).
//
// CCairoTarget draws one paint of one window into a cairo context. Text is laid out by pango
// with fontconfig's fallback (a CJK font takes the characters the named font lacks); MeasureText
// uses the same layout, so a measured text is exactly as wide as its drawing. Images are decoded
// by their content (SDL_image), kept premultiplied in a cache and drawn scaled from their source
// part to the destination; rounded borders are drawn once per size and colour and copied after.
// Laid-out texts are kept, so a repaint of unchanged texts does not shape them again. Text
// measuring may run on any thread: every use of pango (measuring, drawing, the kept layouts)
// holds one lock, since pango and fontconfig must not be used from two threads at once. Drawing
// runs on the UI thread.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "duilib/uibackend.h"

namespace DuiLib::sdlimpl {

class CCairoTarget : public IRenderTarget {
 public:
  // origin is where the window's client (0,0) lies in cr; owns: destroy cr with the target.
  CCairoTarget(cairo_t* cr, POINT origin, bool owns = false);
  ~CCairoTarget() override;
  void FillRect(const RECT& rc, DWORD argb) override;
  void DrawBorder(const RECT& rc, DWORD argb, int size, SIZE round) override;
  void DrawImage(const std::wstring& path, const RECT& dest, const RECT& source, BYTE fade) override;
  void DrawImageEx(const TImageDrawInfo& info) override;
  void DrawText(const std::wstring& text, const RECT& rc, const TFontInfo& font, DWORD argb, UINT style) override;
  void DrawHtmlText(const std::wstring& text, const RECT& rc, const TFontInfo& font, DWORD argb, UINT style) override;
  void PushClip(const RECT& rc) override;
  void PopClip() override;

 private:
  void DrawLayoutText(const std::wstring& text, const std::string& markup, const RECT& rc, const TFontInfo& font,
                      DWORD argb, UINT style);
  cairo_t* m_cr;
  bool m_owns;
  int m_depth = 0;
};

SIZE MeasureTextPango(const std::wstring& text, const TFontInfo& font, UINT style, int width);

// The decoded image (premultiplied ARGB32), or nullptr when the file is missing or not an image
// (traced once per file). The cache owns it. An image longer than 2048 pixels on a side is kept
// reduced to that; drawing still takes source rectangles in the file's pixels.
cairo_surface_t* CachedImage(const std::wstring& path);
void ClearImageCache();

}  // namespace DuiLib::sdlimpl
