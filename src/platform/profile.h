// Reading of private-profile (INI) files, as the Windows call does it: "[section]" lines and
// "key=value" lines, section and key names compared without regard to ASCII case, names and
// values trimmed of surrounding blanks, one pair of matching quotes around a value removed.
// The first section of the name and, within it, the first key of the name count.
#pragma once

#include "platform/wintypes.h"

// Copies the value (or defaultValue, trailing blanks removed, "" when null) into out, at most
// size - 1 characters and the terminating null, and returns the number of characters copied.
// An unreadable file, section or key gives the default. A null section or key gives the default
// as well (the enumeration forms are not offered). The file is read as UTF-8.
DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               wchar_t* out, DWORD size, const wchar_t* fileName);
