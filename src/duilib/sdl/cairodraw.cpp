// cairo/pango drawing for the SDL backend (see cairodraw.h).
#include "duilib/sdl/cairodraw.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <string>
#include <unordered_map>
#include <vector>

#include <jpeglib.h>  // after <cstdio>, which it needs

#include "duilib/uicontrol.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace DuiLib::sdlimpl {
namespace {

void SetColor(cairo_t* cr, DWORD argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}

void RoundedPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, -G_PI / 2, 0);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, G_PI / 2);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, G_PI / 2, G_PI);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, G_PI, 3 * G_PI / 2);
  cairo_restore(cr);
  cairo_close_path(cr);
}

// ---- text ----

// One font map and context for measuring and drawing alike, so both lay out the same way.
// Pango and fontconfig are not safe to use from two threads at once on one font map: every use
// of fontMap, context and the layouts made in it holds lock.
//
// Laid-out texts are kept (most recently used first, up to kLayoutCacheSize): a window repaints
// the same texts again and again, and shaping them is most of a text's cost.
constexpr size_t kLayoutCacheSize = 1024;
struct TextState {
  std::mutex lock;
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  struct Cached {
    std::string key;
    PangoLayout* layout;
  };
  std::list<Cached> lru;  // front: the most recently used
  std::unordered_map<std::string, std::list<Cached>::iterator> byKey;
};
TextState& Text() {
  static TextState* t = [] {
    auto* s = new TextState;
    s->fontMap = pango_cairo_font_map_new();
    s->context = pango_font_map_create_context(s->fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(s->context, options);
    cairo_font_options_destroy(options);
    return s;
  }();
  return *t;
}

// The family list: the skin's font first, then fonts that cover Latin and CJK text.
std::string FamilyList(const std::wstring& name) {
  std::string families = WideToUtf8(name);
  // Names the skins use for Windows fonts map to what Linux has; fontconfig falls back anyway.
  if (!families.empty()) families += ",";
  families += "Noto Sans,DejaVu Sans,Noto Sans CJK SC,WenQuanYi Micro Hei,sans-serif";
  return families;
}

// A layout of text in the locked context; the caller unrefs it.
PangoLayout* MakeLayoutLocked(const std::wstring& text, const TFontInfo& font, UINT style, int width) {
  PangoLayout* layout = pango_layout_new(Text().context);
  PangoFontDescription* desc = pango_font_description_new();
  const std::string families = FamilyList(font.sFontName);
  pango_font_description_set_family(desc, families.c_str());
  pango_font_description_set_absolute_size(desc, std::max(1, font.iSize > 0 ? font.iSize : 12) * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.bItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  if (font.bUnderline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  std::wstring shown = text;
  if (style & DT_SINGLELINE) {
    for (auto& c : shown)
      if (c == L'\r' || c == L'\n') c = L' ';
  }
  const std::string utf8 = WideToUtf8(shown);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  if (width > 0 && (style & DT_WORDBREAK) && !(style & DT_SINGLELINE)) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else if (width > 0 && (style & DT_END_ELLIPSIS)) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  return layout;
}

// The key of a layout: everything MakeLayoutLocked and the drawing set on it.
std::string LayoutKey(char use, const std::wstring& text, const std::string& markup, const TFontInfo& font, UINT style,
                      int width) {
  std::string key;
  key.reserve(text.size() + markup.size() + font.sFontName.size() + 32);
  key += use;
  key += std::to_string(font.iSize) + (font.bBold ? "b" : "") + (font.bItalic ? "i" : "") + (font.bUnderline ? "u" : "");
  key += "|" + std::to_string(style) + "|" + std::to_string(width) + "|" + WideToUtf8(font.sFontName) + "|";
  key += WideToUtf8(text);
  key += '\0';
  key += markup;
  return key;
}

// The cached layout for key, or one made by make and kept; the cache owns it (valid while the
// text lock is held).
template <class Make>
PangoLayout* CachedLayoutLocked(const std::string& key, Make make) {
  TextState& t = Text();
  auto it = t.byKey.find(key);
  if (it != t.byKey.end()) {
    t.lru.splice(t.lru.begin(), t.lru, it->second);
    return it->second->layout;
  }
  PangoLayout* layout = make();
  t.lru.push_front(TextState::Cached{key, layout});
  t.byKey[key] = t.lru.begin();
  while (t.lru.size() > kLayoutCacheSize) {
    g_object_unref(t.lru.back().layout);
    t.byKey.erase(t.lru.back().key);
    t.lru.pop_back();
  }
  return layout;
}

// ---- images ----

struct ImageCache {
  std::mutex lock;
  std::map<std::wstring, cairo_surface_t*> images;
};
ImageCache& Images() {
  static auto* c = new ImageCache;
  return *c;
}

// Decoded images are kept at most this many pixels on their longer side: controls are drawn far
// smaller than a camera's stills (6912 x 3456 would keep 95 MB per picture shown). The reduction
// is made in the same pass that premultiplies the pixels. A reduced image remembers its file's
// size, so that source rectangles keep the file's pixel coordinates.
constexpr int kMaxKeptImageSide = 2048;
cairo_user_data_key_t kFileSizeKey;

void RememberFileSize(cairo_surface_t* img, SIZE size) {
  if (cairo_surface_set_user_data(img, &kFileSizeKey, new SIZE(size), [](void* p) { delete static_cast<SIZE*>(p); }) !=
      CAIRO_STATUS_SUCCESS)
    platform::Trace("duilib: the size of a reduced image could not be kept\n");
}

// The size of the file the image was decoded from (its own size unless it was reduced).
SIZE FileSize(cairo_surface_t* img) {
  if (const auto* size = static_cast<const SIZE*>(cairo_surface_get_user_data(img, &kFileSizeKey))) return *size;
  return SIZE{cairo_image_surface_get_width(img), cairo_image_surface_get_height(img)};
}

// The premultiplied form of one ARGB pixel.
inline std::uint32_t Premultiplied(std::uint32_t p) {
  const std::uint32_t a = p >> 24;
  if (a == 255) return p;
  const std::uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// Fills out (rw x rh) from the w x h ARGB pixels: each pixel the premultiplied mean of the source
// pixels its area covers (a box filter; rw <= w, rh <= h).
void ReduceInto(const SDL_Surface* argb, unsigned char* dst, int dstride, int rw, int rh) {
  const int w = argb->w, h = argb->h;
  std::vector<int> x0(rw + 1);
  for (int i = 0; i <= rw; ++i) x0[i] = static_cast<int>(static_cast<long long>(i) * w / rw);
  std::vector<std::uint32_t> sum(static_cast<std::size_t>(rw) * 4);
  for (int oy = 0; oy < rh; ++oy) {
    const int y0 = static_cast<int>(static_cast<long long>(oy) * h / rh);
    const int y1 = static_cast<int>(static_cast<long long>(oy + 1) * h / rh);
    std::fill(sum.begin(), sum.end(), 0u);
    for (int y = y0; y < y1; ++y) {
      const auto* src = reinterpret_cast<const std::uint32_t*>(static_cast<const unsigned char*>(argb->pixels) + y * argb->pitch);
      for (int ox = 0; ox < rw; ++ox) {
        std::uint32_t* acc = &sum[static_cast<std::size_t>(ox) * 4];
        for (int x = x0[ox]; x < x0[ox + 1]; ++x) {
          const std::uint32_t p = Premultiplied(src[x]);
          acc[0] += p >> 24;
          acc[1] += (p >> 16) & 0xFF;
          acc[2] += (p >> 8) & 0xFF;
          acc[3] += p & 0xFF;
        }
      }
    }
    auto* d = reinterpret_cast<std::uint32_t*>(dst + oy * dstride);
    for (int ox = 0; ox < rw; ++ox) {
      const std::uint32_t n = static_cast<std::uint32_t>((x0[ox + 1] - x0[ox]) * (y1 - y0));
      const std::uint32_t* acc = &sum[static_cast<std::size_t>(ox) * 4];
      const auto mean = [&](int c) { return (acc[c] + n / 2) / n; };
      d[ox] = (mean(0) << 24) | (mean(1) << 16) | (mean(2) << 8) | mean(3);
    }
  }
}

struct JpegFailure {
  jpeg_error_mgr manager;
  jmp_buf back;
};

// A JPEG longer than kMaxKeptImageSide decoded at 1/2, 1/4 or 1/8 of its size (the decoder's own
// scaling, far quicker than decoding it whole), at least half kMaxKeptImageSide on its longer
// side, into an ARGB8888 surface; its file's size in *fileSize. Null for any other file or any
// failure (the general decoder then takes it).
SDL_Surface* DecodeLargeJpeg(const std::string& file, SIZE* fileSize) {
  FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return nullptr;
  unsigned char magic[2] = {};
  const bool jpeg = std::fread(magic, 1, 2, in) == 2 && magic[0] == 0xFF && magic[1] == 0xD8;
  if (!jpeg || std::fseek(in, 0, SEEK_SET) != 0) {
    std::fclose(in);
    return nullptr;
  }
  jpeg_decompress_struct info {};
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = [](j_common_ptr common) { std::longjmp(reinterpret_cast<JpegFailure*>(common->err)->back, 1); };
  failure.manager.output_message = [](j_common_ptr) {};
  SDL_Surface* volatile out = nullptr;
  if (setjmp(failure.back)) {
    jpeg_destroy_decompress(&info);
    std::fclose(in);
    if (out) SDL_FreeSurface(out);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, in);
  jpeg_read_header(&info, TRUE);
  const int longer = static_cast<int>(std::max(info.image_width, info.image_height));
  if (longer <= kMaxKeptImageSide || info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&info);
    std::fclose(in);
    return nullptr;
  }
  int denom = 8;
  while (denom > 1 && (longer + denom - 1) / denom < kMaxKeptImageSide / 2) denom /= 2;
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(denom);
  info.out_color_space = SDL_BYTEORDER == SDL_LIL_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
  jpeg_start_decompress(&info);
  out = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(info.output_width), static_cast<int>(info.output_height), 32,
                                       SDL_PIXELFORMAT_ARGB8888);
  if (!out) std::longjmp(failure.back, 1);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = static_cast<unsigned char*>(out->pixels) + static_cast<std::size_t>(info.output_scanline) * out->pitch;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  *fileSize = SIZE{static_cast<LONG>(info.image_width), static_cast<LONG>(info.image_height)};
  jpeg_destroy_decompress(&info);
  std::fclose(in);
  return out;
}

cairo_surface_t* Decode(const std::wstring& path) {
  const std::string file = WideToUtf8(path);
  SIZE fileSize{};
  SDL_Surface* argb = DecodeLargeJpeg(file, &fileSize);
  if (!argb) {
    SDL_RWops* rw = SDL_RWFromFile(file.c_str(), "rb");
    if (!rw) {
      platform::Trace("duilib: image %s not found\n", file.c_str());
      return nullptr;
    }
    // No type hint: the decoder is chosen by the bytes, not by the name.
    SDL_Surface* loaded = IMG_Load_RW(rw, 1);
    if (!loaded) {
      platform::Trace("duilib: image %s not decoded: %s\n", file.c_str(), IMG_GetError());
      return nullptr;
    }
    argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!argb) return nullptr;
    fileSize = SIZE{argb->w, argb->h};
  }
  const int w = argb->w, h = argb->h;
  const int longer = std::max(w, h);
  int keptW = w, keptH = h;
  if (longer > kMaxKeptImageSide) {
    keptW = std::max(1, static_cast<int>(static_cast<long long>(w) * kMaxKeptImageSide / longer));
    keptH = std::max(1, static_cast<int>(static_cast<long long>(h) * kMaxKeptImageSide / longer));
  }
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, keptW, keptH);
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
    SDL_FreeSurface(argb);
    cairo_surface_destroy(out);
    return nullptr;
  }
  cairo_surface_flush(out);
  unsigned char* dst = cairo_image_surface_get_data(out);
  const int dstride = cairo_image_surface_get_stride(out);
  SDL_LockSurface(argb);
  if (keptW != w || keptH != h) {
    ReduceInto(argb, dst, dstride, keptW, keptH);
  } else {
    for (int y = 0; y < h; ++y) {
      const auto* s = reinterpret_cast<const std::uint32_t*>(static_cast<const unsigned char*>(argb->pixels) + y * argb->pitch);
      auto* d = reinterpret_cast<std::uint32_t*>(dst + y * dstride);
      for (int x = 0; x < w; ++x) d[x] = Premultiplied(s[x]);
    }
  }
  SDL_UnlockSurface(argb);
  SDL_FreeSurface(argb);
  cairo_surface_mark_dirty(out);
  if (keptW != fileSize.cx || keptH != fileSize.cy) RememberFileSize(out, fileSize);
  return out;
}

