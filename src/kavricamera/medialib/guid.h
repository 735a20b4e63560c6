// New GUIDs as text.
#pragma once

#include <string>

// A new random GUID in registry form: "{", 32 upper-case hexadecimal digits in groups of
// 8-4-4-4-12 joined by hyphens, "}".
std::wstring NewGuidString();

// Whether text is a GUID in the registry form NewGuidString gives (upper case only).
bool IsGuidString(const std::wstring& text);
// Whether name is a thumbnail file name the system makes: such a GUID followed by ".bmp".
bool IsGuidBmpName(const std::wstring& name);
