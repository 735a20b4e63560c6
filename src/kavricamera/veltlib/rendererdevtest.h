// The renderer's developer routine: a quick look at the whole still path on a developer's
// machine. Nothing in the application calls it.
#pragma once

#include "platform/messages.h"
#include "platform/wintypes.h"

// The fixed test folder "C:\VELTPano\test\" (its Linux place, see platform/folders.h) and the
// names the routine uses in it.
constexpr const wchar_t* kRendererTestFolder = L"C:\\VELTPano\\test\\";
constexpr const char* kRendererTestStill = "test.jpg";                   // put there by the developer
constexpr const char* kRendererTestStitched = "test_stitched.jpg";       // filter 0, gyro on
constexpr const char* kRendererTestFiltered = "test_stitched_filter4.jpg";  // the above through filter 4

// Makes the test folder when missing, runs initRendererEnvironment on it (so the process's
// resource folder becomes the test folder), exports the test still with exportStitchedJPEG
// (filter 0, gyro on, the given window) and then exports that output again, with filter 4, to a
// second file. True when both exports succeeded. Runs on the calling thread, which must be free
// to make a GL context current.
bool runRendererDeveloperTest(HWND window, HINSTANCE instance);
