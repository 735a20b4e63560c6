/*
 * Makes random GUID text with libuuid and checks text against that exact upper-case braced form,
 * either alone or as a ".bmp" file name.
 */
#include "kavricamera/medialib/guid.h"

#include <uuid/uuid.h>

#include "platform/text.h"

std::wstring NewGuidString() {
  uuid_t id;
  uuid_generate(id);
  char text[37] = {};
  uuid_unparse_upper(id, text);
  return L"{" + Utf8ToWide(text) + L"}";
}

bool IsGuidString(const std::wstring& text) {
  // "{" + 8-4-4-4-12 upper-case hexadecimal digits + "}": 38 characters.
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const wchar_t c = text[i];
    // Hyphen positions: the brace takes index 0, so the groups of 8, 4, 4 and 4 digits end just
    // before indices 9, 14, 19 and 24.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != L'-') return false;
    } else if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) {
      return false;
    }
  }
  return true;
}

bool IsGuidBmpName(const std::wstring& name) {
  return name.size() == 42 && name.compare(38, 4, L".bmp") == 0 && IsGuidString(name.substr(0, 38));
}
