/*
 * Converts between UTF-8 and wide text, with a reversible escape for bytes that are not UTF-8, and
 * builds the Windows-style conversion calls and printf wrappers on those two loops. VFormatW
 * rewrites a Windows wide format into glibc's form before formatting. Both formatters switch the
 * thread to a UTF-8 character type while they run, so %hs and %ls convert as UTF-8. The path
 * helpers join paths and turn separators into '/'.
 */
#include "platform/text.h"

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// printf converts between narrow and wide text (%hs in wide formats, %ls in narrow ones) in the
// calling thread's character type: UTF-8 while formatting here, whatever the process locale.
class Utf8CharacterType {
 public:
  // The locale is created once and shared, and uselocale changes only this thread. If C.UTF-8
  // cannot be made, previous_ stays null and nothing is switched or restored.
  Utf8CharacterType() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8CharacterType() {
    if (previous_) uselocale(previous_);
  }
  Utf8CharacterType(const Utf8CharacterType&) = delete;
  Utf8CharacterType& operator=(const Utf8CharacterType&) = delete;

 private:
  locale_t previous_ = nullptr;
};

// Example: U+00E9 gives 0xC3 0xA9 (0xC0 | 3, then 0x80 | 0x29). wideToUtf8 passes only valid
// scalars, so the four-byte branch never sees values above U+10FFFF.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Excludes the surrogate range, which UTF-8 may not encode, and everything above U+10FFFF.
bool validScalar(char32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

// A byte that is not part of valid UTF-8 travels through wide text as the lone surrogate
// U+DC80..U+DCFF (0xDC00 + byte) and becomes that byte again on the way back, so that names of any
// bytes round-trip exactly (the same escape other runtimes use for file names).
constexpr char32_t kEscapeBase = 0xDC00;
bool isEscapedByte(char32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

std::string wideToUtf8(const wchar_t* text, size_t n, bool* usedDefault) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    // Tested before validScalar, which would otherwise turn the escape into U+FFFD: U+DCFF becomes
    // the byte 0xFF again. Other lone surrogates, such as U+DC00, do become U+FFFD.
    if (isEscapedByte(c)) {
      out += static_cast<char>(c - kEscapeBase);
      continue;
    }
    if (!validScalar(c)) {
      c = 0xFFFD;
      if (usedDefault) *usedDefault = true;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::wstring utf8ToWide(const char* s, size_t n) {
  std::wstring out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    size_t extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      // A continuation byte, or any of 0xF8 to 0xFF, cannot start a sequence.
      out += static_cast<wchar_t>(kEscapeBase + b);
      ++i;
      continue;
    }
    bool ok = true;
    for (size_t k = 1; k <= extra; ++k) {
      // A sequence fails when it is cut short by the end of the input or by a byte that is not a
      // continuation byte.
      if (i + k >= n || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    static const char32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, encoded surrogates and values past U+10FFFF. Example: C0 80 decodes
    // to 0, which is below 0x80, so C0 becomes U+DCC0 and only that byte is consumed; the 80 is
    // then escaped on its own as U+DC80.
    if (!ok || c < minimum[extra] || !validScalar(c)) {
      out += static_cast<wchar_t>(kEscapeBase + b);
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += extra + 1;
  }
  return out;
}

}  // namespace

std::string WideToUtf8(const std::wstring& text) { return wideToUtf8(text.data(), text.size(), nullptr); }
std::wstring Utf8ToWide(const std::string& text) { return utf8ToWide(text.data(), text.size()); }

int WideCharToMultiByte(UINT, DWORD, const wchar_t* text, int length, char* out, int outSize, const char*,
                        BOOL* usedDefaultChar) {
  if (!text) return 0;
  // With -1 the terminating null is converted too and counted in the result.
  size_t n = length < 0 ? std::wcslen(text) + 1 : static_cast<size_t>(length);
  bool usedDefault = false;
  std::string s = wideToUtf8(text, n, &usedDefault);
  if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  // A size query writes nothing. A buffer that is too small also returns 0 and writes nothing.
  if (outSize == 0) return static_cast<int>(s.size());
  if (!out || static_cast<int>(s.size()) > outSize) return 0;
  s.copy(out, s.size());
  return static_cast<int>(s.size());
}

int MultiByteToWideChar(UINT, DWORD, const char* text, int length, wchar_t* out, int outSize) {
  if (!text) return 0;
  size_t n = length < 0 ? std::strlen(text) + 1 : static_cast<size_t>(length);
  std::wstring w = utf8ToWide(text, n);
  if (outSize == 0) return static_cast<int>(w.size());
  if (!out || static_cast<int>(w.size()) > outSize) return 0;
  w.copy(out, w.size());
  return static_cast<int>(w.size());
}

std::wstring VFormatW(const wchar_t* format, va_list args) {
  // Windows' wide printf takes %s as a wide string; glibc's wants %ls.
  std::wstring fmt;
  // Examples: "%s" becomes "%ls", "%-5c" becomes "%-5lc", "%hs" becomes "%s", and "%%" stays as it
  // is. "%ls" passes its l as an ordinary character and its s on the next round.
  for (const wchar_t* p = format; *p; ++p) {
    fmt += *p;
    if (*p != L'%') continue;
    ++p;
    if (*p == L'%') {
      fmt += *p;
      continue;
    }
    while (*p && std::wcschr(L"-+ #0123456789.*", *p)) fmt += *p++;
    if (*p == L's' || *p == L'c') {
      fmt += L'l';
      fmt += *p;
    } else if (*p == L'h' && (p[1] == L's' || p[1] == L'c')) {
      fmt += p[1];
      ++p;
    } else if (*p) {
      fmt += *p;
    } else {
      // A lone '%' at the very end stops the loop before it steps past the terminator.
      break;
    }
  }
  // Held through formatting so that %s in the rewritten format (formerly %hs) decodes narrow text
  // as UTF-8.
  Utf8CharacterType utf8;
  std::vector<wchar_t> buf(256);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    errno = 0;
    // vswprintf returns -1 when the text does not fit, not the size it needs, so the buffer grows
    // fourfold from 256. args is copied each round because a va_list can be read only once.
    int n = std::vswprintf(buf.data(), buf.size(), fmt.c_str(), copy);
    const int error = errno;
    va_end(copy);
    if (n >= 0) return std::wstring(buf.data(), static_cast<size_t>(n));
    // -1 also means text that cannot be converted; only a full buffer is worth a larger one.
    if (error == EILSEQ || buf.size() > (1u << 24)) return std::wstring();
    buf.resize(buf.size() * 4);
  }
}

std::wstring FormatW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring s = VFormatW(format, args);
  va_end(args);
  return s;
}

std::string FormatA(const char* format, ...) {
  Utf8CharacterType utf8;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // A first pass with no buffer gives the length. Formatting errors (n < 0) and empty output both
  // yield an empty string.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string s;
  if (n > 0) {
    s.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), format, args);
    s.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return s;
}

