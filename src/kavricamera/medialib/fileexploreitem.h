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