// A copy of img with the pixels of one colour made transparent (kept in the cache by key).
cairo_surface_t* Masked(const std::wstring& path, DWORD mask) {
  wchar_t key[32];
  swprintf(key, 32, L"\x01mask%06x:", static_cast<unsigned>(mask & 0xFFFFFF));
  const std::wstring cacheKey = key + path;
  {
    std::lock_guard<std::mutex> lock(Images().lock);
    auto it = Images().images.find(cacheKey);
    if (it != Images().images.end()) return it->second;
  }
  cairo_surface_t* src = CachedImage(path);
  cairo_surface_t* out = nullptr;
  if (src) {
    const int w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
    out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(src);
    cairo_surface_flush(out);
    const std::uint32_t key24 = mask & 0xFFFFFF;
    for (int y = 0; y < h; ++y) {
      const auto* s = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(src) +
                                                             y * cairo_image_surface_get_stride(src));
      auto* d = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(out) + y * cairo_image_surface_get_stride(out));
      for (int x = 0; x < w; ++x) d[x] = ((s[x] >> 24) == 255 && (s[x] & 0xFFFFFF) == key24) ? 0 : s[x];
    }
    cairo_surface_mark_dirty(out);
    const SIZE fileSize = FileSize(src);
    if (fileSize.cx != w || fileSize.cy != h) RememberFileSize(out, fileSize);
  }
  std::lock_guard<std::mutex> lock(Images().lock);
  Images().images[cacheKey] = out;
  return out;
}

