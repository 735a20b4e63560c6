// The record of one media file, as the file pages list it and as an export carries it.
#pragma once

#include <cstdint>
#include <string>

struct _tagFileExploreItemInfo {
  std::wstring folder;               // folder of the file, ending in a separator
  std::wstring fileName;             // name with extension, no folder
  std::wstring sizeText;             // "1.50KB", "2.00MB", "4.50GB"
  std::wstring dateText;             // "2026-12-12"; the scanner groups records by it
  std::wstring extension;            // after the last dot, case kept
  std::wstring thumbnailPath;        // picture shown for the file
  std::wstring exportName;           // output file name, set by the export pipeline
  std::wstring exportThumbnailPath;  // picture of the exported file
  std::wstring typeText = L"0";      // "0" image, "1" video; or "PNG File", "JPEG File", "MP4 File"
  std::wstring duration;             // video length text, empty when unknown
  int unselected = 1;                // 1 until the user selects the file
  std::uint64_t fileSize = 0;        // bytes
};

// Completes a record whose folder and fileName are set from the file's attributes: sizeText,
// dateText (the creation date in UTC, "%04d-%02d-%02d"), extension, typeText ("PNG File",
// "JPEG File", "MP4 File", else unchanged) and fileSize. When the attributes cannot be read the
// size and date texts are empty and fileSize is 0, and the result is false.
bool FillFileExploreItemInfo(_tagFileExploreItemInfo& item);

// "%.2lfGB" from 1024 MB up, "%.2lfKB" below 1 MB, else "%.2lfMB".
std::wstring FormatFileSizeText(std::uint64_t bytes);

// Sets extension to the text after the last dot of name when that dot is not the first
// character; otherwise leaves it alone.
void SetExtensionFromName(const std::wstring& name, std::wstring* extension);
