// Text and path helpers. Wide strings (std::wstring) carry paths and UI texts as the system's
// code uses them; the libraries take UTF-8, which is also the "ANSI code page" here (CP_ACP).
//
// File names are bytes: a byte that is not part of valid UTF-8 becomes the lone surrogate
// U+DC80..U+DCFF (0xDC00 + byte) in wide text and that byte again on the way back, so every name
// round-trips byte for byte through the wide-string layer.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/wintypes.h"

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

// The Windows conversion calls, for CP_ACP and CP_UTF8 (both UTF-8 here). Lengths of -1 mean
// "up to and including the terminating null". With an output size of 0 the required size is
// returned. Bytes that are no UTF-8 and U+DC80..U+DCFF convert as above; other lone surrogates and
// values beyond U+10FFFF become U+FFFD (and set *usedDefaultChar).
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* text, int length, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefaultChar);
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length, wchar_t* out, int outSize);

// printf-style formatting into a wide or narrow string. In wide formats %s takes a wide string,
// as in the Windows CRT (it is rewritten to %ls before formatting); %hs takes a narrow one.
std::wstring FormatW(const wchar_t* format, ...);
std::wstring VFormatW(const wchar_t* format, va_list args);
std::string FormatA(const char* format, ...);

namespace platform {

// Joins a folder and a name with exactly one '/', whatever separators (/ or \) the folder ends
// with or the name starts with. Backslashes inside the name become '/', so a relative name
// written the Windows way ("defaultlut\\") works.
std::wstring PathJoin(const std::wstring& folder, const std::wstring& name);
std::string PathJoin(const std::string& folder, const std::string& name);
// Every backslash becomes '/'.
std::wstring ToSlashes(std::wstring path);
// The folder with exactly one trailing '/'.
std::wstring WithTrailingSeparator(std::wstring folder);
// The path in the form the file system takes (UTF-8, slashes).
std::string NativePath(const std::wstring& path);

// Lower-case for ASCII letters only (what the Windows case-insensitive compares need here).
std::wstring ToLowerAscii(std::wstring text);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

}  // namespace platform