// Draws the part sx,sy,sw,sh of img scaled into dx,dy,dw,dh.
void Blit(cairo_t* cr, cairo_surface_t* img, double sx, double sy, double sw, double sh, double dx, double dy,
          double dw, double dh, double alpha) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, dw / sw, dh / sh);
  cairo_set_source_surface(cr, img, -sx, -sy);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, (dw == sw && dh == sh) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  if (alpha >= 1.0) cairo_paint(cr);
  else cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

// The library's inline markup as pango markup (text escaped); empty when there is no markup.
std::string HtmlToMarkup(const std::wstring& text) {
  std::string out;
  bool any = false;
  auto escape = [&](wchar_t c) {
    switch (c) {
      case L'&': out += "&amp;"; break;
      case L'<': out += "&lt;"; break;
      case L'>': out += "&gt;"; break;
      default: out += WideToUtf8(std::wstring(1, c)); break;
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'{' || c == L'<') {
      const size_t end = text.find(c == L'{' ? L'}' : L'>', i + 1);
      if (end != std::wstring::npos) {
        const std::wstring tag = text.substr(i + 1, end - i - 1);
        any = true;
        if (tag == L"b" || tag == L"i" || tag == L"u" || tag == L"s" || tag == L"/b" || tag == L"/i" || tag == L"/u" ||
            tag == L"/s") {
          out += "<" + WideToUtf8(tag) + ">";
        } else if (tag == L"n") {
          out += "\n";
        } else if (tag == L"/c") {
          out += "</span>";
        } else if (tag.size() > 2 && tag[0] == L'c' && tag[1] == L' ') {
          const DWORD argb = ParseColor(tag.c_str() + 2);
          char color[16];
          std::snprintf(color, sizeof color, "#%06X", static_cast<unsigned>(argb & 0xFFFFFF));
          out += std::string("<span foreground=\"") + color + "\">";
        }
        i = end;
        continue;
      }
    }
    escape(c);
  }
  return any ? out : std::string();
}

