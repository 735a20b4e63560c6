// The INI reader behind the settings files. The first input line names the section and key to
// look up ("section/key"); the whole input is the file.
#include <cstdint>
#include <cwchar>
#include <string>

#include "fuzzsupport.h"
#include "platform/profile.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kcfuzz::WriteScratch("settings.ini", data, size);
  if (path.empty()) return 0;
  const std::wstring file = Utf8ToWide(path);

  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string first = text.substr(0, text.find('\n'));
  const std::size_t slash = first.find('/');
  const std::wstring section = Utf8ToWide(first.substr(0, slash));
  const std::wstring key = Utf8ToWide(slash == std::string::npos ? std::string() : first.substr(slash + 1));

  const std::wstring queries[][2] = {{section, key}, {L"Setting", L"Language"}, {L"export", L"folder"}, {L"", L""}};
  for (const auto& q : queries) {
    for (DWORD capacity : {DWORD(1), DWORD(5), DWORD(260)}) {
      wchar_t out[260];
      const DWORD n = GetPrivateProfileStringW(q[0].c_str(), q[1].c_str(), L"default  ", out, capacity, file.c_str());
      if (n >= capacity || out[n] != L'\0') __builtin_trap();
    }
  }
  wchar_t out[8];
  GetPrivateProfileStringW(nullptr, nullptr, nullptr, out, 8, file.c_str());
  return 0;
}
