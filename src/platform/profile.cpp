/*
 * Looks up one INI value by rereading the whole file on every call. findValue drops a UTF-8
 * byte-order mark, converts the bytes to wide text and scans for the first section and key of the
 * given names. GetPrivateProfileStringW falls back to the default when that lookup fails and
 * copies the result, truncated, into the caller's buffer.
 */
#include "platform/profile.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/text.h"

namespace {

std::wstring trim(const std::wstring& s) {
  const wchar_t* blanks = L" \t\r\n\f\v";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::wstring::npos) return std::wstring();
  const size_t e = s.find_last_not_of(blanks);
  // For "  ab \r", b = 2 and e = 3, giving "ab"; an all-blank line gives an empty string.
  return s.substr(b, e - b + 1);
}

bool findValue(const std::wstring& file, const std::wstring& section, const std::wstring& key, std::wstring* value) {
  std::ifstream in(platform::NativePath(file), std::ios::binary);
  if (!in) return false;
  std::stringstream buf;
  buf << in.rdbuf();
  std::string bytes = buf.str();
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  std::wistringstream lines(Utf8ToWide(bytes));
  std::wstring line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    line = trim(line);
    if (line.empty()) continue;
    if (line.front() == L'[') {
      if (inSection) return false;  // only the first section of the name counts
      const size_t close = line.find(L']');
      // Without a closing bracket the rest of the line is the name; "[ Main ]" gives "Main".
      const std::wstring name = trim(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
      inSection = platform::EqualsNoCase(name, section);
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find(L'=');
    if (eq == std::wstring::npos) continue;
    if (!platform::EqualsNoCase(trim(line.substr(0, eq)), key)) continue;
    std::wstring v = trim(line.substr(eq + 1));
    // Only a matching pair is stripped: 'x' becomes x, while a value opening with one kind of
    // quote and closing with the other is kept whole.
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    *value = v;
    return true;
  }
  return false;
}

}  // namespace

DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               wchar_t* out, DWORD size, const wchar_t* fileName) {
  if (!out || size == 0) return 0;
  std::wstring value;
  if (!section || !key || !fileName || !findValue(fileName, section, key, &value)) {
    value = defaultValue ? std::wstring(defaultValue) : std::wstring();
    const size_t e = value.find_last_not_of(L' ');
    value.erase(e == std::wstring::npos ? 0 : e + 1);
  }
  // size is at least 1 here, so size - 1 cannot wrap; with size 4 and value "hello", n = 3 and out
  // holds "hel".
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  value.copy(out, n);
  out[n] = L'\0';
  return static_cast<DWORD>(n);
}