// ---- rounded borders ----

constexpr int kBorderCacheMaxArea = 256 * 256;
constexpr size_t kBorderCacheSize = 256;

void StrokeBorder(cairo_t* cr, double left, double top, double w, double h, DWORD argb, int size, SIZE round) {
  SetColor(cr, argb);
  cairo_set_line_width(cr, size);
  const double inset = size / 2.0;
  RoundedPath(cr, left + inset, top + inset, w - size, h - size, round.cx / 2.0, round.cy / 2.0);
  cairo_stroke(cr);
}

struct BorderCache {
  std::mutex lock;
  std::map<std::tuple<int, int, DWORD, int, LONG, LONG>, cairo_surface_t*> drawn;
};
BorderCache& Borders() {
  static auto* c = new BorderCache;
  return *c;
}

// The border of a w x h rectangle drawn into a surface of its own (kept; the cache owns it).
cairo_surface_t* RoundBorder(int w, int h, DWORD argb, int size, SIZE round) {
  BorderCache& c = Borders();
  std::lock_guard<std::mutex> lock(c.lock);
  const auto key = std::make_tuple(w, h, argb, size, round.cx, round.cy);
  auto it = c.drawn.find(key);
  if (it != c.drawn.end()) return it->second;
  if (c.drawn.size() >= kBorderCacheSize) {
    for (auto& [k, surface] : c.drawn) cairo_surface_destroy(surface);
    c.drawn.clear();
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  StrokeBorder(cr, 0, 0, w, h, argb, size, round);
  cairo_destroy(cr);
  c.drawn[key] = surface;
  return surface;
}

}  // namespace

