// Video lengths, video thumbnails and bitmap files. All of them run on the caller's thread, hold
// no lock and keep no state; every failure of the first two is an empty text or a null bitmap.
#pragma once

#include <string>

#include "platform/bitmap.h"
#include "platform/wintypes.h"

// The container's duration of folder + fileName as "%02d:%02d:%02d" (hours, minutes, whole
// seconds); empty when the file cannot be opened or has no duration. folder may end in a
// separator or not.
std::wstring GetVideoLength(const std::wstring& folder, const std::wstring& fileName);

// The first decoded picture of the file's video stream, scaled with its display aspect ratio to
// fit 300 x 300, as a new 32-bit bitmap the caller frees with DeleteObject; null on failure.
HBITMAP ExtractShellThumbnail(const std::wstring& path);

// Writes bitmap as an uncompressed bitmap file at the display's colour depth (1, 4, 8 or 24
// bits; a colour table for the first three). The file is written beside path and renamed into
// place when complete. FALSE, with no file left behind, when the bitmap cannot be read or the
// file cannot be created or written. The bitmap stays the caller's.
BOOL SaveBitmapToBmpFile(HBITMAP bitmap, const std::wstring& path);

// The first picture of a recording (ExtractShellThumbnail) saved as "<folder><guid>.bmp" (folder
// ends in a separator); the file's path, or empty when no picture could be made or saved.
std::wstring SaveVideoThumbnail(const std::wstring& videoPath, const std::wstring& folder);
