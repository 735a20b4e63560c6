// New GUIDs as text.
#pragma once

#include <string>

// A new random GUID in registry form: "{", 32 upper-case hexadecimal digits in groups of
// 8-4-4-4-12 joined by hyphens, "}".
std::wstring NewGuidString();