cairo_surface_t* CachedImage(const std::wstring& path) {
  {
    std::lock_guard<std::mutex> lock(Images().lock);
    auto it = Images().images.find(path);
    if (it != Images().images.end()) return it->second;
  }
  cairo_surface_t* img = Decode(path);
  std::lock_guard<std::mutex> lock(Images().lock);
  auto [it, inserted] = Images().images.emplace(path, img);
  if (!inserted && img) cairo_surface_destroy(img);
  return it->second;
}

void ClearImageCache() {
  {
    std::lock_guard<std::mutex> lock(Images().lock);
    for (auto& [k, s] : Images().images)
      if (s) cairo_surface_destroy(s);
    Images().images.clear();
  }
  std::lock_guard<std::mutex> lock(Borders().lock);
  for (auto& [k, s] : Borders().drawn) cairo_surface_destroy(s);
  Borders().drawn.clear();
}

SIZE MeasureTextPango(const std::wstring& text, const TFontInfo& font, UINT style, int width) {
  const std::wstring& measured = text.empty() ? std::wstring(L" ") : text;
  const std::string key = LayoutKey('M', measured, std::string(), font, style, width);
  std::lock_guard<std::mutex> lock(Text().lock);
  PangoLayout* layout = CachedLayoutLocked(key, [&] { return MakeLayoutLocked(measured, font, style, width); });
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  return SIZE{text.empty() ? 0 : w, h};
}

CCairoTarget::CCairoTarget(cairo_t* cr, POINT origin, bool owns) : m_cr(cr), m_owns(owns) {
  cairo_save(m_cr);
  cairo_translate(m_cr, origin.x, origin.y);
}

CCairoTarget::~CCairoTarget() {
  while (m_depth > 0) PopClip();
  cairo_restore(m_cr);
  if (m_owns) cairo_destroy(m_cr);
}

void CCairoTarget::FillRect(const RECT& rc, DWORD argb) {
  if (rc.right <= rc.left || rc.bottom <= rc.top || (argb >> 24) == 0) return;
  SetColor(m_cr, argb);
  cairo_rectangle(m_cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  cairo_fill(m_cr);
}

void CCairoTarget::DrawBorder(const RECT& rc, DWORD argb, int size, SIZE round) {
  if (size <= 0 || rc.right <= rc.left || rc.bottom <= rc.top || (argb >> 24) == 0) return;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if ((round.cx > 0 && round.cy > 0) && w * h <= kBorderCacheMaxArea) {
    // A rounded border is drawn once per size and colour and then only copied.
    if (cairo_surface_t* drawn = RoundBorder(w, h, argb, size, round)) {
      cairo_set_source_surface(m_cr, drawn, rc.left, rc.top);
      cairo_rectangle(m_cr, rc.left, rc.top, w, h);
      cairo_fill(m_cr);
      return;
    }
  }
  StrokeBorder(m_cr, rc.left, rc.top, w, h, argb, size, round);
}

void CCairoTarget::DrawImage(const std::wstring& path, const RECT& dest, const RECT& source, BYTE fade) {
  TImageDrawInfo info;
  info.path = path;
  info.dest = dest;
  info.source = source;
  info.fade = fade;
  DrawImageEx(info);
}

void CCairoTarget::DrawImageEx(const TImageDrawInfo& info) {
  cairo_surface_t* img = info.mask ? Masked(info.path, info.mask) : CachedImage(info.path);
  if (!img || info.fade == 0) return;
  // Source rectangles are in the file's pixels; a reduced image is reached through kx, ky.
  const SIZE file = FileSize(img);
  const int iw = file.cx, ih = file.cy;
  const double kx = double(cairo_image_surface_get_width(img)) / iw, ky = double(cairo_image_surface_get_height(img)) / ih;
  RECT s = info.source;
  if (s.right <= s.left || s.bottom <= s.top) s = RECT{0, 0, iw, ih};
  s.left = std::clamp<LONG>(s.left, 0, iw);
  s.right = std::clamp<LONG>(s.right, 0, iw);
  s.top = std::clamp<LONG>(s.top, 0, ih);
  s.bottom = std::clamp<LONG>(s.bottom, 0, ih);
  const RECT& d = info.dest;
  const double alpha = info.fade / 255.0;
  const RECT& c = info.corner;
  const bool nine = c.left > 0 || c.top > 0 || c.right > 0 || c.bottom > 0;
  if (!nine) {
    Blit(m_cr, img, s.left * kx, s.top * ky, (s.right - s.left) * kx, (s.bottom - s.top) * ky, d.left, d.top,
         d.right - d.left, d.bottom - d.top, alpha);
    return;
  }
  // Nine slices: corners unscaled, edges stretched along one axis, the middle along both.
  const double sx[4] = {s.left * kx, (s.left + c.left) * kx, (s.right - c.right) * kx, s.right * kx};
  const double sy[4] = {s.top * ky, (s.top + c.top) * ky, (s.bottom - c.bottom) * ky, s.bottom * ky};
  const double dx[4] = {double(d.left), double(d.left + c.left), double(d.right - c.right), double(d.right)};
  const double dy[4] = {double(d.top), double(d.top + c.top), double(d.bottom - c.bottom), double(d.bottom)};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      Blit(m_cr, img, sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row], dx[col], dy[row],
           dx[col + 1] - dx[col], dy[row + 1] - dy[row], alpha);
}