namespace platform {

namespace {
template <class S>
S join(const S& folder, const S& name) {
  using C = typename S::value_type;
  // Example: join("/", "a") strips the folder to empty and gives "/a", and an empty folder with
  // name "\x" gives "x". Backslashes inside the folder itself are kept.
  S f = folder;
  while (!f.empty() && (f.back() == C('/') || f.back() == C('\\'))) f.pop_back();
  size_t start = 0;
  while (start < name.size() && (name[start] == C('/') || name[start] == C('\\'))) ++start;
  S n = name.substr(start);
  for (auto& c : n)
    if (c == C('\\')) c = C('/');
  if (folder.empty()) return n;
  if (f.empty()) return S(1, C('/')) + n;  // the folder was the root
  return f + C('/') + n;
}
}  // namespace

std::wstring PathJoin(const std::wstring& folder, const std::wstring& name) { return join(folder, name); }
std::string PathJoin(const std::string& folder, const std::string& name) { return join(folder, name); }

std::wstring ToSlashes(std::wstring path) {
  for (auto& c : path)
    if (c == L'\\') c = L'/';
  return path;
}

std::wstring WithTrailingSeparator(std::wstring folder) {
  folder = ToSlashes(std::move(folder));
  while (folder.size() > 1 && folder.back() == L'/' && folder[folder.size() - 2] == L'/') folder.pop_back();
  if (folder.empty() || folder.back() != L'/') folder += L'/';
  return folder;
}

std::string NativePath(const std::wstring& path) { return WideToUtf8(ToSlashes(path)); }

// Only A to Z change, so other letters still compare case-sensitively in EqualsNoCase.
std::wstring ToLowerAscii(std::wstring text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) { return ToLowerAscii(a) == ToLowerAscii(b); }

}  // namespace platform