void CCairoTarget::DrawText(const std::wstring& text, const RECT& rc, const TFontInfo& font, DWORD argb, UINT style) {
  DrawLayoutText(text, std::string(), rc, font, argb, style);
}

void CCairoTarget::DrawHtmlText(const std::wstring& text, const RECT& rc, const TFontInfo& font, DWORD argb, UINT style) {
  DrawLayoutText(StripHtmlText(text), HtmlToMarkup(text), rc, font, argb, style);
}

void CCairoTarget::DrawLayoutText(const std::wstring& text, const std::string& markup, const RECT& rc, const TFontInfo& font,
                                  DWORD argb, UINT style) {
  if (text.empty() || rc.right <= rc.left || rc.bottom <= rc.top) return;
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  const std::string key = LayoutKey('D', text, markup, font, style, width);
  std::lock_guard<std::mutex> lock(Text().lock);
  PangoLayout* layout = CachedLayoutLocked(key, [&] {
    PangoLayout* made = MakeLayoutLocked(text, font, style, width);
    // Marked-up text keeps the plain layout when its markup does not parse.
    if (!markup.empty() && pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr))
      pango_layout_set_markup(made, markup.c_str(), -1);
    if (style & (DT_CENTER | DT_RIGHT))
      pango_layout_set_alignment(made, (style & DT_CENTER) ? PANGO_ALIGN_CENTER : PANGO_ALIGN_RIGHT);
    return made;
  });
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  double x = rc.left;
  // A layout without a width is as wide as its text: place it in the rectangle ourselves.
  if (pango_layout_get_width(layout) < 0) {
    if (style & DT_CENTER) x = rc.left + (width - tw) / 2.0;
    else if (style & DT_RIGHT) x = rc.right - tw;
  }
  double y = rc.top;
  if (style & DT_VCENTER) y = rc.top + (height - th) / 2.0;
  else if (style & DT_BOTTOM) y = rc.bottom - th;
  cairo_save(m_cr);
  cairo_rectangle(m_cr, rc.left, rc.top, width, height);
  cairo_clip(m_cr);
  SetColor(m_cr, argb);
  cairo_move_to(m_cr, std::floor(x), std::floor(y));
  pango_cairo_show_layout(m_cr, layout);
  cairo_restore(m_cr);
}

void CCairoTarget::PushClip(const RECT& rc) {
  cairo_save(m_cr);
  cairo_rectangle(m_cr, rc.left, rc.top, std::max<LONG>(0, rc.right - rc.left), std::max<LONG>(0, rc.bottom - rc.top));
  cairo_clip(m_cr);
  ++m_depth;
}

void CCairoTarget::PopClip() {
  if (m_depth <= 0) return;
  cairo_restore(m_cr);
  --m_depth;
}

}  // namespace DuiLib::sdlimpl
